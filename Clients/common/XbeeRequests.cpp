/*
 * Builds the device list from the generic master reply and sends relayed TDCP commands. Node
 * identifiers are unescaped when read and escaped again when used as addresses, so callers hold
 * plain text throughout.
 */
#include "Clients/common/XbeeRequests.h"

#include <stdexcept>

#include "Clients/common/MastersRequests.h"
#include "kovel/KovelTools.h"

namespace castra::client::xbee {

namespace {

constexpr const char* kClass = "XBEE";

}  // namespace

TRequestResult<TXbeeDevices> GetDeviceMaster(const TServerLink& Link) {
  const TRequestResult<TMaster> master = GetMaster(Link, "XBeeDevice");
  TRequestResult<TXbeeDevices> out;
  // Copies only the outcome base, since the two results carry different value types; without it a
  // failed GetMaster would lose its error here.
  static_cast<TRequestOutcome&>(out) = master;
  out.Value.LastUpdate = master.Value.LastUpdate;
  for (const TMasterItem& item : master.Value.Items) {
    out.Value.Devices.push_back({item["SerialNumber"], item["MyAddress16"],
                                 kovel::XmtReplaceXMLText(item["NodeIdentifier"], false), item["RSSI"]});
  }
  return out;
}

TRequestResult<std::vector<std::string>> DistantTDCPCommand(const TServerLink& Link,
                                                            const std::vector<std::string>& Addresses,
                                                            const std::string& Command, bool NoResult) {
  // A wrong count throws before a request is built, rather than coming back as an outcome. With
  // {"A", "B"}, Address1 is the relay A and Address2 the target B.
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
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const TRadioRequests service(kClass, nullptr, DistantTDCPCommand);
  return service;
}

}  // namespace castra::client::xbee
