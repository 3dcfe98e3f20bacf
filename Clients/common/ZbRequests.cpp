#include "Clients/common/ZbRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::client::zb {

namespace {

constexpr const char* kClass = "ZB";

TRequestResult<std::vector<std::string>> OneDestination(const TServerLink& Link,
                                                        const std::vector<std::string>& Destinations,
                                                        const std::string& Command, bool NoResult) {
  if (Destinations.size() != 1) throw std::invalid_argument("a ZB TDCP command goes to one destination");
  return SafeTDCPCommand(Link, Destinations.front(), Command, NoResult);
}

}  // namespace

TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link) {
  return radio::GetSelfSerialNumber(Link, kClass);
}

TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const std::string& RemoteAddress) {
  return radio::NodeIdentifier(Link, kClass, RemoteAddress);
}

TRequestResult<std::string> ReadParameter(const TServerLink& Link, const TRadioParam& Param,
                                          const std::string& RemoteAddress) {
  return radio::ReadParameter(Link, kClass, Param, RemoteAddress);
}

TRequestOutcome WriteParameter(const TServerLink& Link, const TRadioParam& Param, const std::string& Value,
                               const std::string& RemoteAddress) {
  return radio::WriteParameter(Link, kClass, Param, Value, RemoteAddress);
}

TRequestOutcome WriteToMemory(const TServerLink& Link, const std::string& RemoteAddress) {
  return radio::WriteToMemory(Link, kClass, RemoteAddress);
}

TRequestOutcome UpdateDeviceMaster(const TServerLink& Link) { return radio::UpdateDeviceMaster(Link, kClass); }

TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const TATCommand& Command) {
  std::vector<kovel::TNameValue> attrs{{"no_result", Command.NoResult ? "yes" : "no"}};
  if (kovel::XmtUpperCase(Command.Command) == "ND") attrs.emplace_back("ignore_timeout", "yes");
  return radio::UserATCommand(Link, kClass, Command, attrs);
}

TRequestOutcome TransmitData(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                             bool Hex) {
  return radio::TransmitData(Link, kClass, RemoteAddress, Data, Hex);
}

TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const std::string& Destination,
                                                         const std::string& Command, bool NoResult) {
  return radio::SafeTDCPCommand(Link, kClass, Destination, Command, NoResult);
}

TRequestResult<std::vector<TZbDevice>> GetDeviceMaster(const TServerLink& Link) {
  return Ask<std::vector<TZbDevice>>(Link, kovel::TSubRequest(kClass, "GetDeviceMaster"), [](const kovel::TSubReply& R) {
    std::vector<TZbDevice> out;
    for (pugi::xml_node item : R.Path("Document/DeviceList").children("Item")) {
      out.push_back({Text(item, "SerialNumber"), Text(item, "NetworkAddress16"),
                     kovel::XmtReplaceXMLText(Text(item, "NodeIdentifier"), false), Text(item, "DeviceType"),
                     Text(item, "IsLocal"), Text(item, "ParentAddress"), Text(item, "DeviceTypeID"),
                     Text(item, "Status")});
    }
    return out;
  });
}

const TRadioRequests& ZbService() {
  static const TRadioRequests table{kClass,         GetSelfSerialNumber, NodeIdentifier, ReadParameter,
                                    WriteParameter, WriteToMemory,       UpdateDeviceMaster, UserATCommand,
                                    TransmitData,   OneDestination};
  return table;
}

}  // namespace castra::client::zb
