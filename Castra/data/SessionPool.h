// TSessionPool: what the database session pools (the Firebird pool,
// IBPSessionPool.h, and ORACLE's, DBExpSessionPool.h) share -- a fixed
// number of open connections to one database, lent to the service modules
// one request at a time.
//
// A worker reserves a session (SelectFreeDB gives its index, the lowest
// free one), runs its statements in the session's transaction and hands
// the session back (ReleaseDB). A request marked transaction="delay" keeps
// its session reserved with the transaction open until the client finishes
// it with DelayCommit or DelayRollback naming the reservation's ticket. A
// timer on the server's main loop rolls back delayed transactions left
// open too long (a client that died between its write and its commit) and
// gives their sessions back to the pool, so forgotten writes never keep
// the pool; it is cut off before anything else of the pool is released, so
// it never runs on a pool that is going.
//
// Each reservation gets a ticket (PoolTickets.h), a number that no other
// reservation of the pool gets in the server's life nor got in the runs
// before (PoolTickets.h says how far that holds), and the request's reply
// carries it as UsedDB. DelayCommit and DelayRollback name the
// delayed write by that ticket, and the pool finds the session from it:
// the one session whose reservation holds that ticket now. A finish whose
// write has ended -- finished already (a retry after a lost or late
// reply), rolled back by the time-out check, or gone with a restart -- is
// refused and touches nothing, even when another client's delayed write
// holds the same session by then ("Session is not reserved. IDX = n", or
// "Delayed transaction was rolled back after its time-out. IDX = n" for
// one of the last kLateKept writes the check rolled back; n is the number
// the client gave). So a session the check has rolled back serves the
// next request at once, delayed or not.
//
// The list mutex (named after the pool, waited at most 1000 ms) orders
// every change of the reservation flags; a reserved session's connection
// and transaction belong to the one thread holding it, so they are used
// without that lock. A connection the database server dropped (a restart,
// an administrator ending it, a broken network, a long idle time) is
// opened again. A worker finds the drop when it starts its transaction,
// before anything has run on the connection: it opens the connection
// again and starts once more, so its request goes on (PoolWorker.h). A
// failure met later -- in the middle of the statements or at the commit,
// when something may have been committed -- fails its request, and the
// connection is opened again at the session's next reservation. Once one
// session met a drop, every other session asks the server at its next
// reservation whether its own connection still stands.
//
// A pool is a class derived from TSessionPool<TOps>, where TOps names the
// pool's session type (Item, derived from TPooledSession), the failure it
// raises itself (Error), its log names and the session's transaction steps
// as static functions:
//
//   kLogModule        the module the pool's own lines are logged under
//   kCheckerName      the time-out check's name in its log lines
//   kCheckerFailureNamesSession  whether the check's failure line names
//                     the session ("ID = 3 ")
//   InTransaction(s)  whether the session's transaction is open
//   Start(s)          starts it
//   Commit(s)         commits it when open; raises on refusal
//   Rollback(s)       rolls it back; raises on failure
//   ForceRollback(s)  rolls back an open one, never raises
//   Close(s)          rolls back and closes the connection, never raises
//   Stands(s)         asks the server whether the connection still stands
//                     (false: it was dropped; other failures raise)
//   ConnectionLost(e) whether a failure says the connection was dropped
//
// The derived pool opens sessions (OpenSession) and opens a dropped one
// again (ReopenSession) with its own settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/core/FreeItemWait.h"
#include "Castra/data/PoolTickets.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TMainLoop;
class TModuleHost;

// Where a pool's log lines go: the module they are logged under and the
// line. The owning module hands one in; without one, lines go to the
// process log front.
using TPoolLog = std::function<void(const std::string& Module, const std::string& Text)>;

// The main loop a module's pool runs its time-out check on, and the log
// its lines go to: the module's host's. A module started on its own (no
// host) has neither: null and an empty log.
TMainLoop* PoolLoopOf(TModuleHost* Host);
TPoolLog PoolLogOf(TModuleHost* Host);

// The refusal of a late DelayCommit or DelayRollback: the time-out check
// rolled the delayed transaction back. TBase is the pool's own failure.
template <class TBase>
class ELateFinish : public TBase {
 public:
  using TBase::TBase;
};

// The pool's marks on one session.
struct TPooledSession {
  // Guarded by the pool's list mutex.
  bool FDBUsed = false;                                 // reserved
  std::chrono::steady_clock::time_point FReservedTime;  // last reservation
  TPoolTicket FTicket = 0;                              // the last reservation's ticket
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

template <class TOps>
class TSessionPool {
 public:
  using TItem = typename TOps::Item;
  using EError = typename TOps::Error;

  // Stops the timer first, then closes every connection.
  virtual ~TSessionPool();

  TSessionPool(const TSessionPool&) = delete;
  TSessionPool& operator=(const TSessionPool&) = delete;

  // Opens the sessions in order. False at the first failure, with its text
  // in LastErrorMessage() (sessions opened so far stay open). On success
  // starts the time-out timer.
  bool InitPool();

  // Reserves the lowest free session, gives the reservation the next
  // ticket (Ticket) and returns the session's index. Waits in one-second
  // rounds while every session is taken; raises EError
  // "WaitForSingleObject() timeout" when none was released for a whole
  // second. A session whose connection was dropped is opened again first;
  // when that fails, the session is freed and the database's reason raised.
  int SelectFreeDB();
  // Frees session idx and wakes the waiting reservations; "Invalid index
  // value" for an index outside the pool.
  void ReleaseDB(int idx);

