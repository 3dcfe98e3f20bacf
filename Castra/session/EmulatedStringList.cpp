/*
 * Keeps a list as numbered keys of a parameter store, with a count key and a busy key beside them.
 * Public operations take the busy key first, then work on items 1 up to the count, and appending
 * draws the next number by incrementing that count. Clearing drops the busy key together with the
 * list, so it needs no separate release.
 */
#include "Castra/session/EmulatedStringList.h"

#include <chrono>
#include <thread>
#include <type_traits>

#include "Castra/session/DecimalText.h"
#include "Castra/session/TextCompare.h"
#include "Castra/session/UserSessionError.h"

namespace castra {

TEmulatedStringList::TEmulatedStringList(TParamAccess& Store, std::string Name, int RetryCount,
                                         int RetryDelayMs)
    : FStore(Store),
      FPrefix("$LIST_" + Name + "_"),
      FCountKey(FPrefix + "COUNT"),
      FBusyKey(FPrefix + "BUSY"),
      FRetryCount(RetryCount),
      FRetryDelayMs(RetryDelayMs) {}

std::string TEmulatedStringList::ItemKey(int n) const { return FPrefix + std::to_string(n); }

// Waiters increment the key too, but a result above 1 tells them that it is held. With 50 retries
// of 100 ms, the 51st failed attempt raises after about 5 seconds of waiting.
void TEmulatedStringList::Acquire() {
  for (int attempt = 0;; ++attempt) {
    if (FStore.Inc(FBusyKey) == "1") return;
    if (attempt >= FRetryCount) throw EUserSessionError("can not obtain the BusyFlag");
    std::this_thread::sleep_for(std::chrono::milliseconds(FRetryDelayMs));
  }
}

void TEmulatedStringList::Release() { FStore.Set(FBusyKey, ""); }

template <class F>
auto TEmulatedStringList::Holding(F Body) {
  // Stays outside the try: after a failed Acquire the busy key belongs to another holder and must
  // not be released here.
  Acquire();
  try {
    if constexpr (std::is_void_v<decltype(Body())>) {
      Body();
      Release();
    } else {
      auto r = Body();
      Release();
      return r;
    }
  } catch (...) {
    // The failure is what the caller must hear of, not a failed release.
    try {
      Release();
    } catch (...) {
    }
    throw;
  }
}

int TEmulatedStringList::ReadCount() {
  std::string text = FStore.Get(FCountKey, false);
  if (text.empty()) return 0;
  int32_t n = StrToInt32(text);
  if (n > kMaxCount) throw EUserSessionError("list count out of range");
  return n;
}

kovel::Lines TEmulatedStringList::ReadItems(int count) {
  kovel::Lines items;
  for (int i = 1; i <= count; ++i) items.push_back(FStore.Get(ItemKey(i), false));
  return items;
}

void TEmulatedStringList::RemoveItems(int count) {
  for (int i = 1; i <= count; ++i) FStore.Set(ItemKey(i), "");
  FStore.Set(FCountKey, "");
}

void TEmulatedStringList::AppendItem(const std::string& text) {
  // The number is drawn before the text is stored: a count of "2" becomes "3" and the text goes to
  // item 3. If storing fails, number 3 stays taken.
  int32_t n = StrToInt32(FStore.Inc(FCountKey));
  FStore.Set(ItemKey(n), text);
}

void TEmulatedStringList::ClearKeys() {
  const std::string prefix = FPrefix, countKey = FCountKey, busyKey = FBusyKey;
  FStore.RemoveKeys([prefix, countKey, busyKey](const std::string& key) {
    if (SameText(key, countKey) || SameText(key, busyKey)) return true;
    if (key.size() <= prefix.size() || !SameText(std::string_view(key).substr(0, prefix.size()), prefix)) {
      return false;
    }
    // Only digits may follow the prefix. For list A, "$LIST_A_12" goes, while "$LIST_A_1_COUNT" of
    // a list named A_1 stays.
    for (size_t i = prefix.size(); i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
    }
    return true;
  });
}

void TEmulatedStringList::Add(const std::string& Str, bool UniqueOnly) {
  Holding([&] {
    if (UniqueOnly) {
      for (const auto& item : ReadItems(ReadCount())) {
        if (item == Str) return;
      }
    }
    AppendItem(Str);
  });
}

void TEmulatedStringList::Append(const kovel::Lines& Items, bool BeforeDelete) {
  Holding([&] {
    if (BeforeDelete) RemoveItems(ReadCount());
    for (const auto& text : Items) {
      if (!text.empty()) AppendItem(text);
    }
  });
}

void TEmulatedStringList::Remove(const std::string& Str) {
  Holding([&] {
    int count = ReadCount();
    kovel::Lines kept;
    for (auto& item : ReadItems(count)) {
      if (item != Str) kept.push_back(std::move(item));
    }
    // Drops the count too, so the kept items are numbered from 1 again: a, b, a, c without a
    // becomes b as 1 and c as 2.
    RemoveItems(count);
    // A kept empty item takes its number but stores nothing.
    for (const auto& text : kept) AppendItem(text);
  });
}

kovel::Lines TEmulatedStringList::Get(bool AfterDelete) {
  if (!AfterDelete) return Holding([&] { return ReadItems(ReadCount()); });
  Acquire();
  kovel::Lines items;
  try {
    items = ReadItems(ReadCount());
  } catch (...) {
    try {
      Release();
    } catch (...) {
    }
    throw;
  }
  // Holding is not used on this path because ClearKeys removes the busy key itself; a Release
  // after it could take the key away from the next holder.
  ClearKeys();
  return items;
}

void TEmulatedStringList::Clear() {
  Acquire();
  // A failure here leaves the busy key behind, as it leaves the list.
  ClearKeys();
}

}  // namespace castra
