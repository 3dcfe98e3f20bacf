// Holds a named lock for one scope, the way service modules guard their
// critical sections. A wait that cannot start (the handle is not open, for
// instance because the module is offline) raises E("WaitForSingleObject()
// failed"); one that expires raises E("WaitForSingleObject() timeout").
// The lock is released when the guard ends, or earlier by Leave().
#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/sync/NamedObjects.h"

namespace kovel {

// Waits for a named lock that the caller leaves itself (Release), with the
// texts every module raises: E("WaitForSingleObject() timeout") when the
// wait expires, E("WaitForSingleObject() failed") when it cannot start.
template <class E = std::runtime_error>
void EnterNamedLock(platform::NamedMutex& handle, long long waitMs) {
  switch (handle.Wait(waitMs)) {
    case platform::WaitResult::Signalled:
      return;
    case platform::WaitResult::TimedOut:
      throw E("WaitForSingleObject() timeout");
    case platform::WaitResult::Failed:
      break;
  }
  throw E("WaitForSingleObject() failed");
}

template <class E = std::runtime_error>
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

  // Releases the lock now; raises E("ReleaseMutex() failed") when that fails.
  void Leave() {
    if (!held_) return;
    held_ = false;
    if (!lock_->Release()) throw E("ReleaseMutex() failed");
  }

 private:
  void Enter(long long waitMs) {
    EnterNamedLock<E>(*lock_, waitMs);
    held_ = true;
  }

  platform::NamedMutex own_;
  platform::NamedMutex* lock_;
  bool held_ = false;
};

}  // namespace kovel
