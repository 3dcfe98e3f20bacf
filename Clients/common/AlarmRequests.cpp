/*
 * Builds ALARM requests, sends them through Ask and reads the replies into plain structures. The
 * requests for one device name it by UID and are a single exchange each. The device list takes two
 * steps: GetAlarmDeviceList keeps the reply's Document and numbers each device by its Item, and
 * ReplaceAlarmDeviceList rebuilds the list from that Document and those numbers. So a list has to
 * be read before it can be replaced, and both sides have to find the Items in the same way.
 */
#include "Clients/common/AlarmRequests.h"

#include <string_view>
#include <utility>

#include "Clients/common/TypedText.h"

namespace castra::client {

namespace {

const char* OnOff(bool On) { return On ? "ON" : "OFF"; }

// The seven fields of the device file, in the order of a new Item.
using TField = std::string TAlarmDevice::*;
// DeviceListOf reads by this table and ReplaceAlarmDeviceList writes by it, so an entry added here
// is both read and sent.
constexpr std::pair<const char*, TField> kFileFields[] = {
    {"Enabled", &TAlarmDevice::Enabled},       {"Type", &TAlarmDevice::Type},
    {"Name", &TAlarmDevice::Name},             {"Group", &TAlarmDevice::Group},
    {"IsSystemAlertDevice", &TAlarmDevice::IsSystemAlertDevice},
    {"HostName", &TAlarmDevice::HostName},     {"PortNumber", &TAlarmDevice::PortNumber},
};

// The Items of Document/AlarmDeviceList in document order.
std::vector<pugi::xml_node> Items(pugi::xml_node List) {
  // These are handles into the document, not copies, and hold only while it lives. Other elements
  // are not counted: in a list of Note, Item, Item the Items are 0 and 1.
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node i : List.children("Item")) out.push_back(i);
  return out;
}

TAlarmDeviceList DeviceListOf(const kovel::TSubReply& R) {
  TAlarmDeviceList l;
  l.LastUpdate = R.Node("LastUpdate");
  // The list gets a Document of its own, so it can outlive the reply; copies of the list share
  // this one.
  auto doc = std::make_shared<pugi::xml_document>();
  const pugi::xml_node document = R.Path("Document");
  // A reply without a Document (no device file yet) reads as an empty one.
  if (document) doc->append_copy(document);
  else doc->append_child("Document");
  int n = 0;
  // Source counts the Items of the kept copy, the ones ReplaceAlarmDeviceList will index. Without
  // an AlarmDeviceList the loop does not run, and the result has no devices but still a Document,
  // so it can be replaced.
  for (pugi::xml_node i : Items(doc->child("Document").child("AlarmDeviceList"))) {
    TAlarmDevice d;
    for (const auto& [name, field] : kFileFields) d.*field = Text(i, name);
    d.LostConnection = Text(i, "LostConnection");
    d.UID = Text(i, "UID");
    d.Source = n++;
    l.Devices.push_back(std::move(d));
  }
  l.Document = std::move(doc);
  return l;
}

}  // namespace

TRequestResult<TAlarmDeviceList> GetAlarmDeviceList(const TServerLink& Link, bool WithCache) {
  return Ask<TAlarmDeviceList>(Link, kovel::TSubRequest("ALARM", "GetAlarmDeviceList").Flag("with_cache", WithCache),
                               DeviceListOf);
}

