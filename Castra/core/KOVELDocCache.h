// The reply document cache: up to 40 complete reply documents, each under a
// key of a UID and a class name, so that repeated reads are answered
// without calling the module again. Replies are kept as lines and handed
// back unchanged. The dispatcher decides what is cached and when entries
// are dropped; BASIC owns the one cache object.
//
// A reply read before a write of its key must never be stored after the
// write dropped the key: the reader takes DropCount before it asks the
// module and hands it to StoreCacheDocument, which stores nothing when the
// key was dropped meanwhile. (The counts are kept in a few buckets by key;
// keys that share a bucket only store a little less often.)
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <functional>
#include <stdexcept>
#include <string>

#include "kovel/Lines.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class EKOVELDocCacheError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TKOVELDocCache {
 public:
  static constexpr int MaxDocCacheSize = 40;
  static constexpr int DOC_OP_TIMEOUT = 1000;              // ms
  static constexpr std::chrono::minutes PurgeLimit{30};

  TKOVELDocCache();
  ~TKOVELDocCache();

  bool Enabled() const { return FEnabled; }

  // Copies the cached reply of the key into CachedDocStr; true when found.
  // Never raises: failures are logged and give false.
  bool UseCacheDocument(const std::string& UIDStr, const std::string& ClassStr,
                        kovel::Lines& CachedDocStr);
  // How often the key's entry was dropped so far (see above). Never
  // raises.
  std::uint64_t DropCount(const std::string& UIDStr, const std::string& ClassStr);
  static constexpr std::uint64_t kAnyDropCount = std::numeric_limits<std::uint64_t>::max();
  // Stores a copy of the reply under the key -- unless DropsBefore (a
  // DropCount taken before the reply was made) shows that the key was
  // dropped since. A key already stored is removed instead (and a warning
  // logged). Never raises.
  void StoreCacheDocument(const std::string& UIDStr, const std::string& ClassStr,
                          const kovel::Lines& CachedDocStr, std::uint64_t DropsBefore = kAnyDropCount);
  // Drops the key's entry, if any. Never raises.
  void RemoveCacheDocument(const std::string& UIDStr, const std::string& ClassStr);

  // Writes every slot to the event log; raises lock errors.
  void DC_Dump();
  // Empties every slot; raises lock errors.
  void DC_Reset();
  // Zeroes the hit count of every slot unused for PurgeLimit; raises lock errors.
  void DC_Purge();

  // For tests and the dump: the slot holding the key, or -1.
  int SlotOf(const std::string& UID, const std::string& ClassStr);
  int HitCountOf(int Slot);

  // The clock the cache reads; tests may replace it.
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  void SetClock(Clock c) { FClock = std::move(c); }

 private:
  struct Slot {
    std::string uid, cls;
    int hitCount = 0;
    std::chrono::system_clock::time_point lastUsed, stored;
    kovel::Lines document;
  };

  void Enter();  // takes the lock or raises
  int SearchCacheEntry(const std::string& UID, const std::string& ClassStr) const;
  int ChooseCacheEntry() const;
  void RemoveCache(int Idx);
  void ResetDocCache();
  std::uint64_t& DropsOf(const std::string& UID, const std::string& ClassStr);
  std::chrono::system_clock::time_point Now() const { return FClock(); }

  platform::NamedMutex FMutex;  // "KOVELDocOPMutex"
  std::array<Slot, MaxDocCacheSize> FSlots;
  std::array<std::uint64_t, 64> FDrops{};  // drops by bucket of the key
  bool FEnabled = false;
  Clock FClock;
};

}  // namespace castra
