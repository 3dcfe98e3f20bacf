// The members of TSessionPool (SessionPool.h). Included by the one source
// file of each pool, which instantiates the template for its sessions.
#pragma once

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "Castra/core/MainLoop.h"
#include "Castra/data/SessionPool.h"
#include "kovel/EventLog.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace session_pool_detail {

inline std::string Idx(int idx) { return std::to_string(idx); }

// The wait for the list mutex and, each round, for a released session.
constexpr long long kListWaitMs = 1000;

}  // namespace session_pool_detail

template <class TOps>
TSessionPool<TOps>::TSessionPool(int SessionCnt, std::string Name, const std::string& ListName, TMainLoop* Loop,
                                 TPoolLog Log)
    : FListMutexHandle(ListName + "ListMutex"),
      FListFreeEventHandle(ListName + "ListFreeEvent"),
      FDBSessionCnt(SessionCnt),
      FName(std::move(Name)),
      FTickets(FName),
      FLate(kLateKept, 0),
      FLog(std::move(Log)),
      FLoop(Loop) {
  if (!FListMutexHandle.IsOpen()) throw EError("could not create mutex, " + ListName + "ListMutex");
  if (!FListFreeEventHandle.IsOpen()) throw EError("could not create event, " + ListName + "ListFreeEvent");
  FTimerLink = std::make_shared<TimerLink>();
  FTimerLink->pool = this;
  if (FLoop != nullptr) {
    std::shared_ptr<TimerLink> link = FTimerLink;
    FTimeOutTimer = FLoop->AddTimer(
        static_cast<int>(TimeOutInterval.count()),
        [link] {
          std::lock_guard<std::mutex> lk(link->lock);
          if (link->pool == nullptr) return;
          try {
            link->pool->CheckTimeOuts();
          } catch (const std::exception& e) {
            link->pool->PoolLog(std::string(TOps::kCheckerName) + ":*EXCEPTION* " + e.what());
          }
        },
        false);
  }
}

template <class TOps>
TSessionPool<TOps>::~TSessionPool() {
  // The checker must never run on a pool that is going: cut its link
  // first (waiting for a tick in progress), then drop the timer, and only
  // then close the connections. The checker uses nothing of the derived
  // pool, so a tick during the derived pool's destruction is harmless.
  {
    std::lock_guard<std::mutex> lk(FTimerLink->lock);
    FTimerLink->pool = nullptr;
  }
  if (FLoop != nullptr && FTimeOutTimer != 0) FLoop->RemoveTimer(FTimeOutTimer);
  for (auto& s : FDBSessionList) {
    TOps::Close(*s);
    s.reset();
  }
  FDBSessionList.clear();
}

template <class TOps>
bool TSessionPool<TOps>::InitPool() {
  for (int n = 1; n <= FDBSessionCnt; ++n) {
    try {
      FDBSessionList.push_back(OpenSession());
    } catch (const std::exception& e) {
      SetLastError(e.what());
      return false;
    }
  }
  if (FLoop != nullptr) {
    FLoop->SetInterval(FTimeOutTimer, static_cast<int>(TimeOutInterval.count()));
    FLoop->SetEnabled(FTimeOutTimer, true);
  }
  return true;
}

template <class TOps>
void TSessionPool<TOps>::SetTimeOutTimerEnabled(bool Enabled) {
  if (FLoop != nullptr) FLoop->SetEnabled(FTimeOutTimer, Enabled);
}

template <class TOps>
typename TSessionPool<TOps>::TItem& TSessionPool<TOps>::Session(int idx) {
  if (idx < 0 || idx >= SessionCount()) throw EError("Invalid index value");
  return *FDBSessionList[static_cast<size_t>(idx)];
}

template <class TOps>
std::string TSessionPool<TOps>::LastErrorMessage() const {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  return FLastErrorMessage;
}

template <class TOps>
void TSessionPool<TOps>::SetLastError(const std::string& Text) {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  FLastErrorMessage = Text;
}

template <class TOps>
void TSessionPool<TOps>::Log(const std::string& Module, const std::string& Text) const {
  if (FLog) {
    FLog(Module, Text);
  } else {
    kovel::EventLog(Text, Module);
  }
}

template <class TOps>
void TSessionPool<TOps>::PoolLog(const std::string& Text) const {
  Log(TOps::kLogModule, Text);
}

template <class TOps>
TPoolSync TSessionPool<TOps>::Sync() {
  using session_pool_detail::kListWaitMs;
  return TPoolSync{FListMutexHandle, FListFreeEventHandle, kListWaitMs, kListWaitMs};
}

