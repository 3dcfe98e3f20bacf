// The worker protocol of the session pools (SessionPool.h), written once:
// reserve a session, prepare it, start its transaction when none is open
// (on a connection opened again when the start finds it dropped), run the
// statements, check the time-out flag, commit, release -- or, for
// a request marked transaction="delay", keep the session reserved with its
// transaction open until the client's DelayCommit or DelayRollback names
// the reservation's ticket, which the worker returns for the reply's
// UsedDB.
//
// On failure the worker logs "<Name>:*EXCEPTION* <message>" (when asked,
// and not for a refusal, EJobAbort::Refused, which the handler frame logs),
// notes a dropped connection with the pool, rolls the transaction back
// (unless the time-out checker did so already, logging "<Name>: transaction
// rollback completed." when asked), releases the session, also in delay
// mode, and raises the failure on. IBPWorker.h and OraWorker.h give each
// pool its own options and context.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "Castra/core/JobAbort.h"
#include "Castra/data/SessionPool.h"

namespace castra {

struct TPoolWorkerSteps {
  const std::string& Name;    // worker name, the prefix of its log lines
  const std::string& Module;  // the owner's log module, through the pool's log
  bool Delay;                 // transaction="delay"
  bool LogException;          // "<Name>:*EXCEPTION* <message>"
  bool LogRollback;           // "<Name>: transaction rollback completed."
};

// Starts the transaction of the reserved session Index. The start is the
// worker's first exchange with the database server, so a connection the
// server dropped while the session waited shows here: it is opened again
// and the start tried once more. Nothing has run on the connection yet,
// so nothing can run twice; a second failure goes to the caller.
template <class TOps>
void StartPoolTransaction(TSessionPool<TOps>& Pool, typename TOps::Item& Session, int Index) {
  try {
    TOps::Start(Session);
    return;
  } catch (const std::exception& e) {
    if (!TOps::ConnectionLost(e)) throw;
    Pool.NoteFailure(Index, e);
  }
  Pool.Reconnect(Index);
  TOps::Start(Session);
}

// Runs Prepare (before the transaction starts; may be empty) and Body on a
// reserved session of Pool (Body is given the session's index) and returns
// the reservation's ticket (the reply's UsedDB).
template <class TOps>
TPoolTicket RunPoolWorker(TSessionPool<TOps>& Pool, const TPoolWorkerSteps& Steps,
                  const std::function<void(typename TOps::Item& Session, int Index)>& Prepare,
                  const std::function<void(typename TOps::Item& Session, int Index)>& Body) {
  const int idx = Pool.SelectFreeDB();
  const TPoolTicket ticket = Pool.Ticket(idx);
  typename TOps::Item& session = Pool.Session(idx);
  try {
    if (Prepare) Prepare(session, idx);
    if (!TOps::InTransaction(session)) StartPoolTransaction(Pool, session, idx);
    Body(session, idx);
    if (session.FAborted) {
      Pool.Log(Steps.Module, Steps.Name + ": transaction had been terminated by TimeoutChecker.");
      throw typename TOps::Error("Timeout flag found");
    }
    if (Steps.Delay) {
      Pool.KeepForDelay(idx);
    } else {
      TOps::Commit(session);
      Pool.ReleaseDB(idx);
    }
    return ticket;
  } catch (const std::exception& e) {
    if (Steps.LogException && !IsRefusal(e)) Pool.Log(Steps.Module, Steps.Name + ":*EXCEPTION* " + e.what());
    Pool.NoteFailure(idx, e);
    if (!session.FAborted && TOps::InTransaction(session)) {
      TOps::ForceRollback(session);
      if (Steps.LogRollback) Pool.Log(Steps.Module, Steps.Name + ": transaction rollback completed.");
    }
    try {
      Pool.ReleaseDB(idx);
    } catch (const std::exception& r) {
      Pool.Log(Steps.Module, Steps.Name + ":*EXCEPTION* " + r.what());
    }
    throw;
  }
}

}  // namespace castra
