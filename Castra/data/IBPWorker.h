// The worker of the Firebird pool: the shared worker protocol (PoolWorker.h)
// with the pool's own first step -- the session's transaction is prepared
// for writing or reading (SetReadWrite, SetReadOnly) before it starts.
//
//   TPoolTicket used = RunIBPWorker(pool, {"IncCnt", "COUNTER", true}, [&](TIBPWorkerContext& w) {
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
//
// A writer that names its record (ConflictRecord) and meets another
// transaction's change of the same rows -- Firebird's lock conflict,
// "deadlock / update conflicts with concurrent update", "cannot update
// erased record" (the row was deleted and committed by another writer in
// the middle of this one's statement), or ERecordConflict below -- is
// rolled back and run again from the start in a new
// transaction, with a short pause of growing length between the attempts,
// until it passes or kConflictRetryMs have gone. Then the request is
// refused in the service's words: "record is being changed by another
// transaction, " followed by ConflictRecord. A retried body must therefore
// be one that may run again: whatever it did outside the transaction
// before the conflict is done again or does no harm twice. A writer that
// names no record fails at once, with the database's own text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Castra/core/JobAbort.h"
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
  // The record a writer changes ("recordUID = ..."); empty: a lock
  // conflict fails the request at once.
  std::string ConflictRecord;
};

// Raised by a writer's body that finds another transaction wrote its
// record beside it where the database does not say so with a lock
// conflict (two writers that insert one new record meet at its key), or
// that met a lock conflict on a record other than its own: it is tried
// again, and refused at last, as a lock conflict is. Record, when given,
// names the record in the refusal instead of the worker's ConflictRecord.
class ERecordConflict : public std::runtime_error {
 public:
  explicit ERecordConflict(std::string Record = "")
      : std::runtime_error("record is being changed by another transaction"), FRecord(std::move(Record)) {}
  const std::string& Record() const { return FRecord; }

 private:
  std::string FRecord;
};

// How long a writer that names its record goes on meeting lock conflicts
// before it is refused.
inline constexpr int kConflictRetryMs = 3000;

// One attempt's write conflict of a writer that names its record, in the
// service's words ("record is being changed by another transaction, "
// and the record). A refusal: no exception line is logged for it.
class EWriteConflict : public EJobAbort {
 public:
  explicit EWriteConflict(const std::string& Text) : EJobAbort(EJobAbort::Refused(Text)) {}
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

// Executes Insert, the insert of a record that the body has just deleted
// to replace it. A duplicate key there means that another writer inserted
// the same record beside this one when Stored (a look-up of the record in
// this transaction) finds it, or meets it uncommitted: ERecordConflict, or
// the look-up's lock conflict. Any other failure goes on as it is.
void InsertReplacedRecord(platform::fb::TFbStatement& Insert, const std::function<bool()>& Stored);

// Runs Body by the worker protocol and returns the reservation's ticket
// (the reply's UsedDB; SessionPool.h).
TPoolTicket RunIBPWorker(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                 const std::function<void(TIBPWorkerContext&)>& Body);
// One attempt of RunIBPWorker: a write conflict raises EWriteConflict at
// once, for a caller that tries again itself (RetryWriteConflicts) with
// what it holds let go between the attempts.
TPoolTicket RunIBPWorkerOnce(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                     const std::function<void(TIBPWorkerContext&)>& Body);
// Runs Attempt until it ends without EWriteConflict. After a conflict it
// pauses a little (5 ms doubling up to 80 ms, drawn at random within
// each step) and runs Attempt again, until kConflictRetryMs have passed
// since the first attempt began; then the last conflict goes on. Attempt
// is told that end (Until): a wait inside an attempt that is tried again
// need not outlast it.
void RetryWriteConflicts(const std::function<void(std::chrono::steady_clock::time_point Until)>& Attempt);

}  // namespace castra
