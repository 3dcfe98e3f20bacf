// TIBPSessionPool: a fixed number of open connections to one Firebird
// database, lent to the service modules one request at a time.
//
// A worker reserves a session (SelectFreeDB gives its index), prepares the
// session's one transaction for reading or writing, runs its statements and
// hands the session back (ReleaseDB). A request marked transaction="delay"
// keeps its session reserved with the transaction open until the client
// finishes it with DelayCommit or DelayRollback naming the index. A timer on
// the server's main loop rolls back delayed transactions left open too long
// (TimeOutChecker).
//
// The list mutex (named after the pool, waited at most 1000 ms) orders every
// change of the reservation flags; a reserved session's connection and
// transaction belong to the one thread holding it, so they are used without
// that lock. Connections are opened by InitPool. A connection the database
// server dropped (a restart, an administrator ending it, a broken network)
// is opened again at its session's next reservation: the request that met
// the drop fails, the next one works. Once one session met a drop, every
// other session asks the server at its next reservation whether its own
// connection still stands, so a restart costs the requests in flight and
// no more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/FreeItemWait.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbLogin.h"
#include "platform/firebird/FbTransaction.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TMainLoop;

// Every failure the pool raises itself. Errors of the database layer pass
// through as platform::fb::EFbError with the server's texts.
class EIBPSessionCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the pool's log lines go: the module they are logged under and the
// line. The owning module hands one in; without one, lines go to the
// process log front.
using TPoolLog = std::function<void(const std::string& Module, const std::string& Text)>;

// One pooled session: its connection and the connection's only transaction.
class TIBPSessionItem {
 public:
  explicit TIBPSessionItem(const std::string& LibraryName);

  platform::fb::TFbConnection FDBSession;
  platform::fb::TFbTransaction FDBTransaction;  // "MyTransaction"

  // Guarded by the pool's list mutex.
  bool FDBUsed = false;                                // reserved
  std::chrono::steady_clock::time_point FReservedTime;  // last reservation
  // Set by the time-out checker after it rolled this session back; cleared
  // at each reservation. Read by the worker holding the session.
  std::atomic<bool> FAborted{false};
  // Set when a worker finished in delay mode and left the transaction open
  // for its client's DelayCommit or DelayRollback; cleared at reservation.
  std::atomic<bool> FDelayWaiting{false};
  // The database server dropped the connection: the next reservation
  // opens it again.
  std::atomic<bool> FLost{false};
  // Another session's connection was dropped: the next reservation asks
  // the server whether this one still stands.
  std::atomic<bool> FCheck{false};
};

class TIBPSessionPool {
 public:
  // Stores the settings and makes the list mutex, the free event and the
  // (stopped) time-out timer; opens no connection. The timer runs on Loop,
  // the owning module's main loop; without one there is no timer and
  // TimeOutChecker is called by hand. Log receives the pool's log lines.
  // Raises EIBPSessionCtrlError when the mutex or event cannot be made.
  TIBPSessionPool(int SessionCnt, std::string DBPath, std::string Name, std::string LibraryName,
                  TMainLoop* Loop = nullptr, TPoolLog Log = {});
  // Stops the timer first, then closes every connection.
  ~TIBPSessionPool();

  TIBPSessionPool(const TIBPSessionPool&) = delete;
  TIBPSessionPool& operator=(const TIBPSessionPool&) = delete;

  // Opens the sessions in order. False at the first failure, with its text
  // in LastErrorMessage() (sessions opened so far stay). On success starts
  // the time-out timer.
  bool InitPool();

  // Reserves the lowest free session and returns its index. Waits (in
  // one-second rounds) while every session is taken; raises
  // EIBPSessionCtrlError "WaitForSingleObject() timeout" when none was
  // released for a whole second. A session whose connection was dropped is
  // opened again first; when that fails, the session is freed and the
  // database's reason raised.
  int SelectFreeDB();
  // Frees session idx and wakes the waiting reservations.
  void ReleaseDB(int idx);

  // Prepare the session's transaction for a writer or a reader: an open
  // transaction is committed first (with a warning), then the parameter
  // list is set. They do not start it. False on failure (logged, text in
  // LastErrorMessage()).
  bool SetReadWrite(int idx);
  bool SetReadOnly(int idx);

  // Finish a delayed transaction and free the session. Raise with the
  // reason ("Session is not reserved. IDX = 3", "Transaction is aleady
  // closed. IDX = 3", "Invalid index value"); the session is free
  // afterwards except when the index is invalid or a worker still runs on
  // the session.
  void DelayCommit(int idx);
  void DelayRollback(int idx);

  // One pass of the time-out check: rolls back the open transaction of
  // every session reserved longer than TransactionTimeOut whose request has
  // finished and left it for its client, marks it aborted and leaves it
  // reserved. A session whose request still runs is left alone.
  void TimeOutChecker();

  // Switches the periodic check on or off (a pool whose owner wants no
  // time-out switches it off right after InitPool).
  void SetTimeOutTimerEnabled(bool Enabled);
  // The check's period and the age at which a reservation counts as
  // forgotten; set before InitPool.
  std::chrono::milliseconds TimeOutInterval{20000};
  std::chrono::milliseconds TransactionTimeOut{std::chrono::minutes(10)};

  // The account the sessions present; set before InitPool.
  platform::fb::TFbLogin Login;

  int SessionCount() const { return static_cast<int>(FDBSessionList.size()); }
  // The session at idx; raises EIBPSessionCtrlError "Invalid index value".
  TIBPSessionItem& Session(int idx);
  const std::string& Name() const { return FName; }
  const std::string& DBPath() const { return FDBPath; }
  std::string LastErrorMessage() const;
  // Marks the worker on session idx finished in delay mode: the session
  // now waits for its client's DelayCommit or DelayRollback.
  void KeepForDelay(int idx);
  // Looks at a failure met on session idx: a connection the database
  // server dropped is marked to be opened again, and every other session
  // to be checked, at their next reservation.
  void NoteFailure(int idx, const std::exception& Failure);

  // One log line under Module through the owner's log.
  void Log(const std::string& Module, const std::string& Text) const;

 private:
  void FinishDelayed(int idx, bool Commit);
  void SetLastError(const std::string& Text);
  bool PrepareMode(int idx, bool ReadWrite);
  void PoolLog(const std::string& Text) const;
  void MakeUsable(int idx);
  TPoolSync Sync();

  struct TimerLink;

  platform::NamedMutex FListMutexHandle;
  platform::NamedEvent FListFreeEventHandle;
  int FDBSessionCnt;
  std::string FDBPath;
  std::string FName;
  std::string FLibraryName;
  mutable std::mutex FLastErrorLock;
  std::string FLastErrorMessage;
  std::vector<std::unique_ptr<TIBPSessionItem>> FDBSessionList;

  TPoolLog FLog;
  TMainLoop* FLoop = nullptr;
  int FTimeOutTimer = 0;
  std::shared_ptr<TimerLink> FTimerLink;
};

}  // namespace castra
