// TUserGuard: what keeps one user's record to one request at a time, in
// the one order every request takes it -- the user's turn, then a pooled
// session, then the module mutex -- and lets go in the reverse order.
//
//   TUserGuard guard(parts, uid, kUserTurnWaitMs);      // the turn
//   TPoolTicket used = guard.Work(pool, options, [&](TIBPWorkerContext& w) {
//     ...statements...                                   // the session
//     guard.Lock();                                      // the mutex
//     ...file step, commit...
//   });                                                  // all but the turn let go
//
// The turn (one lock per user UID) orders everything that reads or writes
// one user's record: its row and its files are one pair for as long as it
// is held. It is recursive, as a request may run another on its own thread
// (a login's GetUser). A guard of the empty UID holds no turn: a request
// that concerns no one user (the change journal) takes only the mutex.
//
// Work runs one attempt of the worker protocol: a session is reserved only
// while no module mutex is held, and the mutex its body took is let go
// once the session is back in the pool (after the commit, or the rollback
// of a failure). A write that meets another transaction's change of its
// record raises EWriteConflict at once; the caller tries again with a new
// guard (TUserServiceMod::Guarded), so that nothing is held while it
// pauses and every other request of the user goes on meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Castra/data/IBPWorker.h"
#include "Castra/data/NameLocks.h"
#include "kovel/NamedLockGuard.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// How long a request waits for its user's turn. A turn is held for one
// attempt of one request, never through the pauses between attempts; the
// logins of a roomful of terminals that share one account wait the
// longest.
inline constexpr long long kUserTurnWaitMs = 5000;
// The module mutex's wait.
inline constexpr long long kUserMutexWaitMs = 1000;

class TUserGuard {
 public:
  // What a module lends its guards: the users' turns and its mutex.
  struct TParts {
    TNameLocks& Turns;
    platform::NamedMutex& Mutex;
  };

  // Takes UID's turn within TurnWaitMs ("" takes none); raises
  // kovel::ENamedLockError "WaitForSingleObject() timeout".
  TUserGuard(const TParts& Parts, const std::string& UID, long long TurnWaitMs);
  ~TUserGuard() { Leave(); }
  TUserGuard(const TUserGuard&) = delete;
  TUserGuard& operator=(const TUserGuard&) = delete;

  const std::string& UID() const { return FUID; }

  // One attempt of the worker protocol on a session of Pool (see above);
  // returns the reservation's ticket. Raises std::logic_error when the
  // module mutex is held already.
  TPoolTicket Work(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                   const std::function<void(TIBPWorkerContext&)>& Body);
  // Takes the module mutex (kUserMutexWaitMs; "WaitForSingleObject()
  // timeout"); held until Unlock, the end of the Work whose body took it,
  // or the guard's end. Taken again while held, it is held once.
  void Lock();
  // Lets the mutex go now; raises "ReleaseMutex() failed".
  void Unlock();
  // Lets go of everything held, the mutex first.
  void Leave() noexcept;

 private:
  TParts FParts;
  std::string FUID;
  std::unique_ptr<TNameLocks::Hold> FTurn;
  std::optional<kovel::NamedLockGuard> FMutex;
};

}  // namespace castra
