/*
 * Keeps reply documents in a fixed array of slots; one named mutex, taken through Enter and
 * released by Unlock, guards the slots and the drop counts. A reader tries UseCacheDocument and,
 * before having a missing reply made, takes DropCount, which it later passes to
 * StoreCacheDocument; a writer calls RemoveCacheDocument. The private search, choice and removal
 * helpers take no lock, so their callers hold it. Lookups, stores and drops log their failures and
 * carry on, while dump, reset and purge let a lock error out.
 */
#include "Castra/core/KOVELDocCache.h"

#include <cstdio>
#include <thread>

#include "kovel/EventLog.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

const char* kModule = "KOVELDOCCACHE";
void Log(const std::string& text) { kovel::EventLog(text, kModule); }

// Releases the cache lock on every way out.
struct Unlock {
  platform::NamedMutex& m;
  ~Unlock() { m.Release(); }
};

}  // namespace

TKOVELDocCache::TKOVELDocCache() : FClock([] { return std::chrono::system_clock::now(); }) {
  Log("initialize...");
  FMutex = platform::NamedMutex("KOVELDocOPMutex");
  if (!FMutex.IsOpen()) throw EKOVELDocCacheError("could not create mutex, KOVELDocOPMutex");
  auto now = Now();
  for (auto& s : FSlots) s.lastUsed = s.stored = now;
  FEnabled = true;
  // Runs without the lock, since no other caller can have the object before its constructor ends.
  ResetDocCache();
}

TKOVELDocCache::~TKOVELDocCache() {
  Log("cleanup...");
  FEnabled = false;
}

void TKOVELDocCache::Enter() {
  try {
    kovel::EnterNamedLock(FMutex, DOC_OP_TIMEOUT);
  } catch (const kovel::ENamedLockError& e) {
    throw EKOVELDocCacheError(e.what());  // the cache's callers know its own error
  }
}

int TKOVELDocCache::SearchCacheEntry(const std::string& UID, const std::string& ClassStr) const {
  int found = -1;
  for (int i = 0; i < MaxDocCacheSize; ++i) {
    // StoreCacheDocument never adds a key that is already present, so at most one slot matches a
    // non-empty UID.
    if (FSlots[i].uid == UID && FSlots[i].cls == ClassStr) found = i;
  }
  return found;
}

// Takes the first free slot, else the one with the fewest hits, the longest unused among equals.
// With hits 3, 1, 1 last used at 10:00, 10:05, 10:02, the third is replaced.
int TKOVELDocCache::ChooseCacheEntry() const {
  for (int i = 0; i < MaxDocCacheSize; ++i) {
    if (FSlots[i].uid.empty()) return i;
  }
  int best = 0;
  for (int i = 1; i < MaxDocCacheSize; ++i) {
    const Slot& s = FSlots[i];
    const Slot& b = FSlots[best];
    if (s.hitCount < b.hitCount || (s.hitCount == b.hitCount && s.lastUsed < b.lastUsed)) best = i;
  }
  return best;
}

// An empty uid is what marks a slot as free. The drop count is left alone here; callers that must
// stop a pending store raise it themselves.
void TKOVELDocCache::RemoveCache(int Idx) {
  Slot& s = FSlots[Idx];
  s.uid.clear();
  s.cls.clear();
  s.hitCount = 0;
  s.document.clear();
  s.lastUsed = s.stored = Now();
}

void TKOVELDocCache::ResetDocCache() {
  for (int i = 0; i < MaxDocCacheSize; ++i) RemoveCache(i);
  // Raises every bucket, so a reply whose DropCount was taken before the reset is not stored after
  // it.
  for (std::uint64_t& d : FDrops) ++d;
}

std::uint64_t& TKOVELDocCache::DropsOf(const std::string& UID, const std::string& ClassStr) {
  // The line break keeps class "AB" with UID "C" apart from class "A" with UID "BC" before
  // hashing. The result is a reference into FDrops, to be used only under the lock.
  return FDrops[std::hash<std::string>()(ClassStr + '\n' + UID) % FDrops.size()];
}

std::uint64_t TKOVELDocCache::DropCount(const std::string& UIDStr, const std::string& ClassStr) {
  try {
    Enter();
    // Declared after Enter: when Enter raises, no Unlock exists yet and a lock that was not taken
    // is not released.
    Unlock u{FMutex};
    return DropsOf(UIDStr, ClassStr);
  } catch (const std::exception& e) {
    Log(std::string("DropCount:*WARNING* ") + e.what());
    // A count no store will match: the reply is not kept.
    return kAnyDropCount - 1;
  }
}

