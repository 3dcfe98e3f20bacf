#include "Castra/data/DBExpSessionPool.h"

#include <exception>

#include "Castra/core/MainLoop.h"
#include "kovel/EventLog.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

const char* const kModule = "DBExpSessionPool";

std::string Idx(int idx) { return std::to_string(idx); }

using ListLock = kovel::NamedLockGuard<EDBExpSessionCtrlError>;

// The wait for the list mutex and, each round, for a released session.
constexpr long long kListWaitMs = 1000;

}  // namespace

// What the timer callback reaches the pool through: cleared (under its
// lock, so never during a tick) before the pool goes.
struct TDBExpSessionPool::TimerLink {
  std::mutex lock;
  TDBExpSessionPool* pool = nullptr;
};

TDBExpSessionPool::TDBExpSessionPool(int SessionCnt, TOraConnectSettings Settings, std::string Name,
                                     TMainLoop* Loop, TDBExpPoolLog Log)
    : FListMutexHandle(Name + "DBExpListMutex"),
      FListFreeEventHandle(Name + "DBExpListFreeEvent"),
      FDBSessionCnt(SessionCnt),
      FSettings(std::move(Settings)),
      FName(std::move(Name)),
      FLog(std::move(Log)),
      FLoop(Loop) {
  if (!FListMutexHandle.IsOpen()) {
    throw EDBExpSessionCtrlError("could not create mutex, " + FName + "DBExpListMutex");
  }
  if (!FListFreeEventHandle.IsOpen()) {
    throw EDBExpSessionCtrlError("could not create event, " + FName + "DBExpListFreeEvent");
  }
  // An unknown backend is refused here, before any connection is tried.
  TOraDialect::ForBackend(FSettings.Backend);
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
            link->pool->DBExpTimeOutChecker();
          } catch (const std::exception& e) {
            link->pool->PoolLog(std::string("DBExpTimeOutChecker:*EXCEPTION* ") + e.what());
          }
        },
        false);
  }
}

TDBExpSessionPool::~TDBExpSessionPool() {
  // The checker must never run on a pool that is going: cut its link
  // first (waiting for a tick in progress), then drop the timer, and only
  // then close the connections.
  {
    std::lock_guard<std::mutex> lk(FTimerLink->lock);
    FTimerLink->pool = nullptr;
  }
  if (FLoop != nullptr && FTimeOutTimer != 0) FLoop->RemoveTimer(FTimeOutTimer);
  for (auto& s : FDBSessionList) {
    s->FDBSession.ForceRollback();
    s->FDBSession.Close();
    s.reset();
  }
  FDBSessionList.clear();
}