TRequestOutcome ReplaceAlarmDeviceList(const TServerLink& Link, const TAlarmDeviceList& List) {
  if (!List.Document) {
    // A list never read has no stamp: the server would take it in place of
    // the whole file.
    TRequestOutcome refused;
    refused.Error = "no device list was read";
    return refused;
  }
  kovel::TSubRequest request("ALARM", "ReplaceAlarmDeviceList");
  request.Flag("delete_cache", true).Elem("LastUpdate", List.LastUpdate);
  request.Copy(List.Document->child("Document"));
  // The Document just copied is the last child of the message. The edits below work on it, so List
  // stays as it was read.
  pugi::xml_node copy = request.Message().last_child();
  pugi::xml_node list = copy.child("AlarmDeviceList");
  if (!list) list = copy.append_child("AlarmDeviceList");
  const std::vector<pugi::xml_node> read = Items(list);
  // The new list is built beside the old one, because the handles in read point into the old one,
  // which may go only after the last device is copied. An Item that no device names by Source goes
  // with it: that is how a device is deleted.
  pugi::xml_node put = copy.insert_child_after("AlarmDeviceList", list);
  for (const TAlarmDevice& d : List.Devices) {
    // With three Items read, Source 0 to 2 copies that Item, while -1 or 3 starts an empty one.
    // Devices with the Sources 2, 0 send the third Item, then the first.
    const bool known = d.Source >= 0 && d.Source < static_cast<int>(read.size());
    pugi::xml_node item = known ? put.append_copy(read[d.Source]) : put.append_child("Item");
    for (const auto& [name, field] : kFileFields) {
      const std::string text = DocumentText(d.*field);
      pugi::xml_node e = item.child(name);
      // A known Item that lacks Group stays without it while the text is empty; a new Item gets
      // even its empty elements. An element already present is overwritten by an empty text too,
      // so a field can be cleared.
      if (!e && (!known || !text.empty())) e = item.append_child(name);
      if (e) e.text().set(text.c_str());
    }
  }
  copy.remove_child(list);
  return Ask(Link, request);
}

TRequestResult<TNetworkConfig> GetNetworkConfig(const TServerLink& Link, const std::string& UID) {
  return Ask<TNetworkConfig>(Link, kovel::TSubRequest("ALARM", "GetNetworkConfig").Elem("UID", UID),
                             [](const kovel::TSubReply& R) {
                               const pugi::xml_node c = R.Path("Document/NetworkConfig");
                               // Filled by position: all members are strings, so reordering
                               // TNetworkConfig would still compile but put the values into the
                               // wrong ones.
                               return TNetworkConfig{Text(c, "IP"), Text(c, "NetMask"), Text(c, "DefaultGatewayIP"),
                                                     Text(c, "Port")};
                             });
}

TRequestOutcome SetNetworkConfig(const TServerLink& Link, const std::string& UID, const TNetworkConfig& C) {
  kovel::TSubRequest request("ALARM", "SetNetworkConfig");
  request.Elem("UID", UID);
  pugi::xml_node config = request.Block("Document").append_child("NetworkConfig");
  config.append_child("IP").text().set(C.IP.c_str());
  config.append_child("NetMask").text().set(C.NetMask.c_str());
  config.append_child("DefaultGatewayIP").text().set(C.DefaultGatewayIP.c_str());
  config.append_child("Port").text().set(C.Port.c_str());
  return Ask(Link, request);
}

TRequestResult<TCSVIFConfig> GetCSVIFConfig(const TServerLink& Link, const std::string& UID) {
  return Ask<TCSVIFConfig>(Link, kovel::TSubRequest("ALARM", "GetCSVIFConfig").Elem("UID", UID),
                           [](const kovel::TSubReply& R) {
                             const pugi::xml_node c = R.Path("Document/CSVIFConfig");
                             return TCSVIFConfig{Text(c, "Server"), Text(c, "Port")};
                           });
}

TRequestOutcome SetCSVIFConfig(const TServerLink& Link, const std::string& UID, const TCSVIFConfig& C) {
  kovel::TSubRequest request("ALARM", "SetCSVIFConfig");
  request.Elem("UID", UID);
  // The settings go under Document/CSVIFConfig, the path GetCSVIFConfig reads; UID stays outside
  // Document.
  pugi::xml_node config = request.Block("Document").append_child("CSVIFConfig");
  config.append_child("Server").text().set(C.Server.c_str());
  config.append_child("Port").text().set(C.Port.c_str());
  return Ask(Link, request);
}

