// The wait for a free item of a fixed pool (database sessions, master
// document copies, script states): the pool's list lock guards the items'
// "in use" marks, and a manual-reset event says that an item came back.
//
// SelectFreeItem takes the list lock, asks Take for a free item (Take marks
// it used and returns its index, or -1 when every item is in use), and
// when none is free resets the event, logs through OnNone, leaves the lock
// and waits for the event before it searches again. ReleaseItem gives an
// item back under the lock and sets the event. Both raise E with the
// standard texts of the event ("WaitForSingleObject() timeout",
// "WaitForSingleObject() failed", "ResetEvent() failed", "SetEvent()
// failed"), and the list lock's kovel::ENamedLockError with the same texts
// ("ReleaseMutex() failed" as well).
#pragma once

#include <functional>

#include "kovel/NamedLockGuard.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

struct TPoolSync {
  platform::NamedMutex& ListLock;
  platform::NamedEvent& FreeEvent;
  long long LockWaitMs;  // the wait for the list lock
  long long FreeWaitMs;  // the wait for a free item, each round
};

template <class E>
int SelectFreeItem(const TPoolSync& Sync, const std::function<int()>& Take,
                   const std::function<void()>& OnNone = {}) {
  for (;;) {
    int found;
    bool resetFailed = false;
    {
      kovel::NamedLockGuard lock(Sync.ListLock, Sync.LockWaitMs);
      found = Take();
      if (found < 0) {
        if (OnNone) OnNone();
        resetFailed = !Sync.FreeEvent.Reset();
      }
      lock.Leave();
    }
    if (resetFailed) throw E("ResetEvent() failed");
    if (found >= 0) return found;
    switch (Sync.FreeEvent.Wait(Sync.FreeWaitMs)) {
      case platform::WaitResult::Signalled:
        continue;
      case platform::WaitResult::TimedOut:
        throw E("WaitForSingleObject() timeout");
      case platform::WaitResult::Failed:
        throw E("WaitForSingleObject() failed");
    }
  }
}

template <class E>
void ReleaseItem(const TPoolSync& Sync, const std::function<void()>& Give) {
  {
    kovel::NamedLockGuard lock(Sync.ListLock, Sync.LockWaitMs);
    Give();
    lock.Leave();
  }
  if (!Sync.FreeEvent.Set()) throw E("SetEvent() failed");
}

}  // namespace castra
