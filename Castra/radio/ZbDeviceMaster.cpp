// ZB device directory: the master "ZBDevice" with one item per module of
// the network (from the node answers of a network discovery), listed with
// the 16-bit addresses the address table has learnt, and the look-ups of
// modules by 64-bit address, 16-bit address or node identifier.
#include <optional>
#include <stdexcept>

#include "Castra/radio/DeviceMaster.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/TdcpCommands.h"
#include "Castra/radio/ZbSvcMod.h"

namespace castra {

using devices::kNotFound;

namespace {

// Also the answer when there is no host, since DeviceList treats both cases alike.
constexpr const char* kNoMaster = "master(ZBDevice) not found.";
constexpr const char* kNoSelf = "GetSelfSerialNumber failed.";

// The fields of a directory item, in the master's order.
constexpr const char* kItemFields[] = {"SerialNumber", "NodeIdentifier", "ParentAddress", "DeviceType",
                                       "Status",       "ProfileID",      "ManufacturerID", "DeviceTypeID"};

// The search of FindDevice and FindSerialNumberByName: a 16-character name
// as 64-bit address, then a 4-character one as 16-bit address; with
// ByIdentifier, then the node identifier.
template <class D>
const D* Search(const std::vector<D>& List, const std::string& Name, bool ByIdentifier) {
  // Comparison is exact, including letter case, and the first match wins. A name that fits an
  // address length is tried as an address over the whole list first, so with "AB12" a module
  // holding that 16-bit address is found before one whose identifier is "AB12". The pointer
  // returned points into List and is valid only as long as the list is unchanged.
  if (Name.size() == 16) {
    for (const D& d : List) {
      if (d.SerialNumber == Name) return &d;
    }
  }
  if (Name.size() == 4) {
    for (const D& d : List) {
      if (d.NetworkAddress16 == Name) return &d;
    }
  }
  // A 16- or 4-character name that matched no address gets here too, so identifiers of those
  // lengths can still be found.
  if (ByIdentifier) {
    for (const D& d : List) {
      if (d.NodeIdentifier == Name) return &d;
    }
  }
  return nullptr;
}

}  // namespace

// Replaces whatever went wrong with the caller's fixed text; the original message is not kept.
std::string TZBSvcMod::SelfSerialOr(const char* Failure) {
  try {
    return SelfSerial("GetSelfSerialNumber");
  } catch (const std::exception&) {
    throw std::runtime_error(Failure);
  }
}

std::vector<TZBSvcMod::TDevice> TZBSvcMod::DeviceList(const std::string& Self) {
  std::vector<devices::TMasterItem> items;
  // The host test comes first because the read dereferences it.
  if (Host() == nullptr || !devices::ReadDeviceMaster(*Host(), kMasterName, items)) {
    throw std::runtime_error(kNoMaster);
  }
  std::vector<TDevice> list;
  list.reserve(items.size());
  for (const devices::TMasterItem& m : items) {
    TDevice d;
    d.SerialNumber = m.Get("SerialNumber");
    // The 16-bit address is not among the stored fields. It is looked up anew for each listing, so
    // the list shows what the address table holds now and not what held at the last discovery.
    d.NetworkAddress16 = LearntAddr16(d.SerialNumber);
    d.NodeIdentifier = m.Get("NodeIdentifier");
    d.ParentAddress = m.Get("ParentAddress");
    d.DeviceType = m.Get("DeviceType");
    d.Status = m.Get("Status");
    d.ProfileID = m.Get("ProfileID");
    d.ManufacturerID = m.Get("ManufacturerID");
    d.DeviceTypeID = m.Get("DeviceTypeID");
    // Self is the module's own serial number, compared as text, so both must be written in the
    // same letter case.
    d.IsLocal = d.SerialNumber == Self;
    list.push_back(std::move(d));
  }
  return list;
}

void TZBSvcMod::GetSelfSerialNumber(const TRequestView&, TReplyWriter& Reply) {
  // Calls SelfSerial directly, so a failure keeps its own message here, where the other handlers
  // replace it by kNoSelf.
  const std::string self = SelfSerial("GetSelfSerialNumber", false);
  Reply.Success();
  Reply.Node("SerialNumber", self);
}

void TZBSvcMod::GetDeviceMaster(const TRequestView&, TReplyWriter& Reply) {
  std::vector<TDevice> list;
  // Everything that can fail to produce the list happens before the reply is begun, and its
  // message is passed on as a job abort.
  try {
    list = DeviceList(SelfSerialOr(kNoSelf));
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
  Reply.Success();
  TXmlElement devices = Reply.Block("Document").Add("DeviceList");
  for (const TDevice& d : list) {
    TXmlElement item = devices.Add("Item");
    item.Add("SerialNumber", d.SerialNumber);
    item.Add("NetworkAddress16", d.NetworkAddress16);
    item.Add("NodeIdentifier", d.NodeIdentifier);
    item.Add("ParentAddress", d.ParentAddress);
    item.Add("DeviceType", d.DeviceType);
    item.Add("Status", d.Status);
    item.Add("ProfileID", d.ProfileID);
    item.Add("ManufacturerID", d.ManufacturerID);
    item.Add("DeviceTypeID", d.DeviceTypeID);
    // Given as Yes or No for each item, whereas FindDevice writes IsSelfDevice only for the local
    // module.
    item.Add("IsLocal", d.IsLocal ? "Yes" : "No");
  }
}

void TZBSvcMod::UpdateDeviceMaster(const TRequestView&, TReplyWriter& Reply) {
  const std::string self = SelfSerialOr(kNoSelf);
  TModuleHost& host = *Host();
  // Set before the ND below, so that the discovery runs with these options; a failure ends the
  // update before the master is touched.
  AskModule("NO", "", "NO failed.", {{"NetworkDiscoveryOptions", "03"}});
  // The master must exist before items are put into it, and a failure here spares the discovery.
  if (!devices::EnsureDeviceMaster(host, kMasterName, kMasterDescription)) {
    throw std::runtime_error("CreateMaster failed.");
  }
  // Goes through the service's own ND command, whose reply SpecificATCommands writes as
  // List/Records/Item with the field names read below.
  kovel::TSubReply nd = host.Call(kovel::TSubRequest("ZB", "ND").Elem("RemoteAddress", ""));
  if (!nd.Ok) throw std::runtime_error("ND failed.");
  bool selfAnswered = false;
  for (pugi::xml_node node : nd.Path("List/Records").children("Item")) {
    devices::TMasterItem item;
    // A missing child yields an empty text, not an error, so each item gets all eight fields.
    // NetworkAddress16 is in the answer but is left out of the master.
    for (const char* field : kItemFields) item.Fields.emplace_back(field, node.child(field).text().get());
    if (item.Get("SerialNumber") == self) selfAnswered = true;
    // Items are replaced one at a time and none is removed here: modules that did not answer keep
    // their old entry, and entries written before a later failure stay.
    devices::ReplaceDeviceMasterItem(host, kMasterName, item);
  }
  // The discovery may not report the local module itself. It is then added from its own NI and DD
  // values, so that a completed update includes it.
  if (!selfAnswered) {
    devices::TMasterItem item;
    item.Fields.emplace_back("SerialNumber", self);
    item.Fields.emplace_back("NodeIdentifier", AskModule("NI", "NodeIdentifier", "NI failed."));
    // What the module was not asked for is stored empty, in its usual place, so this item has the
    // same eight fields in the same order as the discovered ones.
    for (const char* field : {"ParentAddress", "DeviceType", "Status", "ProfileID", "ManufacturerID"}) {
      item.Fields.emplace_back(field, "");
    }
    item.Fields.emplace_back("DeviceTypeID", AskModule("DD", "DeviceTypeID", "DD failed."));
    devices::ReplaceDeviceMasterItem(host, kMasterName, item);
  }
  Reply.Success();
}

void TZBSvcMod::FindSerialNumberByName(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string self = SelfSerialOr(kNoSelf);
  const std::string name = Request.Raw("NodeIdentifierOrRemoteAddress");
  std::vector<TDevice> list;
  // An empty name skips the read, so it cannot fail for want of a master; the list stays empty and
  // the search below finds nothing.
  if (!name.empty()) list = DeviceList(self);
  // The node identifier is tried only after the broadcast names.
  AnswerSerialByName(name, self, false, [&](bool AfterBroadcast) -> std::optional<std::string> {
    // A first pass with false compares addresses only; with true the identifiers count as well. A
    // module whose identifier equals a broadcast name therefore does not hide that name.
    const TDevice* d = Search(list, name, AfterBroadcast);
    if (d == nullptr) return std::nullopt;
    return d->SerialNumber;
  }, Reply);
}

void TZBSvcMod::FindDevice(const TRequestView& Request, TReplyWriter& Reply) {
  const bool tryResolve = Request.Option("try_resolve");
  const std::string self = SelfSerialOr(kNoSelf);
  const std::string name = Request.Raw("NodeIdentifierOrRemoteAddress");
  // Kept in a local variable because Search returns a pointer into it. Unlike
  // FindSerialNumberByName, this reads the master even for an empty name.
  const std::vector<TDevice> list = DeviceList(self);
  if (const TDevice* d = Search(list, name, true)) {
    Reply.Success();
    Reply.Node("NetworkAddress16", d->NetworkAddress16);
    Reply.Node("SerialNumber", d->SerialNumber);
    Reply.Node("NodeIdentifier", d->NodeIdentifier);
    Reply.Node("DeviceType", d->DeviceType);
    Reply.Node("DeviceTypeID", d->DeviceTypeID);
    if (d->IsLocal) Reply.Node("IsSelfDevice", "True");
    return;
  }
  if (tryResolve) {
    // Asks the network through the service's own DN command, with the empty RemoteAddress making
    // it a local one. This is done only on request and only after the directory had no match.
    kovel::TSubReply dn = Host()->Call(kovel::TSubRequest("ZB", "DN")
                                    .Elem("RemoteAddress", "")
                                    .Elem("NodeIdentifier", name, {{"encode", "ascii"}}));
    // A module that resolves the name answers both addresses; without
    // them there is nothing to address.
    const std::string serial = dn.Ok ? dn.Node("SerialNumber") : std::string();
    if (!serial.empty()) {
      Reply.Success();
      Reply.Node("NetworkAddress16", dn.Node("NetworkAddress16"));
      Reply.Node("SerialNumber", serial);
      // The name is echoed as asked and the device type fields stay empty, since DN gives
      // addresses only. The module found is not added to the master.
      Reply.Node("NodeIdentifier", name);
      Reply.Node("DeviceType", "");
      Reply.Node("DeviceTypeID", "");
      if (serial == self) Reply.Node("IsSelfDevice", "True");
      return;
    }
  }
  // Reached when the directory has no match and resolving was either not requested or gave no
  // serial number.
  throw EJobAbort::Answered(kNotFound);
}

}  // namespace castra
