// TIBPSessionPool: a fixed number of open connections to one Firebird
// database, lent to the service modules one request at a time: the shared
// session pool (SessionPool.h -- reservation, delayed transactions, the
// time-out check TimeOutChecker, dropped connections) over Firebird
// connections, each with its one transaction.
//
// A worker reserves a session (SelectFreeDB gives its index; Ticket the
// reservation's ticket, the reply's UsedDB), prepares the session's
// transaction for reading or writing (SetReadWrite, SetReadOnly), runs its
// statements and hands the session back (ReleaseDB); IBPWorker.h writes
// these steps once. Connections are opened by InitPool.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "Castra/data/FbStatementCache.h"
#include "Castra/data/SessionPool.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbLogin.h"
#include "platform/firebird/FbTransaction.h"

namespace castra {

class TMainLoop;

// Every failure the pool raises itself. Errors of the database layer pass
// through as platform::fb::EFbError with the server's texts.
class EIBPSessionCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One pooled session: its connection and the connection's only transaction,
// with the pool's marks (SessionPool.h), and the statements its workers
// have prepared on the connection (FbStatementCache.h).
class TIBPSessionItem : public TPooledSession {
 public:
  explicit TIBPSessionItem(const std::string& LibraryName);

  platform::fb::TFbConnection FDBSession;
  platform::fb::TFbTransaction FDBTransaction;  // "MyTransaction"
  TFbStatementCache FStatements;               // cleared when the connection closes
};

// The Firebird session's steps for the shared pool (SessionPool.h).
struct TIBPSessionOps {
  using Item = TIBPSessionItem;
  using Error = EIBPSessionCtrlError;
  static constexpr const char* kLogModule = "IBPSessionPool";
  static constexpr const char* kCheckerName = "TimeOutChecker";
  static constexpr bool kCheckerFailureNamesSession = true;

  static bool InTransaction(Item& s) { return s.FDBTransaction.InTransaction(); }
  static void Start(Item& s) { s.FDBTransaction.Start(); }
  static void Commit(Item& s) {
    if (s.FDBTransaction.InTransaction()) s.FDBTransaction.Commit();
  }
  static void Rollback(Item& s) { s.FDBTransaction.Rollback(); }
  static void ForceRollback(Item& s) noexcept { s.FDBTransaction.ForceRollback(); }
  static void Close(Item& s) noexcept;
  static bool Stands(Item& s);
  static bool ConnectionLost(const std::exception& Failure);
};

extern template class TSessionPool<TIBPSessionOps>;

class TIBPSessionPool : public TSessionPool<TIBPSessionOps> {
 public:
  // Stores the settings and makes the list mutex (Name + "ListMutex"), the
  // free event (Name + "ListFreeEvent") and the (stopped) time-out timer;
  // opens no connection. The timer runs on Loop, the owning module's main
  // loop; without one there is no timer and TimeOutChecker is called by
  // hand. Log receives the pool's log lines. Raises EIBPSessionCtrlError
  // when the mutex or event cannot be made.
  TIBPSessionPool(int SessionCnt, std::string DBPath, std::string Name, std::string LibraryName,
                  TMainLoop* Loop = nullptr, TPoolLog Log = {});

  // Prepare the session's transaction for a writer or a reader: an open
  // transaction is committed first (with a warning), then the parameter
  // list is set. They do not start it. False on failure (logged, text in
  // LastErrorMessage()).
  bool SetReadWrite(int idx);
  bool SetReadOnly(int idx);

  // One pass of the time-out check (SessionPool.h).
  void TimeOutChecker() { CheckTimeOuts(); }

  // Switches the periodic check on or off (a pool whose owner wants no
  // time-out switches it off right after InitPool).
  using TSessionPool::SetTimeOutTimerEnabled;

  // The account the sessions present; set before InitPool.
  platform::fb::TFbLogin Login;

  const std::string& DBPath() const { return FDBPath; }

 protected:
  std::unique_ptr<TIBPSessionItem> OpenSession() override;
  void ReopenSession(TIBPSessionItem& Session) override;

 private:
  bool PrepareMode(int idx, bool ReadWrite);

  std::string FDBPath;
  std::string FLibraryName;
};

}  // namespace castra