TRequestResult<TConfigValue> GetConfigValue(const TServerLink& Link, const std::string& UID, const std::string& Name) {
  return Ask<TConfigValue>(Link, kovel::TSubRequest("ALARM", "Get_" + Name).Elem("UID", UID),
                           [](const kovel::TSubReply& R) {
                             TConfigValue v;
                             const pugi::xml_node reply = R.Path("Reply");
                             for (pugi::xml_node e : reply.children()) {
                               // Text and comments between the elements are passed over. If a name
                               // occurs twice, its last text is kept.
                               if (e.type() != pugi::node_element) continue;
                               if (std::string_view(e.name()) == "ConfigValue") v.Value = e.text().get();
                               else v.More[e.name()] = e.text().get();
                             }
                             return v;
                           });
}

TRequestOutcome SetConfigValue(const TServerLink& Link, const std::string& UID, const std::string& Name, int Byte,
                               const std::vector<kovel::TNameValue>& More) {
  static const char* digits = "0123456789ABCDEF";
  // High digit first, with a leading zero: 165 gives A5 and 5 gives 05. Only the low eight bits
  // count, so 256 gives 00.
  const std::string hex{digits[(Byte >> 4) & 0xF], digits[Byte & 0xF]};
  kovel::TSubRequest request("ALARM", "Set_" + Name);
  request.Elem("UID", UID).Elem("ConfigValue", hex, {{"type", "hex"}}).Elems(More);
  return Ask(Link, request);
}

TRequestResult<TRangeCheckRunFlags> GetADRangeCheckRunFlag(const TServerLink& Link, const std::string& UID) {
  return Ask<TRangeCheckRunFlags>(Link, kovel::TSubRequest("ALARM", "GetADRangeCheckRunFlag").Elem("UID", UID),
                                  [](const kovel::TSubReply& R) {
                                    TRangeCheckRunFlags f{};
                                    // The index ties a flag to its name, here and in
                                    // UpdateADRangeCheckRunFlag. Only the exact text ON is true;
                                    // lower case reads as false.
                                    for (int i = 0; i < 8; ++i) f[i] = R.Node(RangeCheckRunFlagNames[i]) == "ON";
                                    return f;
                                  });
}

TRequestOutcome UpdateADRangeCheckRunFlag(const TServerLink& Link, const std::string& UID,
                                          const TRangeCheckRunFlags& Flags) {
  kovel::TSubRequest request("ALARM", "UpdateADRangeCheckRunFlag");
  request.Elem("UID", UID);
  // All eight flags are sent each time, so a caller changing one passes the others as they were
  // read.
  for (int i = 0; i < 8; ++i) request.Elem(RangeCheckRunFlagNames[i], OnOff(Flags[i]));
  return Ask(Link, request);
}

TRequestOutcome AlarmDeviceCommand(const TServerLink& Link, const char* Command, const std::string& UID) {
  return Ask(Link, kovel::TSubRequest("ALARM", Command).Elem("UID", UID));
}

TRequestOutcome StoreMessage(const TServerLink& Link, const std::string& UID, const std::string& Message) {
  return Ask(Link, kovel::TSubRequest("ALARM", "StoreMessage").Elems({{"UID", UID}, {"Message", Message}}));
}

TRequestOutcome AllAlarmLostConnectionReset(const TServerLink& Link) {
  return Ask(Link, kovel::TSubRequest("ALARM", "AllAlarmLostConnectionReset"));
}

// A signal left at its default goes out as OFF rather than being left out, so S has to describe
// the whole wanted state.
TRequestOutcome FetchAndUpdateAlarm(const TServerLink& Link, const std::string& UID, const TAlarmSignals& S) {
  return Ask(Link, kovel::TSubRequest("ALARM", "FetchAndUpdateAlarm")
                       .Elems({{"UID", UID},
                               {"Red", OnOff(S.Red)},
                               {"Yellow", OnOff(S.Yellow)},
                               {"Green", OnOff(S.Green)},
                               {"BlinkingRed", OnOff(S.BlinkingRed)},
                               {"BlinkingYellow", OnOff(S.BlinkingYellow)},
                               {"BlinkingGreen", OnOff(S.BlinkingGreen)},
                               {"Beep1", OnOff(S.Beep1)},
                               {"Beep2", OnOff(S.Beep2)}}));
}

}  // namespace castra::client
