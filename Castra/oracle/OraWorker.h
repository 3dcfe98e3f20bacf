// The worker of ORACLE's session pool: the shared worker protocol
// (PoolWorker.h); a request in delay mode may log that first.
//
//   TPoolTicket used = RunOraWorker(pool, {"TestCount", "ORACLE"}, [&](TOraWorkerContext& w) {
//     auto q = w.Query();
//     q->Prepare({"select cnt1 from counter"});
//     q->Execute();
//     ...
//   });
//
// On failure the worker logs "<Name>:*EXCEPTION* <message>", rolls the
// transaction back (unless the time-out checker did so already) and logs
// "<Name>: transaction rollback completed.", releases the session, also in
// delay mode, and raises the failure on. A failure that says the database
// server dropped the connection has the pool open it again at the
// session's next reservation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/data/StoreQuery.h"

namespace castra {

struct TOraWorkerOptions {
  std::string Name;           // worker name, the prefix of its log lines
  std::string Module;         // the owner's log module ("ORACLE")
  bool Delay = false;         // transaction="delay"
  // In delay mode, logged first as "<DelayName>: DelayTransaction mode is
  // specified." (empty: not logged).
  std::string DelayName;
  bool LogException = true;   // "<Name>:*EXCEPTION* <message>"
  bool LogRollback = true;    // "<Name>: transaction rollback completed."
};

// What the worker's body works with: the reserved session and its index.
class TOraWorkerContext {
 public:
  TOraWorkerContext(TDBExpSessionItem& Session, int Index) : FSession(Session), FIndex(Index) {}
  int Index() const { return FIndex; }
  TDBExpSessionItem& Session() { return FSession; }
  // A new statement in the session's transaction.
  std::unique_ptr<TStoreQuery> Query() { return FSession.FDBSession.Query(); }

 private:
  TDBExpSessionItem& FSession;
  int FIndex;
};

// Runs Body by the worker protocol and returns the reservation's ticket
// (the reply's UsedDB; SessionPool.h).
TPoolTicket RunOraWorker(TDBExpSessionPool& Pool, const TOraWorkerOptions& Options,
                         const std::function<void(TOraWorkerContext&)>& Body);

// The stores' statements (StoreQuery.h) on the reserved session of an
// ORACLE worker, under ORACLE's rules.
class TOraStoreSession : public TStoreSession {
 public:
  explicit TOraStoreSession(TOraWorkerContext& Worker) : FWorker(Worker) {}
  std::unique_ptr<TStoreQuery> Query() override { return FWorker.Query(); }
  const TStoreRules& Rules() const override { return kOracleStoreRules; }

 private:
  TOraWorkerContext& FWorker;
};

}  // namespace castra