  // Finish the delayed transaction of the reservation whose ticket is
  // Ticket (the client's UsedDB) and free its session. Raise, touching
  // nothing, when no session holds that reservation now ("Session is not
  // reserved. IDX = <Ticket>"; "Delayed transaction was rolled back after
  // its time-out. IDX = <Ticket>" for one of the last kLateKept writes the
  // check rolled back) or its request still runs ("Session is in use by a
  // running request. IDX = <Ticket>"); raise with the reason of a finish
  // that fails ("Transaction is aleady closed. IDX = <Ticket>", the
  // database's refusal), the session freed. A refused commit leaves
  // nothing open for the session's next user to commit by accident.
  void DelayCommit(TPoolTicket Ticket);
  void DelayRollback(TPoolTicket Ticket);

  // How many of the tickets of writes the time-out check rolled back are
  // kept for the refusal of their late finish.
  static constexpr std::size_t kLateKept = 4096;

  // The check's period and the age at which a reservation counts as
  // forgotten; set before InitPool.
  std::chrono::milliseconds TimeOutInterval{20000};
  std::chrono::milliseconds TransactionTimeOut{std::chrono::minutes(10)};
  // Sets the age (at least a second) and a period that finds a forgotten
  // transaction within half of it, at most every 20 s.
  void SetTransactionTimeOut(std::chrono::seconds TimeOut);
  // Called by the time-out check on the main loop for each delayed
  // transaction it rolled back, once the session is back in the pool
  // (another request may hold it already), with the ticket of the
  // reservation that was rolled back. The owner undoes what it keeps
  // besides the database for that write. Set before InitPool.
  std::function<void(TPoolTicket Ticket)> OnTimedOut;

  // The ticket of the reservation that holds session idx; read by its
  // holder.
  TPoolTicket Ticket(int idx);
  // The index of the session whose reservation holds Ticket now; -1 when
  // none does.
  int SessionOf(TPoolTicket Ticket);

  int SessionCount() const { return static_cast<int>(FDBSessionList.size()); }
  // The session at idx; raises EError "Invalid index value".
  TItem& Session(int idx);
  const std::string& Name() const { return FName; }
  std::string LastErrorMessage() const;
  // The worker on session idx finished in delay mode: the session now
  // waits for its client's DelayCommit or DelayRollback.
  void KeepForDelay(int idx);
  // Looks at a failure met on session idx: a connection the database
  // server dropped is marked to be opened again, and every other session
  // to be checked, at their next reservation.
  void NoteFailure(int idx, const std::exception& Failure);
  // Opens the dropped connection of session idx (reserved by the caller)
  // again now, when NoteFailure marked it so. Raises the database's reason
  // when that fails; the session stays marked.
  void Reconnect(int idx);

  // One log line under Module through the owner's log.
  void Log(const std::string& Module, const std::string& Text) const;

 protected:
  // Makes the list mutex (ListName + "ListMutex"), the free event
  // (ListName + "ListFreeEvent") and the stopped time-out timer on Loop
  // (without a loop there is no timer: the check is called by hand). Opens
  // no connection. Raises EError "could not create mutex, <name>" or
  // "could not create event, <name>".
  TSessionPool(int SessionCnt, std::string Name, const std::string& ListName, TMainLoop* Loop, TPoolLog Log);

  // A new session with its connection open; raises the database's reason.
  virtual std::unique_ptr<TItem> OpenSession() = 0;
  // Opens the dropped connection of Session again.
  virtual void ReopenSession(TItem& Session) = 0;

  // One pass of the time-out check: rolls back the open transaction of
  // every session reserved longer than TransactionTimeOut whose request
  // finished and left it for its client, marks it aborted and gives it
  // back to the pool, keeping the reservation's ticket for the refusal of
  // a late finish; then calls OnTimedOut. A session whose request still
  // runs is left alone.
  void CheckTimeOuts();
  // Switches the periodic check on or off.
  void SetTimeOutTimerEnabled(bool Enabled);

  void SetLastError(const std::string& Text);
  // One line under the pool's own module.
  void PoolLog(const std::string& Text) const;

 private:
  void FinishDelayed(TPoolTicket Ticket, bool Commit);
  // The session whose reservation holds Ticket; -1 when none. Under the
  // list mutex.
  int FindTicket(TPoolTicket Ticket) const;
  void MakeUsable(int idx, const char* Caller);
  TPoolSync Sync();

  // What the timer callback reaches the pool through: cleared (under its
  // lock, so never during a tick) before the pool goes.
  struct TimerLink {
    std::mutex lock;
    TSessionPool* pool = nullptr;
  };

  platform::NamedMutex FListMutexHandle;
  platform::NamedEvent FListFreeEventHandle;
  int FDBSessionCnt;
  std::string FName;
  TPoolTickets FTickets;  // guarded by the list mutex
  // The tickets of the last kLateKept writes the check rolled back, the
  // oldest overwritten first; guarded by the list mutex.
  std::vector<TPoolTicket> FLate;
  std::size_t FLateNext = 0;
  mutable std::mutex FLastErrorLock;
  std::string FLastErrorMessage;
  std::vector<std::unique_ptr<TItem>> FDBSessionList;

  TPoolLog FLog;
  TMainLoop* FLoop = nullptr;
  int FTimeOutTimer = 0;
  std::shared_ptr<TimerLink> FTimerLink;
};

}  // namespace castra
