/*
 * Reads the device master straight from the service's own reply, and hands the shared radio
 * requests the attribute builder they need for AT commands.
 */
#include "Clients/common/ZbRequests.h"

#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::client::zb {

namespace {

constexpr const char* kClass = "ZB";

// The command is compared in upper case, so "nd" with NoResult false gives no_result="no" and
// ignore_timeout="yes", while "NI" gives no_result alone.
std::vector<kovel::TNameValue> ATAttrs(const TATCommand& Command) {
  std::vector<kovel::TNameValue> attrs{{"no_result", Command.NoResult ? "yes" : "no"}};
  if (kovel::XmtUpperCase(Command.Command) == "ND") attrs.emplace_back("ignore_timeout", "yes");
  return attrs;
}

}  // namespace

TRequestResult<std::vector<TZbDevice>> GetDeviceMaster(const TServerLink& Link) {
  return Ask<std::vector<TZbDevice>>(Link, kovel::TSubRequest(kClass, "GetDeviceMaster"), [](const kovel::TSubReply& R) {
    std::vector<TZbDevice> out;
    for (pugi::xml_node item : R.Path("Document/DeviceList").children("Item")) {
      // The values must follow the field order of TZbDevice: all are strings, so a swapped pair
      // would still compile.
      out.push_back({Text(item, "SerialNumber"), Text(item, "NetworkAddress16"),
                     kovel::XmtReplaceXMLText(Text(item, "NodeIdentifier"), false), Text(item, "DeviceType"),
                     Text(item, "IsLocal"), Text(item, "ParentAddress"), Text(item, "DeviceTypeID"),
                     Text(item, "Status")});
    }
    return out;
  });
}

const TRadioRequests& ZbService() {
  static const TRadioRequests service(kClass, ATAttrs, nullptr);
  return service;
}

}  // namespace castra::client::zb
