/*
 * Holds an ordered list of lines, split into key and value where they have an equals sign, and an
 * index from the case-folded key to its first line. Changes keep both in step, and Erase is the
 * one place that takes a single line out. AddLine accepts lines as they come, so keys may repeat;
 * FMayRepeat remembers that and makes Erase look for the key's next line.
 */
#include "Castra/session/ParamStore.h"

#include <cstdint>

#include "Castra/session/DecimalText.h"
#include "Castra/session/TextCompare.h"

namespace castra {

namespace {

void CheckKey(std::string_view Key) {
  if (Key.empty()) throw EParamStoreError("Key is null");
  // With key "A=B" and value "1" the line would be "A=B=1", which AddLine splits into key A and
  // value "B=1".
  if (Key.find('=') != std::string_view::npos) throw EParamStoreError("Key contains an equals sign");
}

}  // namespace

TParamStore::TParamStore(const TParamStore& other) : FLines(other.FLines), FMayRepeat(other.FMayRepeat) {
  // The index holds iterators into the list beside it, so a copied index would point into the
  // other store's lines.
  Rebuild();
}

TParamStore& TParamStore::operator=(const TParamStore& other) {
  if (this != &other) {
    FLines = other.FLines;
    FMayRepeat = other.FMayRepeat;
    Rebuild();
  }
  return *this;
}

void TParamStore::Rebuild() {
  FIndex.clear();
  for (Iter it = FLines.begin(); it != FLines.end(); ++it) {
    // emplace keeps an entry that is already there, so the earliest of repeated keys answers
    // lookups.
    if (it->keyed && !it->key.empty()) FIndex.emplace(FoldCase(it->key), it);
  }
}

std::string TParamStore::LineOf(const Entry& e) { return e.keyed ? e.key + "=" + e.value : e.key; }

// LineOf(e).starts_with(Prefix), without making the line: a sweep of a
// large store by prefix makes no copies.
bool TParamStore::LineStartsWith(const Entry& e, std::string_view Prefix) {
  const std::string_view key(e.key);
  if (!e.keyed || Prefix.size() <= key.size()) return key.starts_with(Prefix);
  return Prefix.starts_with(key) && Prefix[key.size()] == '=' &&
         std::string_view(e.value).starts_with(Prefix.substr(key.size() + 1));
}

TParamStore::Iter TParamStore::Find(std::string_view Key) {
  auto f = FIndex.find(FoldCase(Key));
  return f == FIndex.end() ? FLines.end() : f->second;
}

void TParamStore::Erase(Iter it) {
  if (it->keyed && !it->key.empty()) {
    std::string folded = FoldCase(it->key);
    auto f = FIndex.find(folded);
    if (f != FIndex.end() && f->second == it) {
      FIndex.erase(f);
      // With lines K=1 and K=2, erasing the first hands the index to the second, and Get then
      // gives 2. The search starts behind it because the index held the first line of the key.
      if (FMayRepeat) {
        for (Iter n = std::next(it); n != FLines.end(); ++n) {
          if (n->keyed && FoldCase(n->key) == folded) {
            FIndex.emplace(folded, n);
            break;
          }
        }
      }
    }
  }
  FLines.erase(it);
}

std::string TParamStore::Get(std::string_view Key) const {
  auto f = FIndex.find(FoldCase(Key));
  return f == FIndex.end() ? std::string() : f->second->value;
}

void TParamStore::Set(std::string_view Key, std::string_view Value) {
  CheckKey(Key);
  std::string folded = FoldCase(Key);
  auto f = FIndex.find(folded);
  if (Value.empty()) {
    if (f != FIndex.end()) Erase(f->second);
    return;
  }
  if (f != FIndex.end()) {
    // The line keeps its place in the order and takes the spelling of the latest Key.
    f->second->key.assign(Key);
    f->second->value.assign(Value);
    return;
  }
  FLines.push_back({std::string(Key), std::string(Value), true});
  FIndex.emplace(std::move(folded), std::prev(FLines.end()));
}

bool TParamStore::Delete(std::string_view Key) {
  Iter it = Find(Key);
  if (it == FLines.end()) return false;
  Erase(it);
  return true;
}

std::string TParamStore::Inc(std::string_view Key) {
  CheckKey(Key);
  int32_t v = 0;
  std::string result = "1";
  if (TryStrToInt32(Get(Key), v)) {
    // Added as unsigned, so 2147483647 wraps to -2147483648 without signed overflow.
    result = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v) + 1u));
  }
  Set(Key, result);
  return result;
}

std::string TParamStore::Dec(std::string_view Key) {
  CheckKey(Key);
  int32_t v = 0;
  // A result must be above 0 to be kept: "2" becomes "1", while "1" and texts that are no number
  // remove the key. The 64-bit step keeps the lowest int32 from overflowing.
  if (TryStrToInt32(Get(Key), v) && int64_t(v) - 1 > 0) {
    std::string result = std::to_string(v - 1);
    Set(Key, result);
    return result;
  }
  Delete(Key);
  return "";
}

void TParamStore::ClearPrefix(std::string_view Prefix) {
  if (Prefix.empty()) {
    Clear();
    return;
  }
  for (Iter it = FLines.begin(); it != FLines.end();) {
    // Taken before Erase, which invalidates the current iterator.
    Iter next = std::next(it);
    if (LineStartsWith(*it, Prefix)) Erase(it);
    it = next;
  }
}

void TParamStore::RemoveKeysIf(const std::function<bool(const std::string&)>& Pred) {
  for (Iter it = FLines.begin(); it != FLines.end();) {
    Iter next = std::next(it);
    // Lines without an equals sign are passed over and stay; Pred sees the key in its stored
    // spelling.
    if (it->keyed && Pred(it->key)) Erase(it);
    it = next;
  }
}

void TParamStore::Clear() {
  FIndex.clear();
  FLines.clear();
  FMayRepeat = false;
}

void TParamStore::AddLine(std::string_view Line) {
  size_t eq = Line.find('=');
  Entry e;
  if (eq == std::string_view::npos) {
    e = {std::string(Line), std::string(), false};
  } else {
    e = {std::string(Line.substr(0, eq)), std::string(Line.substr(eq + 1)), true};
  }
  FLines.push_back(std::move(e));
  Iter it = std::prev(FLines.end());
  if (it->keyed && !it->key.empty()) {
    if (!FIndex.emplace(FoldCase(it->key), it).second) FMayRepeat = true;
  }
}

kovel::Lines TParamStore::Lines() const {
  kovel::Lines out;
  out.reserve(FLines.size());
  for (const auto& e : FLines) out.push_back(LineOf(e));
  return out;
}

kovel::Lines TParamStore::Keys() const {
  kovel::Lines out;
  out.reserve(FLines.size());
  // A line without an equals sign gives "", so entry n here belongs to entry n of Lines.
  for (const auto& e : FLines) out.push_back(e.keyed ? e.key : std::string());
  return out;
}

}  // namespace castra