bool TKOVELDocCache::UseCacheDocument(const std::string& UIDStr, const std::string& ClassStr,
                                      kovel::Lines& CachedDocStr) {
  try {
    Enter();
    Unlock u{FMutex};
    // Caught below, so an empty UID is logged and counts as a miss. It must not reach the search,
    // because free slots have an empty uid.
    if (UIDStr.empty()) throw EKOVELDocCacheError("UID parameter is null");
    int idx = SearchCacheEntry(UIDStr, ClassStr);
    if (idx < 0) return false;
    Slot& s = FSlots[idx];
    ++s.hitCount;
    s.lastUsed = Now();
    CachedDocStr = s.document;
    return true;
  } catch (const std::exception& e) {
    Log(std::string("UseCacheDocument:*WARNING* ") + e.what());
    return false;
  }
}

void TKOVELDocCache::StoreCacheDocument(const std::string& UIDStr, const std::string& ClassStr,
                                        const kovel::Lines& CachedDocStr, std::uint64_t DropsBefore) {
  try {
    Enter();
    Unlock u{FMutex};
    if (UIDStr.empty()) throw EKOVELDocCacheError("UID parameter is null");
    // Made before a write that dropped the key: it may show what the write
    // replaced.
    if (DropsBefore != kAnyDropCount && DropsBefore != DropsOf(UIDStr, ClassStr)) return;
    int idx = SearchCacheEntry(UIDStr, ClassStr);
    if (idx >= 0) {
      // Two readers raced for the same key: drop it, the next read stores it.
      RemoveCache(idx);
      Log("StoreCacheDocument:*WARNING* multi cache access, removed cache, UID = " + UIDStr);
      return;
    }
    idx = ChooseCacheEntry();
    Slot& s = FSlots[idx];
    s.uid = UIDStr;
    s.cls = ClassStr;
    s.hitCount = 0;
    s.lastUsed = s.stored = Now();
    s.document = CachedDocStr;
  } catch (const std::exception& e) {
    Log(std::string("StoreCacheDocument:*EXCEPTION* ") + e.what());
  }
}

void TKOVELDocCache::RemoveCacheDocument(const std::string& UIDStr, const std::string& ClassStr) {
  try {
    Enter();
    Unlock u{FMutex};
    if (UIDStr.empty()) throw EKOVELDocCacheError("UID parameter is null");
    // Counted even when no slot holds the key, because a reader may be making a reply for it right
    // now.
    ++DropsOf(UIDStr, ClassStr);
    int idx = SearchCacheEntry(UIDStr, ClassStr);
    if (idx >= 0) RemoveCache(idx);
  } catch (const std::exception& e) {
    Log(std::string("RemoveCacheDocument:*EXCEPTION* ") + e.what());
  }
}

void TKOVELDocCache::DC_Dump() {
  Enter();
  Unlock u{FMutex};
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  Log("CacheDump: ------------------------- [KOVEL document cache dump] ------------------------------");
  pause();
  Log("CacheDump:  No              Document UID             Class  Hit@       LastUsed             Stored");
  pause();
  for (int i = 0; i < MaxDocCacheSize; ++i) {
    const Slot& s = FSlots[i];
    char line[256];
    std::snprintf(line, sizeof line, "[%2.2d]  %30.30s %10.10s %5.5d %s %s", i, s.uid.c_str(),
                  s.cls.c_str(), s.hitCount, kovel::XmtDateTimeToStr(s.lastUsed).c_str(),
                  kovel::XmtDateTimeToStr(s.stored).c_str());
    Log(std::string("CacheDump: ") + line);
    pause();
  }
}

void TKOVELDocCache::DC_Reset() {
  Log("DC_Reset: reset KOVEL document cache");
  Enter();
  Unlock u{FMutex};
  ResetDocCache();
}

void TKOVELDocCache::DC_Purge() {
  Enter();
  Unlock u{FMutex};
  auto now = Now();
  for (auto& s : FSlots) {
    // The entry stays and can still be served; it only loses its protection in ChooseCacheEntry. A
    // slot with 50 hits, unused for 31 minutes, then goes before one with a single hit.
    if (s.lastUsed + PurgeLimit < now) s.hitCount = 0;
  }
}

int TKOVELDocCache::SlotOf(const std::string& UID, const std::string& ClassStr) {
  Enter();
  Unlock u{FMutex};
  return SearchCacheEntry(UID, ClassStr);
}

int TKOVELDocCache::HitCountOf(int Slot) {
  Enter();
  Unlock u{FMutex};
  // An index outside the array gives 0, so the -1 of SlotOf can be passed straight in.
  return (Slot >= 0 && Slot < MaxDocCacheSize) ? FSlots[Slot].hitCount : 0;
}

}  // namespace castra
