#include "Castra/data/IBPSessionPool.h"

#include <exception>

#include "Castra/core/MainLoop.h"
#include "kovel/EventLog.h"
#include "kovel/NamedLockGuard.h"
#include "platform/firebird/FbError.h"

namespace castra {

namespace {

const char* const kModule = "IBPSessionPool";

std::string Idx(int idx) { return std::to_string(idx); }

using ListLock = kovel::NamedLockGuard<EIBPSessionCtrlError>;

// The wait for the list mutex and, each round, for a released session.
constexpr long long kListWaitMs = 1000;

}  // namespace

// What the timer callback reaches the pool through: cleared (under its
// lock, so never during a tick) before the pool goes.
struct TIBPSessionPool::TimerLink {
  std::mutex lock;
  TIBPSessionPool* pool = nullptr;
};

TIBPSessionItem::TIBPSessionItem(const std::string& /*LibraryName*/)
    : FDBTransaction(FDBSession) {}

TIBPSessionPool::TIBPSessionPool(int SessionCnt, std::string DBPath, std::string Name,
                                 std::string LibraryName, TMainLoop* Loop, TPoolLog Log)
    : FListMutexHandle(Name + "ListMutex"),
      FListFreeEventHandle(Name + "ListFreeEvent"),
      FDBSessionCnt(SessionCnt),
      FDBPath(std::move(DBPath)),
      FName(std::move(Name)),
      FLibraryName(std::move(LibraryName)),
      FLog(std::move(Log)),
      FLoop(Loop) {
  if (!FListMutexHandle.IsOpen()) throw EIBPSessionCtrlError("could not create mutex, " + FName + "ListMutex");
  if (!FListFreeEventHandle.IsOpen()) {
    throw EIBPSessionCtrlError("could not create event, " + FName + "ListFreeEvent");
  }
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
            link->pool->TimeOutChecker();
          } catch (const std::exception& e) {
            link->pool->PoolLog(std::string("TimeOutChecker:*EXCEPTION* ") + e.what());
          }
        },
        false);
  }
}

TIBPSessionPool::~TIBPSessionPool() {
  // The checker must never run on a pool that is going: cut its link
  // first (waiting for a tick in progress), then drop the timer.
  {
    std::lock_guard<std::mutex> lk(FTimerLink->lock);
    FTimerLink->pool = nullptr;
  }
  if (FLoop != nullptr && FTimeOutTimer != 0) FLoop->RemoveTimer(FTimeOutTimer);
  for (auto& s : FDBSessionList) {
    s->FDBTransaction.ForceRollback();
    s->FDBSession.ForceClose();
    s.reset();
  }
  FDBSessionList.clear();
}

