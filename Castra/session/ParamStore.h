// A parameter store: ordered lines of a key, an equals sign and a value.
// The global parameters of the SESSION service are one store; every
// session keeps another for its session parameters.
//
// Keys are looked up without regard to letter case and the first line of a
// key wins; setting a key keeps the line's place (a new key goes last) and
// its latest writer's spelling; an empty value removes the line, so no key
// holds an empty value. Lines brought whole (a session document's parameter
// list) are kept as they are, even without an equals sign; such a line has
// no key and is only listed.
//
// No lock inside: the owner serialises every call.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kovel/Lines.h"

namespace castra {

// Raised for a key the store cannot hold: "Key is null" for an empty one,
// "Key contains an equals sign" for one that could never be read back.
class EParamStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TParamStore {
 public:
  TParamStore() = default;
  TParamStore(const TParamStore& other);
  TParamStore& operator=(const TParamStore& other);

  // The value of Key, "" when absent.
  std::string Get(std::string_view Key) const;
  // Sets Key to Value; an empty Value removes the line.
  void Set(std::string_view Key, std::string_view Value);
  // Removes Key; false when it was absent.
  bool Delete(std::string_view Key);
  // The value read as a 32-bit decimal integer plus one (wrapping), stored
  // and returned; an absent or non-numeric value becomes "1".
  std::string Inc(std::string_view Key);
  // The value minus one when that stays above 0, stored and returned;
  // otherwise (absent, non-numeric, 1 or less) the key goes and "" is
  // returned.
  std::string Dec(std::string_view Key);
  // Removes every line whose whole text (key, "=", value) begins with
  // Prefix, compared exactly; an empty Prefix empties the store.
  void ClearPrefix(std::string_view Prefix);
  // Removes every keyed line whose key satisfies Pred.
  void RemoveKeysIf(const std::function<bool(const std::string& Key)>& Pred);
  void Clear();

  // Appends one line as it is, without looking for its key first.
  void AddLine(std::string_view Line);
  // Every line in store order, and the keys alone.
  kovel::Lines Lines() const;
  kovel::Lines Keys() const;
  size_t Count() const { return FLines.size(); }

 private:
  struct Entry {
    std::string key;    // the key, or the whole line when it has no "="
    std::string value;
    bool keyed;         // the line has an "="
  };
  using Iter = std::list<Entry>::iterator;

  static std::string LineOf(const Entry& e);
  static bool LineStartsWith(const Entry& e, std::string_view Prefix);
  Iter Find(std::string_view Key);
  void Erase(Iter it);
  void Rebuild();

  std::list<Entry> FLines;
  // Folded key -> its first line.
  std::unordered_map<std::string, Iter> FIndex;
  // Set once whole lines brought a key twice; erasing then looks for the
  // next line of the same key.
  bool FMayRepeat = false;
};

}  // namespace castra
