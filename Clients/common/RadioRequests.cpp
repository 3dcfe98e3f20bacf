#include "Clients/common/RadioRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"

namespace castra::client::radio {

namespace {

// The request of Class and Command, addressed to RemoteAddress.
kovel::TSubRequest To(const char* Class, const std::string& Command, const std::string& RemoteAddress) {
  kovel::TSubRequest r(Class, Command);
  if (!RemoteAddress.empty()) r.Elem("RemoteAddress", RemoteAddress);
  return r;
}

// Reply/<Element>; a reply without it is no answer to the question.
std::string Required(const kovel::TSubReply& Reply, const std::string& Element) {
  const pugi::xml_node n = Reply.Path("Reply/" + Element);
  if (!n) throw std::runtime_error("the reply holds no " + Element);
  return n.text().get();
}

}  // namespace

TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link, const char* Class) {
  return Ask<std::string>(Link, kovel::TSubRequest(Class, "GetSelfSerialNumber"),
                          [](const kovel::TSubReply& R) { return R.Node("SerialNumber"); });
}

TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const char* Class,
                                           const std::string& RemoteAddress) {
  return Ask<std::string>(Link, To(Class, "NI", RemoteAddress), [](const kovel::TSubReply& R) {
    return kovel::XmtReplaceXMLText(R.Node("NodeIdentifier"), false);
  });
}

TRequestResult<std::string> ReadParameter(const TServerLink& Link, const char* Class, const TRadioParam& Param,
                                          const std::string& RemoteAddress) {
  return Ask<std::string>(Link, To(Class, Param.AT, RemoteAddress),
                          [&](const kovel::TSubReply& R) { return Required(R, Param.Element); });
}

TRequestOutcome WriteParameter(const TServerLink& Link, const char* Class, const TRadioParam& Param,
                               const std::string& Value, const std::string& RemoteAddress) {
  kovel::TSubRequest r = To(Class, Param.AT, RemoteAddress);
  if (Param.Ascii) {
    r.Elem(Param.Element, kovel::XmtReplaceXMLText(Value, true), {{"encode", "ascii"}});
  } else {
    r.Elem(Param.Element, Value);
  }
  return Ask(Link, r);
}

TRequestOutcome WriteToMemory(const TServerLink& Link, const char* Class, const std::string& RemoteAddress) {
  return Ask(Link, To(Class, "WR", RemoteAddress));
}

TRequestOutcome UpdateDeviceMaster(const TServerLink& Link, const char* Class) {
  return Ask(Link, kovel::TSubRequest(Class, "UpdateDeviceMaster"));
}

TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const char* Class, const TATCommand& Command,
                                        const std::vector<kovel::TNameValue>& Attrs) {
  kovel::TSubRequest r(Class, "UserATCommand");
  r.Attrs(Attrs);
  if (!Command.RemoteAddress.empty()) r.Elem("RemoteAddress", Command.RemoteAddress);
  r.Elem("ATCommand", Command.Command).Elem("ParameterValue", Command.Parameter, {{"encode", "hex"}});
  return Ask<TATAnswer>(Link, r, [](const kovel::TSubReply& R) {
    return TATAnswer{ChildTexts(R.Path("List/Records")), R.Node("FrameData")};
  });
}

TRequestOutcome TransmitData(const TServerLink& Link, const char* Class, const std::string& RemoteAddress,
                             const std::string& Data, bool Hex) {
  return Ask(Link, To(Class, "TransmitData", RemoteAddress)
                       .Elem("RFData", Data, {{"encode", Hex ? "hex" : "ascii"}}));
}

TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const char* Class,
                                                         const std::string& Destination, const std::string& Command,
                                                         bool NoResult) {
  kovel::TSubRequest r(Class, "SafeTDCPCommand");
  r.Attrs({{"max_retry", "2"}, {"exclusive", "yes"}, {"frame_log_dump", "no"}}).Flag("no_result", NoResult);
  // A destination is a node identifier as the master keeps it (escaped)
  // or a serial number: text either way, never markup.
  r.Elem("NodeIdentifierOrRemoteAddress", kovel::XmtReplaceXMLText(Destination, true)).Elem("TDCPCommand", Command);
  return Ask<std::vector<std::string>>(Link, r,
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
}

}  // namespace castra::client::radio