bool TIBPSessionPool::InitPool() {
  for (int n = 1; n <= FDBSessionCnt; ++n) {
    try {
      auto item = std::make_unique<TIBPSessionItem>(FLibraryName);
      item->FDBSession.Attach(FDBPath, Login);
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

void TIBPSessionPool::SetTimeOutTimerEnabled(bool Enabled) {
  if (FLoop != nullptr) FLoop->SetEnabled(FTimeOutTimer, Enabled);
}

TIBPSessionItem& TIBPSessionPool::Session(int idx) {
  if (idx < 0 || idx >= SessionCount()) throw EIBPSessionCtrlError("Invalid index value");
  return *FDBSessionList[static_cast<size_t>(idx)];
}

std::string TIBPSessionPool::LastErrorMessage() const {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  return FLastErrorMessage;
}

void TIBPSessionPool::SetLastError(const std::string& Text) {
  std::lock_guard<std::mutex> lk(FLastErrorLock);
  FLastErrorMessage = Text;
}

void TIBPSessionPool::Log(const std::string& Module, const std::string& Text) const {
  if (FLog) {
    FLog(Module, Text);
  } else {
    kovel::EventLog(Text, Module);
  }
}

void TIBPSessionPool::PoolLog(const std::string& Text) const { Log(kModule, Text); }

TPoolSync TIBPSessionPool::Sync() {
  return TPoolSync{FListMutexHandle, FListFreeEventHandle, kListWaitMs, kListWaitMs};
}

int TIBPSessionPool::SelectFreeDB() {
  const int idx = SelectFreeItem<EIBPSessionCtrlError>(
      Sync(),
      [this] {
        for (int i = 0; i < SessionCount(); ++i) {
          TIBPSessionItem& s = *FDBSessionList[static_cast<size_t>(i)];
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

void TIBPSessionPool::MakeUsable(int idx) {
  TIBPSessionItem& s = Session(idx);
  if (!s.FLost && s.FCheck.exchange(false)) {
    try {
      s.FDBSession.Ping();
    } catch (const platform::fb::EFbError& e) {
      if (!e.IsConnectionLost()) throw;
      s.FLost = true;
    }
  }
  if (!s.FLost) return;
  s.FDBTransaction.ForceRollback();
  s.FDBSession.ForceClose();
  s.FDBSession.Attach(FDBPath, Login);
  s.FLost = false;
  PoolLog("SelectFreeDB: connection opened again. IDX = " + Idx(idx));
}

void TIBPSessionPool::NoteFailure(int idx, const std::exception& Failure) {
  auto* db = dynamic_cast<const platform::fb::EFbError*>(&Failure);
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

void TIBPSessionPool::ReleaseDB(int idx) {
  ReleaseItem<EIBPSessionCtrlError>(Sync(), [&] { Session(idx).FDBUsed = false; });
}

void TIBPSessionPool::KeepForDelay(int idx) { Session(idx).FDelayWaiting = true; }

bool TIBPSessionPool::PrepareMode(int idx, bool ReadWrite) {
  const char* name = ReadWrite ? "SetReadWrite" : "SetReadOnly";
  try {
    TIBPSessionItem& s = Session(idx);
    platform::fb::TFbTransaction& tr = s.FDBTransaction;
    if (tr.InTransaction()) {
      PoolLog(std::string(name) + ":*WARNING* previous transaction are commited. IDX = " + Idx(idx));
      tr.Commit();
    }
    tr.ClearParams();
    tr.AddParam("isc_tpb_read_committed");
    if (ReadWrite) {
      tr.AddParam("isc_tpb_no_rec_version");
      tr.AddParam("isc_tpb_nowait");
      tr.AddParam("isc_tpb_write");
    } else {
      tr.AddParam("isc_tpb_rec_version");
      tr.AddParam("isc_tpb_read");
      tr.AddParam("isc_tpb_wait");
    }
    return true;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    PoolLog(std::string(name) + ":*EXCEPTION* " + e.what());
    NoteFailure(idx, e);
    return false;
  }
}

bool TIBPSessionPool::SetReadWrite(int idx) { return PrepareMode(idx, true); }
bool TIBPSessionPool::SetReadOnly(int idx) { return PrepareMode(idx, false); }

void TIBPSessionPool::DelayCommit(int idx) { FinishDelayed(idx, true); }
void TIBPSessionPool::DelayRollback(int idx) { FinishDelayed(idx, false); }

void TIBPSessionPool::FinishDelayed(int idx, bool Commit) {
  const std::string name = Commit ? "DelayCommit" : "DelayRollback";
  std::exception_ptr failure;
  bool release = true;
  try {
    TIBPSessionItem& s = Session(idx);
    bool used, waiting;
    {
      ListLock lock(FListMutexHandle, kListWaitMs);
      used = s.FDBUsed;
      // Claimed here, so that two finishers of one session never both act.
      waiting = used && s.FDelayWaiting.exchange(false);
      lock.Leave();
    }
    if (!used) {
      PoolLog(name + ": session is not reserved. IDX = " + Idx(idx));
      SetLastError("Session is not reserved. IDX = " + Idx(idx));
      throw EIBPSessionCtrlError("Session is not reserved. IDX = " + Idx(idx));
    }
    if (!waiting) {
      // A request is still working on this session: finishing its
      // transaction and freeing the session under it would hand one
      // connection to two threads.
      release = false;
      PoolLog(name + ": session is in use by a running request. IDX = " + Idx(idx));
      SetLastError("Session is in use by a running request. IDX = " + Idx(idx));
      throw EIBPSessionCtrlError("Session is in use by a running request. IDX = " + Idx(idx));
    }
    try {
      platform::fb::TFbTransaction& tr = s.FDBTransaction;
      if (!tr.InTransaction()) {
        PoolLog(name + ": transaction is aleady closed. IDX = " + Idx(idx));
        throw EIBPSessionCtrlError("Transaction is aleady closed. IDX = " + Idx(idx));
      }
      if (Commit) {
        try {
          tr.Commit();
        } catch (...) {
          // A refused commit leaves the transaction open; the session's next
          // user must not commit it by accident.
          tr.ForceRollback();
          throw;
        }
      } else {
        tr.Rollback();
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

void TIBPSessionPool::TimeOutChecker() {
  ListLock lock(FListMutexHandle, kListWaitMs);
  auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < SessionCount(); ++i) {
    TIBPSessionItem& s = *FDBSessionList[static_cast<size_t>(i)];
    if (!s.FDBUsed || s.FAborted) continue;
    // Only a transaction left for its client's DelayCommit is forgotten. A
    // request still running uses its transaction on its own thread: taking
    // it away there could end in "Success" for work that was rolled back.
    // A DelayCommit that has claimed the session clears the flag as well.
    if (!s.FDelayWaiting) continue;
    if (!s.FDBTransaction.InTransaction()) continue;
    if (now <= s.FReservedTime + TransactionTimeOut) continue;
    PoolLog("TimeOutChecker: found the timeout transaction. ID = " + Idx(i));
    s.FAborted = true;
    try {
      s.FDBTransaction.Rollback();
      PoolLog("TimeOutChecker: transaction rollback completed. ID = " + Idx(i));
    } catch (const std::exception& e) {
      PoolLog("TimeOutChecker:*EXCEPTION* ID = " + Idx(i) + " " + e.what());
      NoteFailure(i, e);
    }
  }
  lock.Leave();
}

}  // namespace castra
