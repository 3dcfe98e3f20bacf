/*
 * Keeps device lists in the MASTERS service and looks after serial numbers in hex. List access
 * goes through Host.Call, and an item is an ordered list of name and value pairs whose first value
 * serves as its key when it is replaced. The serial cache reads the module's own number once and
 * shares it between threads.
 */
#include "Castra/radio/DeviceMaster.h"

#include <stdexcept>

#include "Castra/core/ModuleHost.h"

namespace castra::devices {

// A missing field and an empty one look the same to the caller.
std::string TMasterItem::Get(std::string_view Name) const {
  for (const auto& [k, v] : Fields) {
    if (k == Name) return v;
  }
  return "";
}

// Items keeps its old content when the call fails, as it is cleared only after a good reply.
bool ReadDeviceMaster(TModuleHost& Host, const std::string& Name, std::vector<TMasterItem>& Items) {
  kovel::TSubReply r = Host.Call(kovel::TSubRequest("MASTERS", "GetMaster").Elem("MasterName", Name));
  if (!r.Ok) return false;
  Items.clear();
  for (pugi::xml_node item : r.Path("Document/Master/List").children("Item")) {
    TMasterItem m;
    for (pugi::xml_node f : item.children()) {
      if (f.type() == pugi::node_element) m.Fields.emplace_back(f.name(), f.text().get());
    }
    Items.push_back(std::move(m));
  }
  return true;
}

// The result points into Items and is valid only until that vector changes.
const TMasterItem* FindMasterItem(const std::vector<TMasterItem>& Items, std::string_view Name,
                                  std::string_view Value) {
  for (const TMasterItem& m : Items) {
    if (m.Get(Name) == Value) return &m;
  }
  return nullptr;
}

bool EnsureDeviceMaster(TModuleHost& Host, const std::string& Name, const std::string& Description) {
  if (Host.Call(kovel::TSubRequest("MASTERS", "MasterExist").Elem("MasterName", Name)).Ok) return true;
  return Host.Call(kovel::TSubRequest("MASTERS", "CreateMaster").Elem("MasterName", Name).Elem("Description", Description)).Ok;
}

void ReplaceDeviceMasterItem(TModuleHost& Host, const std::string& Name, const TMasterItem& Item) {
  const std::string key = Item.Fields.empty() ? std::string() : Item.Fields.front().second;
  kovel::TSubRequest del("MASTERS", "DeleteMasterItem");
  // The old item goes first: both share the same first value, so deleting after adding could take
  // the new item as well.
  del.Attr("silent", "yes").Elem("MasterName", Name).Elem("ItemFirstTagValue", key);
  if (!Host.Call(del).Ok) throw std::runtime_error("DeleteMasterItem failed.");
  kovel::TSubRequest add("MASTERS", "AddMasterItem");
  add.Elem("MasterName", Name);
  pugi::xml_node item = add.Block("Document").append_child("Item");
  for (const auto& [k, v] : Item.Fields) item.append_child(k.c_str()).text().set(v.c_str());
  if (!Host.Call(add).Ok) throw std::runtime_error("AddMasterItem failed.");
}

std::string UpperHex(std::string Text) {
  for (char& c : Text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Text;
}

std::string SerialHalf(const std::string& Hex, const std::string& Failure) {
  // The length test also keeps 8 - Hex.size() from wrapping below. A half of "13a200" becomes
  // "0013A200".
  if (Hex.empty() || Hex.size() > 8 || !IsHexDigits(Hex, Hex.size())) throw std::runtime_error(Failure);
  return std::string(8 - Hex.size(), '0') + UpperHex(Hex);
}

bool IsHexDigits(std::string_view Text, std::size_t N) {
  if (Text.size() != N) return false;
  for (char c : Text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// FFill is held during Fetch so that one thread reads while others wait for its result;
// FValueMutex is held only briefly, so Peek does not wait for the device. Fetch must not call Get
// on the same cache, as FFill is not recursive.
std::string TSelfSerialCache::Get(const std::function<std::string()>& Fetch, bool* Filled, bool Pause) {
  if (Filled != nullptr) *Filled = false;
  std::string v = Peek();
  if (!v.empty()) return v;
  std::lock_guard<std::mutex> fill(FFill);
  // Another thread may have filled the value while this one waited for FFill.
  v = Peek();
  if (!v.empty()) return v;
  {
    std::lock_guard<std::mutex> lk(FValueMutex);
    // Soon after a failure the stored text is raised again without a new read; Pause = false
    // forces the read.
    if (Pause && !FFailure.empty() && std::chrono::steady_clock::now() - FFailedAt < RetryAfter) {
      throw std::runtime_error(FFailure);
    }
  }
  try {
    v = Fetch();
    if (!IsHexDigits(v, 16)) throw std::runtime_error("the module's serial number is malformed: " + v);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lk(FValueMutex);
    FFailedAt = std::chrono::steady_clock::now();
    // An empty FFailure means no failure, so an exception without text gets a substitute.
    FFailure = *e.what() != '\0' ? e.what() : "the module's serial number could not be read";
    throw;
  }
  {
    std::lock_guard<std::mutex> lk(FValueMutex);
    FValue = v;
    FFailure.clear();
  }
  if (Filled != nullptr) *Filled = true;
  return v;
}

std::string TSelfSerialCache::Peek() const {
  std::lock_guard<std::mutex> lk(FValueMutex);
  return FValue;
}

void TSelfSerialCache::Clear() {
  std::lock_guard<std::mutex> lk(FValueMutex);
  FValue.clear();
  FFailure.clear();
}

}  // namespace castra::devices