bool TDBExpSessionPool::InitPool() {
  for (int n = 1; n <= FDBSessionCnt; ++n) {
    try {
      auto item = std::make_unique<TDBExpSessionItem>(FSettings);
      item->FDBSession.Open();
      FDBSessionList.push_back(std::move(item));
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

TDBExpSessionItem& TDBExpSessionPool::Session(int idx) {
  if (idx < 0 || idx >= SessionCount()) throw EDBExpSessionCtrlError("Invalid index value");
  return *FDBSessionList[static_cast<size_t>(idx)];
}

std::string TDBExpSessionPool::LastErrorMessage() const {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  return FLastErrorMessage;
}

void TDBExpSessionPool::SetLastError(const std::string& Text) {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  FLastErrorMessage = Text;
}

void TDBExpSessionPool::Log(const std::string& Module, const std::string& Text) const {
  if (FLog) {
    FLog(Module, Text);
  } else {
    kovel::EventLog(Text, Module);
  }
}

void TDBExpSessionPool::PoolLog(const std::string& Text) const { Log(kModule, Text); }

TPoolSync TDBExpSessionPool::Sync() {
  return TPoolSync{FListMutexHandle, FListFreeEventHandle, kListWaitMs, kListWaitMs};
}

int TDBExpSessionPool::SelectFreeDB() {
  const int idx = SelectFreeItem<EDBExpSessionCtrlError>(
      Sync(),
      [this] {
        for (int i = 0; i < SessionCount(); ++i) {
          TDBExpSessionItem& s = *FDBSessionList[static_cast<size_t>(i)];
          if (s.FDBUsed) continue;
          s.FDBUsed = true;
          s.FAborted = false;
          s.FDelayWaiting = false;
          s.FReservedTime = std::chrono::steady_clock::now();
          return i;
        }
        return -1;
      },
      [this] { PoolLog("SelectFreeDB: could not find the free index."); });
  try {
    MakeUsable(idx);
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

void TDBExpSessionPool::MakeUsable(int idx) {
  TDBExpSessionItem& s = Session(idx);
  if (!s.FLost && s.FCheck.exchange(false) && !s.FDBSession.Ping()) s.FLost = true;
  if (!s.FLost) return;
  s.FDBSession.Close();
  s.FDBSession.Open();
  s.FLost = false;
  PoolLog("SelectFreeDB: connection opened again. IDX = " + Idx(idx));
}

void TDBExpSessionPool::NoteFailure(int idx, const std::exception& Failure) {
  auto* db = dynamic_cast<const EOraDBError*>(&Failure);
  if (db == nullptr || !db->IsConnectionLost()) return;
  if (idx < 0 || idx >= SessionCount()) return;
  if (FDBSessionList[static_cast<size_t>(idx)]->FLost.exchange(true)) return;
  PoolLog("NoteFailure: the database server dropped the connection; it is opened again at its next use. IDX = " +
          Idx(idx));
  // A restart of the database server drops every connection at once.
  for (int i = 0; i < SessionCount(); ++i) {
    if (i != idx) FDBSessionList[static_cast<size_t>(i)]->FCheck = true;
  }
}

void TDBExpSessionPool::ReleaseDB(int idx) {
  ReleaseItem<EDBExpSessionCtrlError>(Sync(), [&] { Session(idx).FDBUsed = false; });
}

void TDBExpSessionPool::KeepForDelay(int idx) { Session(idx).FDelayWaiting = true; }

void TDBExpSessionPool::DelayCommit(int idx) { FinishDelayed(idx, true); }
void TDBExpSessionPool::DelayRollback(int idx) { FinishDelayed(idx, false); }

void TDBExpSessionPool::FinishDelayed(int idx, bool Commit) {
  const std::string name = Commit ? "DelayCommit" : "DelayRollback";
  std::exception_ptr failure;
  bool release = true;
  try {
    TDBExpSessionItem& s = Session(idx);
    bool used, waiting;
    {
      ListLock lock(FListMutexHandle, kListWaitMs);
      used = s.FDBUsed;
      // Claimed here, so that two finishers of one session never both act,
      // and the checker leaves it alone from now on.
      waiting = used && s.FDelayWaiting.exchange(false);
      lock.Leave();
    }
    if (!used) {
      PoolLog(name + ": session is not reserved. IDX = " + Idx(idx));
      SetLastError("Session is not reserved. IDX = " + Idx(idx));
      throw EDBExpSessionCtrlError("Session is not reserved. IDX = " + Idx(idx));
    }
    if (!waiting) {
      // A request is still working on this session: finishing its
      // transaction and freeing the session under it would hand one
      // connection to two threads.
      release = false;
      PoolLog(name + ": session is in use by a running request. IDX = " + Idx(idx));
      SetLastError("Session is in use by a running request. IDX = " + Idx(idx));
      throw EDBExpSessionCtrlError("Session is in use by a running request. IDX = " + Idx(idx));
    }
    try {
      TOraConnection& db = s.FDBSession;
      if (!db.InTransaction()) {
        PoolLog(name + ": transaction is aleady closed. IDX = " + Idx(idx));
        throw EDBExpSessionCtrlError("Transaction is aleady closed. IDX = " + Idx(idx));
      }
      if (Commit) {
        db.Commit();
      } else {
        db.Rollback();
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

void TDBExpSessionPool::DBExpTimeOutChecker() {
  ListLock lock(FListMutexHandle, kListWaitMs);
  auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < SessionCount(); ++i) {
    TDBExpSessionItem& s = *FDBSessionList[static_cast<size_t>(i)];
    if (!s.FDBUsed || s.FAborted) continue;
    // Only a transaction left for its client's DelayCommit is forgotten. A
    // request still running uses its connection on its own thread: taking
    // the transaction away there could end in "Success" for work that was
    // rolled back, or in two threads on one connection.
    if (!s.FDelayWaiting) continue;
    if (!s.FDBSession.InTransaction()) continue;
    if (now <= s.FReservedTime + TransactionTimeOut) continue;
    PoolLog("DBExpTimeOutChecker: found the timeout transaction. ID = " + Idx(i));
    s.FAborted = true;
    try {
      s.FDBSession.Rollback();
      PoolLog("DBExpTimeOutChecker: transaction rollback completed. ID = " + Idx(i));
    } catch (const std::exception& e) {
      PoolLog(std::string("DBExpTimeOutChecker:*EXCEPTION* ") + e.what());
      NoteFailure(i, e);
    }
  }
  lock.Leave();
}

}  // namespace castra
