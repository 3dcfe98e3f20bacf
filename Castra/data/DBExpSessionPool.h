// TDBExpSessionPool: a fixed number of open connections to ORACLE's
// database, lent to the ORACLE service one request at a time. The Oracle
// twin of the Firebird pool (IBPSessionPool.h), over SOCI connections
// (OraConnection.h) whose backend the configuration names.
//
// A worker reserves a session (SelectFreeDB gives its index, the lowest
// free one), runs its statements in the connection's transaction and hands
// the session back (ReleaseDB). A request marked transaction="delay" keeps
// its session reserved with the transaction open until the client finishes
// it with DelayCommit or DelayRollback naming the index. A timer on the
// server's main loop rolls back delayed transactions left open too long
// (DBExpTimeOutChecker); it is stopped before anything else of the pool is
// released, so it never runs on a pool that is going.
//
// The list mutex (named after the pool, waited at most 1000 ms) orders
// every change of the reservation flags; a reserved session's connection
// belongs to the one thread holding it. A connection the database server
// dropped is opened again at its session's next reservation: the request
// that met the drop fails, the next one works; once one session met a
// drop, every other session asks the server at its next reservation
// whether its own connection still stands.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/FreeItemWait.h"
#include "Castra/data/OraConnection.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TMainLoop;

// Every failure the pool raises itself. Errors of the database layer pass
// through as EOraDBError with the database's texts.
class EDBExpSessionCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the pool's log lines go: the module they are logged under and the
// line. Without one, lines go to the process log front.
using TDBExpPoolLog = std::function<void(const std::string& Module, const std::string& Text)>;

// One pooled session: its connection (which carries the session's one
// transaction) and the pool's marks.
class TDBExpSessionItem {
 public:
  explicit TDBExpSessionItem(const TOraConnectSettings& Settings) : FDBSession(Settings) {}

  TOraConnection FDBSession;

  // Guarded by the pool's list mutex.
  bool FDBUsed = false;                                 // reserved
  std::chrono::steady_clock::time_point FReservedTime;  // last reservation
  // Set by the time-out checker after it rolled this session back; cleared
  // at each reservation. Read by the worker holding the session.
  std::atomic<bool> FAborted{false};
  // A worker finished in delay mode and left the transaction open for its
  // client's DelayCommit or DelayRollback; cleared at reservation.
  std::atomic<bool> FDelayWaiting{false};
  // The database server dropped the connection: the next reservation
  // opens it again.
  std::atomic<bool> FLost{false};
  // Another session's connection was dropped: the next reservation asks
  // the server whether this one still stands.
  std::atomic<bool> FCheck{false};
};

class TDBExpSessionPool {
 public:
  // Stores the settings and makes the list mutex (Name + "DBExpListMutex"),
  // the free event (Name + "DBExpListFreeEvent") and the stopped time-out
  // timer on Loop (without a loop there is no timer: DBExpTimeOutChecker is
  // called by hand). Opens no connection. Raises EDBExpSessionCtrlError
  // "could not create mutex, <name>" or "could not create event, <name>",
  // and std::invalid_argument for a backend this build does not have.
  TDBExpSessionPool(int SessionCnt, TOraConnectSettings Settings, std::string Name, TMainLoop* Loop = nullptr,
                    TDBExpPoolLog Log = {});
  // Stops the timer first, then closes every connection.
  ~TDBExpSessionPool();

  TDBExpSessionPool(const TDBExpSessionPool&) = delete;
  TDBExpSessionPool& operator=(const TDBExpSessionPool&) = delete;

  // Opens the sessions in order (connection n named Name + "DBExp" + n).
  // False at the first failure, with the driver's text in
  // LastErrorMessage() (sessions opened so far stay open). On success
  // starts the time-out timer.
  bool InitPool();

  // Reserves the lowest free session and returns its index. Waits in
  // one-second rounds while every session is taken; raises
  // EDBExpSessionCtrlError "WaitForSingleObject() timeout" when none was
  // released for a whole second. A session whose connection was dropped is
  // opened again first; when that fails, the session is freed and the
  // database's reason raised.
  int SelectFreeDB();
  // Frees session idx and wakes the waiting reservations; "Invalid index
  // value" for an index outside the pool.
  void ReleaseDB(int idx);

  // Finish a delayed transaction and free the session. Raise with the
  // reason ("Session is not reserved. IDX = 3", "Transaction is aleady
  // closed. IDX = 3", "Invalid index value", the database's refusal); the
  // session is free afterwards except when the index is invalid or a
  // request still works on the session.
  void DelayCommit(int idx);
  void DelayRollback(int idx);

  // One pass of the time-out check: rolls back the open transaction of
  // every session reserved longer than TransactionTimeOut whose request
  // finished and left it for its client, marks it aborted and leaves it
  // reserved.
  void DBExpTimeOutChecker();

  // The check's period and the age at which a reservation counts as
  // forgotten; set before InitPool.
  std::chrono::milliseconds TimeOutInterval{20000};
  std::chrono::milliseconds TransactionTimeOut{std::chrono::minutes(10)};

  int SessionCount() const { return static_cast<int>(FDBSessionList.size()); }
  // The session at idx; raises EDBExpSessionCtrlError "Invalid index value".
  TDBExpSessionItem& Session(int idx);
  const std::string& Name() const { return FName; }
  // The name connection n (from 1) carries.
  std::string ConnectionName(int n) const { return FName + "DBExp" + std::to_string(n); }
  std::string LastErrorMessage() const;
  // The worker on session idx finished in delay mode: the session now
  // waits for its client's DelayCommit or DelayRollback.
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
  void PoolLog(const std::string& Text) const;
  void MakeUsable(int idx);
  TPoolSync Sync();

  struct TimerLink;

  platform::NamedMutex FListMutexHandle;
  platform::NamedEvent FListFreeEventHandle;
  int FDBSessionCnt;
  TOraConnectSettings FSettings;
  std::string FName;
  mutable std::mutex FLastErrorLock;
  std::string FLastErrorMessage;
  std::vector<std::unique_ptr<TDBExpSessionItem>> FDBSessionList;

  TDBExpPoolLog FLog;
  TMainLoop* FLoop = nullptr;
  int FTimeOutTimer = 0;
  std::shared_ptr<TimerLink> FTimerLink;
};

}  // namespace castra
