/*
 * Builds the requests of one radio service, named by FClass, and reads their replies. To makes
 * most of the addressed requests, Ask sends them, and short readers pick the value out of a
 * successful reply. What differs between services comes in through the constructor: FATAttrs
 * supplies attributes for UserATCommand, and FRelayed takes TDCP commands that do not have exactly
 * one destination. The methods are const and keep no state between calls.
 */
#include "Clients/common/RadioRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"

namespace castra::client {

namespace {

// The request of Class and Command, addressed to RemoteAddress.
kovel::TSubRequest To(const char* Class, const std::string& Command, const std::string& RemoteAddress) {
  kovel::TSubRequest r(Class, Command);
  // For the module at the server the element is left out, not sent empty.
  if (!RemoteAddress.empty()) r.Elem("RemoteAddress", RemoteAddress);
  return r;
}

// Reply/<Element>; a reply without it is no answer to the question.
std::string Required(const kovel::TSubReply& Reply, const std::string& Element) {
  const pugi::xml_node n = Reply.Path("Reply/" + Element);
  // An element that is present but empty passes and gives "". The exception is raised inside a
  // reader run by Ask, which catches it, so the caller sees a failed result with this message.
  if (!n) throw std::runtime_error("the reply holds no " + Element);
  return n.text().get();
}

}  // namespace

TRequestResult<std::string> TRadioRequests::GetSelfSerialNumber(const TServerLink& Link) const {
  return Ask<std::string>(Link, kovel::TSubRequest(FClass, "GetSelfSerialNumber"),
                          [](const kovel::TSubReply& R) { return R.Node("SerialNumber"); });
}

TRequestResult<std::string> TRadioRequests::NodeIdentifier(const TServerLink& Link,
                                                           const std::string& RemoteAddress) const {
  return Ask<std::string>(Link, To(FClass, "NI", RemoteAddress), [](const kovel::TSubReply& R) {
    // The last argument picks the direction: false undoes the escaping, true applies it.
    return kovel::XmtReplaceXMLText(R.Node("NodeIdentifier"), false);
  });
}

TRequestResult<std::string> TRadioRequests::ReadParameter(const TServerLink& Link, const TRadioParam& Param,
                                                          const std::string& RemoteAddress) const {
  // Capturing Param by reference is sound because Ask runs the reader before it returns.
  return Ask<std::string>(Link, To(FClass, Param.AT, RemoteAddress), [&](const kovel::TSubReply& R) {
    // With AT "NI" and Element "NodeIdentifier", the command sent is NI and the value is read from
    // Reply/NodeIdentifier.
    const std::string value = Required(R, Param.Element);
    return Param.Ascii ? kovel::XmtReplaceXMLText(value, false) : value;
  });
}

TRequestOutcome TRadioRequests::WriteParameter(const TServerLink& Link, const TRadioParam& Param,
                                               const std::string& Value, const std::string& RemoteAddress) const {
  kovel::TSubRequest r = To(FClass, Param.AT, RemoteAddress);
  // Mirrors ReadParameter: the same element name, with escaping where that one unescapes, so a
  // value read there can be passed back here unchanged.
  if (Param.Ascii) {
    r.Elem(Param.Element, kovel::XmtReplaceXMLText(Value, true), {{"encode", "ascii"}});
  } else {
    r.Elem(Param.Element, Value);
  }
  return Ask(Link, r);
}

TRequestOutcome TRadioRequests::WriteToMemory(const TServerLink& Link, const std::string& RemoteAddress) const {
  // WriteParameter sends only the parameter's own command, so a caller who wants the change stored
  // in the module must call this afterwards.
  return Ask(Link, To(FClass, "WR", RemoteAddress));
}

TRequestOutcome TRadioRequests::UpdateDeviceMaster(const TServerLink& Link) const {
  return Ask(Link, kovel::TSubRequest(FClass, "UpdateDeviceMaster"));
}

TRequestResult<TATAnswer> TRadioRequests::UserATCommand(const TServerLink& Link, const TATCommand& Command) const {
  kovel::TSubRequest r(FClass, "UserATCommand");
  // A service without attributes of its own may pass a null function.
  if (FATAttrs) r.Attrs(FATAttrs(Command));
  if (!Command.RemoteAddress.empty()) r.Elem("RemoteAddress", Command.RemoteAddress);
  // ParameterValue is sent even when Parameter is empty.
  r.Elem("ATCommand", Command.Command).Elem("ParameterValue", Command.Parameter, {{"encode", "hex"}});
  return Ask<TATAnswer>(Link, r, [](const kovel::TSubReply& R) {
    return TATAnswer{ChildTexts(R.Path("List/Records")), R.Node("FrameData")};
  });
}

TRequestOutcome TRadioRequests::TransmitData(const TServerLink& Link, const std::string& RemoteAddress,
                                             const std::string& Data, bool Hex) const {
  // Data is passed on unconverted; encode only says how to read it. "A" with Hex false and "41"
  // with Hex true stand for the same byte.
  return Ask(Link, To(FClass, "TransmitData", RemoteAddress)
                       .Elem("RFData", Data, {{"encode", Hex ? "hex" : "ascii"}}));
}

TRequestResult<std::vector<std::string>> TRadioRequests::SafeTDCPCommand(const TServerLink& Link,
                                                                         const std::string& Destination,
                                                                         const std::string& Command,
                                                                         bool NoResult) const {
  kovel::TSubRequest r(FClass, "SafeTDCPCommand");
  r.Attrs({{"max_retry", "2"}, {"exclusive", "yes"}, {"frame_log_dump", "no"}}).Flag("no_result", NoResult);
  // A destination is a node identifier as the master keeps it (escaped)
  // or a serial number: text either way, never markup.
  r.Elem("NodeIdentifierOrRemoteAddress", kovel::XmtReplaceXMLText(Destination, true)).Elem("TDCPCommand", Command);
  return Ask<std::vector<std::string>>(Link, r,
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
}

TRequestResult<std::vector<std::string>> TRadioRequests::TDCPCommand(const TServerLink& Link,
                                                                     const std::vector<std::string>& Destinations,
                                                                     const std::string& Command, bool NoResult) const {
  // A single destination takes this path even when FRelayed is set.
  if (Destinations.size() == 1) return SafeTDCPCommand(Link, Destinations.front(), Command, NoResult);
  // An empty list gets here too. This exception is raised outside Ask, so it reaches the caller
  // instead of becoming a failed result.
  if (FRelayed == nullptr)
    throw std::invalid_argument(std::string("a ") + FClass + " TDCP command goes to one destination");
  return FRelayed(Link, Destinations, Command, NoResult);
}

}  // namespace castra::client
