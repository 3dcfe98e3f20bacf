#include "Clients/common/XbeeRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"

namespace castra::client::xbee {

namespace {

constexpr const char* kClass = "XBEE";

TRequestResult<std::vector<std::string>> Destinations(const TServerLink& Link, const std::vector<std::string>& Items,
                                                      const std::string& Command, bool NoResult) {
  if (Items.size() == 1) return SafeTDCPCommand(Link, Items.front(), Command, NoResult);
  return DistantTDCPCommand(Link, Items, Command, NoResult);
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
  return radio::UserATCommand(Link, kClass, Command, {});
}

TRequestOutcome TransmitData(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                             bool Hex) {
  return radio::TransmitData(Link, kClass, RemoteAddress, Data, Hex);
}

TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const std::string& Destination,
                                                         const std::string& Command, bool NoResult) {
  return radio::SafeTDCPCommand(Link, kClass, Destination, Command, NoResult);
}

TRequestResult<std::vector<std::string>> DistantTDCPCommand(const TServerLink& Link,
                                                            const std::vector<std::string>& Addresses,
                                                            const std::string& Command, bool NoResult) {
  if (Addresses.size() < 2 || Addresses.size() > 3)
    throw std::invalid_argument("DistantTDCPCommand takes two or three addresses");
  kovel::TSubRequest r(kClass, "DistantTDCPCommand");
  r.Attr("delay", "500").Flag("no_result", NoResult);
  // Node identifiers as the master keeps them (escaped) or serial numbers.
  for (std::size_t i = 0; i < Addresses.size(); ++i)
    r.Elem("Address" + std::to_string(i + 1), kovel::XmtReplaceXMLText(Addresses[i], true));
  r.Elem("TDCPCommand", Command);
  return Ask<std::vector<std::string>>(Link, r,
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
}

const TRadioRequests& XbeeService() {
  static const TRadioRequests table{kClass,         GetSelfSerialNumber, NodeIdentifier, ReadParameter,
                                    WriteParameter, WriteToMemory,       UpdateDeviceMaster, UserATCommand,
                                    TransmitData,   Destinations};
  return table;
}

}  // namespace castra::client::xbee
