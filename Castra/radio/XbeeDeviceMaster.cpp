// XBEE device master "XBeeDevice" and the look-ups of names and addresses:
// one item per discovered device (SerialNumber, MyAddress16, NodeIdentifier
// escaped as the module reports it, RSSI), searched by node identifier
// first, then by 64-bit serial number or 16-bit address.
#include <optional>
#include <stdexcept>

#include "Castra/core/ModuleHost.h"
#include "Castra/radio/TdcpCommands.h"
#include "Castra/radio/XbeeSvcMod.h"

namespace castra {

namespace {

using devices::kNotFound;

// The search of FindDevice and FindSerialNumberByName: node identifier,
// then a 16-character name as serial number, a 4-character one as address.
const devices::TMasterItem* Search(const std::vector<devices::TMasterItem>& Items, const std::string& Name) {
  // The name goes first, so a device named "1234" is found before one whose 16-bit address is
  // 1234. The length picks the second search, and other lengths match by name alone. Null means no
  // match; treat the result as pointing into Items, which must outlive it.
  const devices::TMasterItem* m = devices::FindMasterItem(Items, "NodeIdentifier", Name);
  if (m == nullptr && Name.size() == 16) m = devices::FindMasterItem(Items, "SerialNumber", Name);
  if (m == nullptr && Name.size() == 4) m = devices::FindMasterItem(Items, "MyAddress16", Name);
  return m;
}

}  // namespace

void TXBeeSvcMod::FindDevice(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string self = SelfSerial("FindDevice");
  std::vector<devices::TMasterItem> items;
  if (Host() == nullptr || !devices::ReadDeviceMaster(*Host(), kMasterName, items)) {
    throw std::runtime_error("master(XBeeDevice) not found.");
  }
  const devices::TMasterItem* m = Search(items, Request.Raw("NodeIdentifierOrRemoteAddress"));
  // An unknown device ends with kNotFound, which keeps it distinct from the missing master
  // reported above.
  if (m == nullptr) throw EJobAbort::Answered(kNotFound);
  Reply.Success();
  Reply.Node("Address16", m->Get("MyAddress16"));
  Reply.Node("SerialNumber", m->Get("SerialNumber"));
  Reply.Node("NodeIdentifier", m->Get("NodeIdentifier"));
  // Written for the server's own module alone; for other devices the node is absent rather than
  // "False".
  if (m->Get("SerialNumber") == self) Reply.Node("IsSelfDevice", "True");
}

void TXBeeSvcMod::FindSerialNumberByName(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string self = SelfSerial("FindSerialNumberByName");
  const std::string name = Request.Raw("NodeIdentifierOrRemoteAddress");
  std::vector<devices::TMasterItem> items;
  // An empty name is let through without the master, as there is nothing to look up;
  // DistantTDCPCommand uses this to get the server's own serial number.
  if (!name.empty() && (Host() == nullptr || !devices::ReadDeviceMaster(*Host(), kMasterName, items))) {
    throw std::runtime_error("master(XBeeDevice) not found.");
  }
  // The callback finds a device only while AfterBroadcast is false; otherwise it returns nullopt
  // without searching. It refers to items and name by reference, so it must not be kept beyond
  // this call.
  AnswerSerialByName(name, self, true, [&](bool AfterBroadcast) -> std::optional<std::string> {
    const devices::TMasterItem* m = AfterBroadcast ? nullptr : Search(items, name);
    if (m == nullptr) return std::nullopt;
    return m->Get("SerialNumber");
  }, Reply);
}

void TXBeeSvcMod::GetSelfSerialNumber(const TRequestView&, TReplyWriter& Reply) {
  const std::string self = SelfSerial("GetSelfSerialNumber", false);
  const std::string my = AskModule("MY", "MyAddress16", "MY failed");
  Reply.Success();
  Reply.Node("SerialNumber", self);
  Reply.Node("MyAddress16", my);
}

// Writes items one at a time, so a later failure leaves the earlier ones updated. Devices that do
// not answer ND keep their old items, as nothing is deleted here.
void TXBeeSvcMod::UpdateDeviceMaster(const TRequestView&, TReplyWriter& Reply) {
  if (Host() == nullptr) throw std::runtime_error("CreateMaster failed.");
  TModuleHost& host = *Host();
  if (!devices::EnsureDeviceMaster(host, kMasterName, "XBee device master")) {
    throw std::runtime_error("CreateMaster failed.");
  }
  // An empty RemoteAddress addresses the local module, which does the discovery; the items come
  // from the ND branch of SpecificATCommands.
  kovel::TSubReply nd = host.Call(kovel::TSubRequest("XBEE", "ND").Elem("RemoteAddress", ""));
  if (!nd.Ok) throw std::runtime_error("ND failed.");
  for (pugi::xml_node node : nd.Path("List/Records").children("Item")) {
    devices::TMasterItem item;
    for (const char* field : {"SerialNumber", "MyAddress16", "NodeIdentifier", "RSSI"}) {
      // pugixml gives an empty text for a missing child, so the item has all four fields in every
      // case.
      item.Fields.emplace_back(field, node.child(field).text().get());
    }
    devices::ReplaceDeviceMasterItem(host, kMasterName, item);
  }
  // The server's own module gets an item too, which lets FindDevice resolve its serial number to a
  // 16-bit address.
  devices::TMasterItem self;
  const std::string high = AskModule("SH", "SerialNumberHigh", "SH failed.");
  const std::string low = AskModule("SL", "SerialNumberLow", "SL failed.");
  // High half first, giving the single text that Search compares with a 16-character name.
  self.Fields.emplace_back("SerialNumber", devices::SerialHalf(high, "SH failed.") + devices::SerialHalf(low, "SL failed."));
  self.Fields.emplace_back("MyAddress16", AskModule("MY", "MyAddress16", "MY failed."));
  self.Fields.emplace_back("NodeIdentifier", AskModule("NI", "NodeIdentifier", std::string("NI") + " failed."));
  // Left empty, but present, so that this item has the same fields as the discovered ones.
  self.Fields.emplace_back("RSSI", "");
  devices::ReplaceDeviceMasterItem(host, kMasterName, self);
  Reply.Success();
}

}  // namespace castra
