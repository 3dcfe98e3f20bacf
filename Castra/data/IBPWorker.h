// The worker of the Firebird pool: the shared worker protocol (PoolWorker.h)
// with the pool's own first step -- the session's transaction is prepared
// for writing or reading (SetReadWrite, SetReadOnly) before it starts.
//
//   int idx = RunIBPWorker(pool, {"IncCnt", "COUNTER", true}, [&](TIBPWorkerContext& w) {
//     auto q = w.Statement();
//     q->Prepare("update counter set cnt1 = cnt1 + 1");
//     q->Execute();
//   });
//
// On failure the transaction is rolled back (unless the time-out checker did
// so already), the session is released, also in delay mode, and the
// exception goes on to the caller. A failure of the database other than a
// refused lock also drops the statements the session keeps, so that none
// that no longer fits the database is used again. A failure that says the database server
// dropped the connection has the pool open it again at the session's next
// reservation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Castra/data/IBPSessionPool.h"
#include "platform/firebird/FbStatement.h"

namespace castra {

struct TIBPWorkerOptions {
  std::string Name;           // worker name, the prefix of its log lines
  std::string Module;         // the owner's log module ("COUNTER"), through the pool's log
  bool ReadWrite = true;      // SetReadWrite, else SetReadOnly
  bool Delay = false;         // transaction="delay"
  bool TestMode = true;       // a failed SetReadWrite/SetReadOnly raises
  bool LogException = true;   // "<Name>:*EXCEPTION* <message>"
  bool LogRollback = false;   // "<Name>: transaction rollback completed."
};

// What the worker's body works with: the reserved session and its index.
class TIBPWorkerContext {
 public:
  TIBPWorkerContext(TIBPSessionItem& Session, int Index) : FSession(Session), FIndex(Index) {}
  int Index() const { return FIndex; }
  TIBPSessionItem& Session() { return FSession; }
  // A new statement on the session's connection and transaction.
  std::unique_ptr<platform::fb::TFbStatement> Statement() {
    return std::make_unique<platform::fb::TFbStatement>(FSession.FDBSession,
                                                        FSession.FDBTransaction);
  }
  // A statement prepared with Sql, kept by the session for its later
  // requests (FbStatementCache.h): a text the session ran before costs no
  // round trip to prepare. It goes back to the session when the lease
  // ends.
  TFbStatementCache::TLease Prepared(const std::string& Sql) {
    TFbStatementCache::TLease q = FSession.FStatements.Take(FSession.FDBSession, FSession.FDBTransaction, Sql);
    q->Prepare(Sql);
    return q;
  }

 private:
  TIBPSessionItem& FSession;
  int FIndex;
};

// Runs Body by the worker protocol and returns the session index (the
// reply's UsedDB).
int RunIBPWorker(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                 const std::function<void(TIBPWorkerContext&)>& Body);

}  // namespace castra
