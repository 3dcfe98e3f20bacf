// Holds a named lock for one scope, the way service modules guard their
// critical sections. A wait that cannot start (the handle is not open, for
// instance because the module is offline) raises ENamedLockError
// "WaitForSingleObject() failed"; one that expires raises
// ENamedLockError "WaitForSingleObject() timeout". A handler lets it pass:
// the handler frame answers it like any other failure. The lock is
// released when the guard ends, or earlier by Leave().
#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/sync/NamedObjects.h"

namespace kovel {

// The failure of a named lock's wait or release, with the texts every
// module reports.
class ENamedLockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits for a named lock that the caller leaves itself (Release), raising
// "WaitForSingleObject() timeout" when the wait expires and
// "WaitForSingleObject() failed" when it cannot start.
inline void EnterNamedLock(platform::NamedMutex& handle, long long waitMs) {
  switch (handle.Wait(waitMs)) {
    case platform::WaitResult::Signalled:
      return;
    case platform::WaitResult::TimedOut:
      throw ENamedLockError("WaitForSingleObject() timeout");
    case platform::WaitResult::Failed:
      break;
  }
  throw ENamedLockError("WaitForSingleObject() failed");
}

class NamedLockGuard {
 public:
  // Waits on a handle the module keeps open from its start-up.
  NamedLockGuard(platform::NamedMutex& handle, long long waitMs) : lock_(&handle) {
    Enter(waitMs);
  }
  // Opens the lock of that name for the guard's own life.
  NamedLockGuard(std::string_view name, long long waitMs) : own_(name), lock_(&own_) {
    Enter(waitMs);
  }
  ~NamedLockGuard() {
    if (held_) lock_->Release();
  }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

  // Releases the lock now; raises "ReleaseMutex() failed" when that fails.
  void Leave() {
    if (!held_) return;
    held_ = false;
    if (!lock_->Release()) throw ENamedLockError("ReleaseMutex() failed");
  }

 private:
  void Enter(long long waitMs) {
    EnterNamedLock(*lock_, waitMs);
    held_ = true;
  }

  platform::NamedMutex own_;
  platform::NamedMutex* lock_;
  bool held_ = false;
};

}  // namespace kovel
