#include "Clients/common/XbeeRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"

namespace castra::client::xbee {

namespace {

constexpr const char* kClass = "XBEE";

}  // namespace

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
  static const TRadioRequests service(kClass, nullptr, DistantTDCPCommand);
  return service;
}

}  // namespace castra::client::xbee