template <class TOps>
void TSessionPool<TOps>::SetTransactionTimeOut(std::chrono::seconds TimeOut) {
  using std::chrono::milliseconds;
  TransactionTimeOut = std::max(TimeOut, std::chrono::seconds(1));
  TimeOutInterval = std::clamp(std::chrono::duration_cast<milliseconds>(TransactionTimeOut) / 2, milliseconds(500),
                               milliseconds(20000));
}

template <class TOps>
TPoolTicket TSessionPool<TOps>::Ticket(int idx) {
  return Session(idx).FTicket;
}

template <class TOps>
int TSessionPool<TOps>::FindTicket(TPoolTicket Ticket) const {
  if (Ticket == 0) return -1;  // never given
  for (int i = 0; i < SessionCount(); ++i) {
    const TItem& s = *FDBSessionList[static_cast<size_t>(i)];
    if (s.FDBUsed && s.FTicket == Ticket) return i;
  }
  return -1;
}

template <class TOps>
int TSessionPool<TOps>::SessionOf(TPoolTicket Ticket) {
  kovel::NamedLockGuard lock(FListMutexHandle, session_pool_detail::kListWaitMs);
  const int idx = FindTicket(Ticket);
  lock.Leave();
  return idx;
}

template <class TOps>
int TSessionPool<TOps>::SelectFreeDB() {
  using session_pool_detail::Idx;
  const int idx = SelectFreeItem<EError>(
      Sync(),
      [this] {
        for (int i = 0; i < SessionCount(); ++i) {
          TItem& s = *FDBSessionList[static_cast<size_t>(i)];
          if (s.FDBUsed) continue;
          s.FDBUsed = true;
          s.FAborted = false;
          s.FDelayWaiting = false;
          s.FTicket = FTickets.Next();
          s.FReservedTime = std::chrono::steady_clock::now();
          return i;
        }
        return -1;
      },
      [this] { PoolLog("SelectFreeDB: could not find the free index."); });
  try {
    MakeUsable(idx, "SelectFreeDB");
  } catch (const std::exception& e) {
    SetLastError(e.what());
    PoolLog("SelectFreeDB:*EXCEPTION* IDX = " + Idx(idx) + " " + e.what());
    try {
      ReleaseDB(idx);
    } catch (const std::exception&) {
    }
    throw;
  }
  return idx;
}

template <class TOps>
void TSessionPool<TOps>::MakeUsable(int idx, const char* Caller) {
  TItem& s = Session(idx);
  if (!s.FLost && s.FCheck.exchange(false) && !TOps::Stands(s)) s.FLost = true;
  if (!s.FLost) return;
  ReopenSession(s);
  s.FLost = false;
  PoolLog(std::string(Caller) + ": connection opened again. IDX = " + session_pool_detail::Idx(idx));
}

template <class TOps>
void TSessionPool<TOps>::Reconnect(int idx) {
  MakeUsable(idx, "Reconnect");
}

template <class TOps>
void TSessionPool<TOps>::NoteFailure(int idx, const std::exception& Failure) {
  if (!TOps::ConnectionLost(Failure)) return;
  if (idx < 0 || idx >= SessionCount()) return;
  if (FDBSessionList[static_cast<size_t>(idx)]->FLost.exchange(true)) return;
  PoolLog("NoteFailure: the database server dropped the connection; it is opened again at its next use. IDX = " +
          session_pool_detail::Idx(idx));
  // A restart of the database server drops every connection at once.
  for (int i = 0; i < SessionCount(); ++i) {
    if (i != idx) FDBSessionList[static_cast<size_t>(i)]->FCheck = true;
  }
}

template <class TOps>
void TSessionPool<TOps>::ReleaseDB(int idx) {
  ReleaseItem<EError>(Sync(), [&] { Session(idx).FDBUsed = false; });
}

template <class TOps>
void TSessionPool<TOps>::KeepForDelay(int idx) {
  Session(idx).FDelayWaiting = true;
}

template <class TOps>
void TSessionPool<TOps>::DelayCommit(TPoolTicket Ticket) {
  FinishDelayed(Ticket, true);
}

template <class TOps>
void TSessionPool<TOps>::DelayRollback(TPoolTicket Ticket) {
  FinishDelayed(Ticket, false);
}

