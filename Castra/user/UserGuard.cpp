/*
 * Keeps the turn and the module mutex in two members that may be empty, so letting go is a reset
 * and doing it twice does no harm. Work empties the mutex through a local whose destructor runs
 * after the worker has returned or thrown.
 */
#include "Castra/user/UserGuard.h"

#include <stdexcept>

namespace castra {

TUserGuard::TUserGuard(const TParts& Parts, const std::string& UID, long long TurnWaitMs)
    : FParts(Parts), FUID(UID) {
  if (!FUID.empty()) FTurn = std::make_unique<TNameLocks::Hold>(&FParts.Turns, FUID, TurnWaitMs);
}

TPoolTicket TUserGuard::Work(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                             const std::function<void(TIBPWorkerContext&)>& Body) {
  if (FMutex) throw std::logic_error("USER: a session is never reserved under the module mutex");
  // The mutex the body took goes once the worker has given the session
  // back, whichever way it ended.
  struct TMutexOfWork {
    TUserGuard& Guard;
    ~TMutexOfWork() { Guard.FMutex.reset(); }
  } mutexOfWork{*this};
  return RunIBPWorkerOnce(Pool, Options, Body);
}

void TUserGuard::Lock() {
  if (!FMutex) FMutex.emplace(FParts.Mutex, kUserMutexWaitMs);
}

void TUserGuard::Unlock() {
  if (!FMutex) return;
  try {
    // Leave can throw, which a reset does not; FMutex is emptied either way, so a later Lock takes
    // the mutex afresh.
    FMutex->Leave();
  } catch (...) {
    FMutex.reset();
    throw;
  }
  FMutex.reset();
}

void TUserGuard::Leave() noexcept {
  FMutex.reset();
  FTurn.reset();
}

}  // namespace castra
