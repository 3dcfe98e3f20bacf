// Emulated string lists: numbered lists kept as plain keys of a parameter
// store, so that several holders can share them through ordinary parameter
// operations. A list named N is
//   "$LIST_N_COUNT"  items appended so far (absent: empty),
//   "$LIST_N_1" ...  the items,
//   "$LIST_N_BUSY"   present while one holder works on the list.
// Every operation first takes the busy key by incrementing it until the
// increment gives "1" (the other holders wait and retry), and gives it back
// by removing it when done, also after a failure.
#pragma once

#include <functional>
#include <string>

#include "kovel/Lines.h"

namespace castra {

// What an emulated list needs of its store. Each call is one step under
// the store's own lock; the steps of a list operation are not atomic as a
// whole, the busy key keeps other list operations off meanwhile.
class TParamAccess {
 public:
  virtual ~TParamAccess() = default;
  virtual std::string Get(const std::string& Key, bool AfterDelete) = 0;
  // An empty Value removes Key.
  virtual void Set(const std::string& Key, const std::string& Value) = 0;
  // The increment rule of the stores: absent or non-numeric gives "1".
  virtual std::string Inc(const std::string& Key) = 0;
  // Removes every key for which Pred holds.
  virtual void RemoveKeys(const std::function<bool(const std::string& Key)>& Pred) = 0;
};

class TEmulatedStringList {
 public:
  // A count beyond this is taken for a damaged list rather than read item
  // by item.
  static constexpr int kMaxCount = 1000000;

  // RetryCount waits of RetryDelayMs each before the busy key is given up.
  TEmulatedStringList(TParamAccess& Store, std::string Name, int RetryCount = 50, int RetryDelayMs = 100);

  // Appends Str; with UniqueOnly nothing happens when an item equals it
  // exactly (letter case counts).
  void Add(const std::string& Str, bool UniqueOnly);
  // Appends the non-empty texts of Items in order; BeforeDelete first
  // removes every item.
  void Append(const kovel::Lines& Items, bool BeforeDelete);
  // Removes every item equal to Str exactly and renumbers the rest.
  void Remove(const std::string& Str);
  // Items 1 to count, an absent one as ""; AfterDelete then clears the list.
  kovel::Lines Get(bool AfterDelete);
  // Removes the count, the busy key and every item key of this list (keys of
  // lists whose names only begin with this one stay).
  void Clear();

 private:
  std::string ItemKey(int n) const;
  void Acquire();
  void Release();
  int ReadCount();
  kovel::Lines ReadItems(int count);
  void RemoveItems(int count);
  void AppendItem(const std::string& text);
  void ClearKeys();
  // Runs Body holding the busy key and releases it afterwards.
  template <class F>
  auto Holding(F Body);

  TParamAccess& FStore;
  std::string FPrefix;  // "$LIST_" + N + "_"
  std::string FCountKey;
  std::string FBusyKey;
  int FRetryCount;
  int FRetryDelayMs;
};

}  // namespace castra