template <class TOps>
void TSessionPool<TOps>::FinishDelayed(TPoolTicket Ticket, bool Commit) {
  const std::string name = Commit ? "DelayCommit" : "DelayRollback";
  // The client's number, in every text of a refusal.
  const std::string given = std::to_string(Ticket);
  std::exception_ptr failure;
  // Only a finisher that claimed the session frees it: a session that is
  // free, or that a request holds, may be taken by another at any moment.
  int idx = -1;
  bool release = false;
  try {
    bool waiting = false, late = false;
    {
      kovel::NamedLockGuard lock(FListMutexHandle, session_pool_detail::kListWaitMs);
      // The session whose reservation holds the ticket now: none once the
      // write has ended, whoever holds the session since.
      idx = FindTicket(Ticket);
      if (idx >= 0) {
        // Claimed here, so that two finishers of one write never both act,
        // and the checker leaves it alone from now on.
        waiting = FDBSessionList[static_cast<size_t>(idx)]->FDelayWaiting.exchange(false);
        release = waiting;
      } else {
        late = Ticket != 0 && std::find(FLate.begin(), FLate.end(), Ticket) != FLate.end();
      }
      lock.Leave();
    }
    if (late) {
      PoolLog(name + ": delayed transaction was rolled back after its time-out. IDX = " + given);
      SetLastError("Delayed transaction was rolled back after its time-out. IDX = " + given);
      throw ELateFinish<EError>("Delayed transaction was rolled back after its time-out. IDX = " + given);
    }
    if (idx < 0) {
      PoolLog(name + ": session is not reserved. IDX = " + given);
      SetLastError("Session is not reserved. IDX = " + given);
      throw EError("Session is not reserved. IDX = " + given);
    }
    if (!waiting) {
      // The write's request is still working on its session: finishing its
      // transaction and freeing the session under it would hand one
      // connection to two threads.
      PoolLog(name + ": session is in use by a running request. IDX = " + given);
      SetLastError("Session is in use by a running request. IDX = " + given);
      throw EError("Session is in use by a running request. IDX = " + given);
    }
    TItem& s = Session(idx);
    try {
      if (!TOps::InTransaction(s)) {
        PoolLog(name + ": transaction is aleady closed. IDX = " + given);
        throw EError("Transaction is aleady closed. IDX = " + given);
      }
      if (Commit) {
        try {
          TOps::Commit(s);
        } catch (...) {
          // A refused commit may leave the transaction open; the session's
          // next user must not commit it by accident.
          TOps::ForceRollback(s);
          throw;
        }
      } else {
        TOps::Rollback(s);
      }
    } catch (const std::exception& e) {
      SetLastError(e.what());
      PoolLog(name + ":*EXCEPTION* " + e.what());
      NoteFailure(idx, e);
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (release) {
    try {
      ReleaseDB(idx);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

template <class TOps>
void TSessionPool<TOps>::CheckTimeOuts() {
  using session_pool_detail::Idx;
  const std::string name = TOps::kCheckerName;
  std::vector<TPoolTicket> released;
  kovel::NamedLockGuard lock(FListMutexHandle, session_pool_detail::kListWaitMs);
  auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < SessionCount(); ++i) {
    TItem& s = *FDBSessionList[static_cast<size_t>(i)];
    if (!s.FDBUsed || s.FAborted) continue;
    // Only a transaction left for its client's DelayCommit is forgotten. A
    // request still running uses its connection on its own thread: taking
    // the transaction away there could end in "Success" for work that was
    // rolled back, or in two threads on one connection. A DelayCommit that
    // has claimed the session clears the flag as well.
    if (!s.FDelayWaiting) continue;
    if (!TOps::InTransaction(s)) continue;
    if (now <= s.FReservedTime + TransactionTimeOut) continue;
    // The session's index, and the write's ticket that its client holds
    // (the UsedDB its finish would name).
    const std::string ticket = "IDX = " + std::to_string(s.FTicket);
    const std::string which = "ID = " + Idx(i) + ", " + ticket;
    PoolLog(name + ": found the timeout transaction. " + which);
    s.FAborted = true;
    try {
      TOps::Rollback(s);
      PoolLog(name + ": transaction rollback completed. " + which);
    } catch (const std::exception& e) {
      PoolLog(name + ":*EXCEPTION* " + (TOps::kCheckerFailureNamesSession ? which : ticket) + " " + e.what());
      NoteFailure(i, e);
      // Whatever the server still holds of the transaction goes with the
      // connection, which the next reservation opens again: the session's
      // next user never commits it.
      TOps::ForceRollback(s);
      s.FLost = true;
    }
    // The session goes back to the pool and serves the next request at
    // once: the write's late finish names its ticket, which no session
    // holds any more, and is refused as late while the ticket is kept.
    s.FDelayWaiting = false;
    s.FDBUsed = false;
    FLate[FLateNext] = s.FTicket;
    FLateNext = (FLateNext + 1) % FLate.size();
    released.push_back(s.FTicket);
    PoolLog(name + ": session released. " + which);
  }
  lock.Leave();
  if (released.empty()) return;
  FListFreeEventHandle.Set();
  for (TPoolTicket ticket : released) {
    if (OnTimedOut) OnTimedOut(ticket);
  }
}

}  // namespace castra
