/*
 * Runs a body in a pooled session's transaction and sorts its failures. RunIBPWorkerOnce turns a
 * conflict on a named record into EWriteConflict; RetryWriteConflicts catches just that type and
 * starts over, so every other exception ends the request at once. RunIBPWorker joins the two and
 * returns the ticket of the attempt that passed.
 */
#include "Castra/data/IBPWorker.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "Castra/data/PoolWorker.h"
#include "platform/firebird/FbError.h"

namespace castra {

namespace {

std::string ConflictText(const std::string& Record) {
  std::string text = "record is being changed by another transaction";
  if (!Record.empty()) text += ", " + Record;
  return text;
}

// The pause before attempt Attempt + 1: 5 ms doubling up to 80 ms, each
// drawn between half and all of it, so writers that met each other do
// not meet again in step.
std::chrono::milliseconds ConflictPause(int Attempt) {
  thread_local std::minstd_rand random(static_cast<unsigned>(
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  // Attempt counts from 1. Attempt 1 gives top 5 and, by whole-number halves, 2 to 4 ms; from
  // attempt 5 on the shift stays at 4, giving 40 to 80 ms.
  const int top = 5 << std::min(Attempt - 1, 4);
  return std::chrono::milliseconds(top / 2 + static_cast<int>(random() % static_cast<unsigned>(top / 2 + 1)));
}

}  // namespace

TPoolTicket RunIBPWorkerOnce(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                     const std::function<void(TIBPWorkerContext&)>& Body) {
  return RunPoolWorker<TIBPSessionOps>(
      Pool, {Options.Name, Options.Module, Options.Delay, Options.LogException, Options.LogRollback},
      [&](TIBPSessionItem&, int idx) {
        bool ok = Options.ReadWrite ? Pool.SetReadWrite(idx) : Pool.SetReadOnly(idx);
        // With TestMode off, a failed mode change does not stop the worker here.
        if (!ok && Options.TestMode) {
          throw EIBPSessionCtrlError("transaction mode error, IDX  = " + std::to_string(idx));
        }
      },
      [&](TIBPSessionItem& Session, int idx) {
        TIBPWorkerContext context(Session, idx);
        try {
          Body(context);
        } catch (const platform::fb::EFbError& e) {
          // The statements go back to the session as the body unwinds; one
          // the server refused may not fit the database any more (a table
          // changed), so none is kept.
          if (!e.IsLockConflict() && !e.IsErasedRecordUpdate()) {
            Session.FStatements.Clear();
            throw;
          }
          if (Options.ConflictRecord.empty()) throw;
          throw EWriteConflict(ConflictText(Options.ConflictRecord));
        } catch (const ERecordConflict& e) {
          // The record named by the body wins over the worker's own. Unlike a lock conflict, this
          // is retried even when neither is given; the text then ends without a record.
          throw EWriteConflict(ConflictText(e.Record().empty() ? Options.ConflictRecord : e.Record()));
        }
      });
}

void InsertReplacedRecord(platform::fb::TFbStatement& Insert, const std::function<bool()>& Stored) {
  try {
    Insert.Execute();
  } catch (const platform::fb::EFbError& e) {
    // Stored runs only after a duplicate key. When it finds nothing, the key clashed with some
    // other row, and the original error goes on, since a retry would not help.
    if (e.IsDuplicateKey() && Stored()) throw ERecordConflict();
    throw;
  }
}

void RetryWriteConflicts(const std::function<void(std::chrono::steady_clock::time_point Until)>& Attempt) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConflictRetryMs);
  for (int attempt = 1;; ++attempt) {
    try {
      Attempt(until);
      return;
    } catch (const EWriteConflict&) {
      const auto pause = ConflictPause(attempt);
      // A pause that would reach the end is not begun: 2950 ms in, a pause of 60 ms gives up at
      // once. The limit is tested only between attempts, so a running attempt is not cut short.
      if (std::chrono::steady_clock::now() + pause >= until) throw;
      std::this_thread::sleep_for(pause);
    }
  }
}

TPoolTicket RunIBPWorker(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                         const std::function<void(TIBPWorkerContext&)>& Body) {
  TPoolTicket ticket = -1;
  RetryWriteConflicts(
      [&](std::chrono::steady_clock::time_point) { ticket = RunIBPWorkerOnce(Pool, Options, Body); });
  return ticket;
}

}  // namespace castra
