// TDBExpSessionPool: a fixed number of open connections to ORACLE's
// database, lent to the ORACLE service one request at a time: the shared
// session pool (SessionPool.h -- reservation, delayed transactions, the
// time-out check DBExpTimeOutChecker, dropped connections) over SOCI
// connections (OraConnection.h) whose backend the configuration names.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "Castra/oracle/OraConnection.h"
#include "Castra/data/SessionPool.h"

namespace castra {

class TMainLoop;

// Every failure the pool raises itself. Errors of the database layer pass
// through as EOraDBError with the database's texts.
class EDBExpSessionCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the pool's log lines go (SessionPool.h).
using TDBExpPoolLog = TPoolLog;

// One pooled session: its connection (which carries the session's one
// transaction) and the pool's marks (SessionPool.h).
class TDBExpSessionItem : public TPooledSession {
 public:
  explicit TDBExpSessionItem(const TOraConnectSettings& Settings) : FDBSession(Settings) {}

  TOraConnection FDBSession;
};

// The SOCI session's steps for the shared pool (SessionPool.h).
struct TDBExpSessionOps {
  using Item = TDBExpSessionItem;
  using Error = EDBExpSessionCtrlError;
  static constexpr const char* kLogModule = "DBExpSessionPool";
  static constexpr const char* kCheckerName = "DBExpTimeOutChecker";
  static constexpr bool kCheckerFailureNamesSession = false;

  static bool InTransaction(Item& s) { return s.FDBSession.InTransaction(); }
  static void Start(Item& s) { s.FDBSession.StartTransaction(); }
  static void Commit(Item& s) { s.FDBSession.Commit(); }
  static void Rollback(Item& s) { s.FDBSession.Rollback(); }
  static void ForceRollback(Item& s) noexcept { s.FDBSession.ForceRollback(); }
  static void Close(Item& s) noexcept {
    s.FDBSession.ForceRollback();
    s.FDBSession.Close();
  }
  static bool Stands(Item& s) { return s.FDBSession.Ping(); }
  static bool ConnectionLost(const std::exception& Failure) {
    auto* db = dynamic_cast<const EOraDBError*>(&Failure);
    return db != nullptr && db->IsConnectionLost();
  }
};

extern template class TSessionPool<TDBExpSessionOps>;

class TDBExpSessionPool : public TSessionPool<TDBExpSessionOps> {
 public:
  // Stores the settings and makes the list mutex (Name + "DBExpListMutex"),
  // the free event (Name + "DBExpListFreeEvent") and the stopped time-out
  // timer on Loop (without a loop there is no timer: DBExpTimeOutChecker is
  // called by hand). Opens no connection. Raises EDBExpSessionCtrlError
  // "could not create mutex, <name>" or "could not create event, <name>",
  // and std::invalid_argument for a backend this build does not have.
  TDBExpSessionPool(int SessionCnt, TOraConnectSettings Settings, std::string Name, TMainLoop* Loop = nullptr,
                    TDBExpPoolLog Log = {});

  // One pass of the time-out check (SessionPool.h).
  void DBExpTimeOutChecker() { CheckTimeOuts(); }

  // The name connection n (from 1) carries.
  std::string ConnectionName(int n) const { return Name() + "DBExp" + std::to_string(n); }

 protected:
  std::unique_ptr<TDBExpSessionItem> OpenSession() override;
  void ReopenSession(TDBExpSessionItem& Session) override;

 private:
  TOraConnectSettings FSettings;
};

}  // namespace castra
