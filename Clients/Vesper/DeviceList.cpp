#include "Clients/Vesper/DeviceList.h"

#include <charconv>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace vesper {

namespace {

std::string Text(pugi::xml_node Item, const char* Name) { return Item.child(Name).text().get(); }

pugi::xml_node ChildOrNew(pugi::xml_node Parent, const char* Name) {
  pugi::xml_node n = Parent.child(Name);
  return n ? n : Parent.append_child(Name);
}

const char* TrueFalse(bool On) { return On ? "True" : "False"; }

// Writes the dialog's fields into Item, in the order of a new record.
void FillItem(pugi::xml_node Item, const TDeviceFields& F) {
  const int type = F.TypeIndex >= 0 && F.TypeIndex < 3 ? F.TypeIndex : 2;
  ChildOrNew(Item, "Enabled").text().set(TrueFalse(F.Enabled));
  ChildOrNew(Item, "Type").text().set(DeviceTypes[type]);
  ChildOrNew(Item, "Name").text().set(DocumentText(F.Name).c_str());
  ChildOrNew(Item, "Group").text().set(DocumentText(F.Group).c_str());
  ChildOrNew(Item, "IsSystemAlertDevice").text().set(TrueFalse(F.SystemAlert));
  ChildOrNew(Item, "HostName").text().set(DocumentText(F.HostName).c_str());
  ChildOrNew(Item, "PortNumber").text().set(std::to_string(F.Port).c_str());
}

// The Items of AlarmDeviceList in document order.
std::vector<pugi::xml_node> Items(pugi::xml_node List) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node i : List.children("Item")) out.push_back(i);
  return out;
}

pugi::xml_node ListOf(pugi::xml_document& Doc) {
  return kovel::EnsurePath(Doc, "Document/AlarmDeviceList");
}

// Parses the cached list, lets Change edit its AlarmDeviceList, and builds
// the request around the edited Document element.
template <class F>
kovel::Lines ReplaceRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                            F Change) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, CachedList);
  Change(ListOf(doc));
  kovel::Lines request;
  kovel::BuildCmdSkel2("ALARM", "ReplaceAlarmDeviceList", request, {"delete_cache=yes"});
  kovel::AddRequestNode("LastUpdate", LastUpdate, request);
  kovel::Lines block;
  kovel::XMLTreeList(kovel::FindPath(doc, "Document"), block);
  kovel::AppendXMLList(block, request);
  return request;
}

}  // namespace

std::vector<TDeviceRecord> ReadDeviceRecords(const kovel::Lines& CachedList) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, CachedList);
  std::vector<TDeviceRecord> out;
  for (pugi::xml_node i : kovel::FindPath(doc, "Document/AlarmDeviceList").children("Item")) {
    out.push_back({Text(i, "Enabled"), Text(i, "Type"), Text(i, "Name"), Text(i, "Group"),
                   Text(i, "IsSystemAlertDevice"), Text(i, "HostName"), Text(i, "PortNumber"),
                   Text(i, "LostConnection"), Text(i, "UID")});
  }
  return out;
}

TDeviceFields FieldsOf(const TDeviceRecord& R, const TDeviceFields& Previous) {
  TDeviceFields f = Previous;
  int port = 0;
  const char* end = R.PortNumber.data() + R.PortNumber.size();
  auto [p, ec] = std::from_chars(R.PortNumber.data(), end, port);
  if (R.PortNumber.empty() || ec != std::errc() || p != end)
    throw EDeviceListError("'" + R.PortNumber + "' is not a valid integer value");
  f.Enabled = R.Enabled == "True";
  for (int i = 0; i < 3; ++i) {
    if (R.Type == DeviceTypes[i]) f.TypeIndex = i;
  }
  f.Name = R.Name;
  f.Group = R.Group;
  f.HostName = R.HostName;
  f.SystemAlert = R.IsSystemAlertDevice == "True";
  f.Port = port;
  return f;
}

kovel::Lines AddDeviceRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                              const TDeviceFields& Fields) {
  return ReplaceRequest(CachedList, LastUpdate, [&](pugi::xml_node List) {
    pugi::xml_node item = List.append_child("Item");
    for (const char* e : {"Enabled", "Type", "Name", "Group", "IsSystemAlertDevice", "HostName",
                          "PortNumber"}) {
      item.append_child(e);
    }
    FillItem(item, Fields);
  });
}

kovel::Lines ModifyDeviceRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                                 int Position, const TDeviceFields& Fields) {
  return ReplaceRequest(CachedList, LastUpdate, [&](pugi::xml_node List) {
    const std::vector<pugi::xml_node> items = Items(List);
    if (Position < 0 || Position >= static_cast<int>(items.size()))
      throw EDeviceListError("device " + std::to_string(Position + 1) + " not found");
    FillItem(items[Position], Fields);
  });
}

kovel::Lines RemoveDevicesRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                                  const std::set<int>& Positions) {
  return ReplaceRequest(CachedList, LastUpdate, [&](pugi::xml_node List) {
    const std::vector<pugi::xml_node> items = Items(List);
    for (int p : Positions) {
      if (p < 0 || p >= static_cast<int>(items.size()))
        throw EDeviceListError("device " + std::to_string(p + 1) + " not found");
    }
    for (int p : Positions) List.remove_child(items[p]);
  });
}

std::string DocumentText(const std::string& Typed) {
  std::string out;
  for (char c : Typed) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

bool IsDottedIPv4(const std::string& Text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < 3) {
      value = value * 10 + (Text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return false;
    ++parts;
    if (i == Text.size()) return parts == 4;
    if (Text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

}  // namespace vesper
