/*
 * Admits either several shared holders together or one exclusive holder alone; an entry not
 * admitted in time throws. Hold enters in its constructor and gives its place back through Leave,
 * which wakes the waiters to test their conditions again.
 */
#include "Castra/data/StoreGate.h"

#include <chrono>

#include "kovel/NamedLockGuard.h"

namespace castra {

TStoreGate::Hold::Hold(TStoreGate* Gate, bool Exclusive, long long WaitMs) : FGate(Gate), FExclusive(Exclusive) {
  if (FGate != nullptr) FGate->Enter(FExclusive, WaitMs);
}

void TStoreGate::Hold::Leave() noexcept {
  if (FGate != nullptr) FGate->Leave(FExclusive);
  // Makes a second Leave do nothing, so the place is not given back twice.
  FGate = nullptr;
}

void TStoreGate::Enter(bool Exclusive, long long WaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  std::unique_lock<std::mutex> lk(FLock);
  bool entered;
  if (Exclusive) {
    // Counted before waiting, so that new shared entries hold back and FShared can fall to zero.
    ++FExclusiveWaiting;
    entered = FChanged.wait_until(lk, until, [&] { return !FExclusive && FShared == 0; });
    --FExclusiveWaiting;
    if (entered) FExclusive = true;
  } else {
    entered = FChanged.wait_until(lk, until, [&] { return !FExclusive && FExclusiveWaiting == 0; });
    if (entered) ++FShared;
  }
  if (entered) return;
  // A deletion that gave up may have held additions off.
  lk.unlock();
  FChanged.notify_all();
  throw kovel::ENamedLockError("WaitForSingleObject() timeout");
}

void TStoreGate::Leave(bool Exclusive) noexcept {
  {
    std::lock_guard<std::mutex> lk(FLock);
    if (Exclusive) {
      FExclusive = false;
    } else {
      --FShared;
    }
  }
  FChanged.notify_all();
}

}  // namespace castra
