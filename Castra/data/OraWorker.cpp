/*
 * Runs Body on one reserved session: a transaction is started unless one is open, and the work
 * ends in commit and release, or, in delay mode, with the session still reserved and its
 * transaction open. A failure is noted with the pool, rolled back where needed and raised again
 * after the release.
 */
#include "Castra/data/OraWorker.h"

namespace castra {

int RunOraWorker(TDBExpSessionPool& Pool, const TOraWorkerOptions& Options,
                 const std::function<void(TOraWorkerContext&)>& Body) {
  const int idx = Pool.SelectFreeDB();
  TDBExpSessionItem& session = Pool.Session(idx);
  TOraConnection& db = session.FDBSession;
  try {
    if (Options.Delay && !Options.DelayName.empty()) {
      Pool.Log(Options.Module, Options.DelayName + ": DelayTransaction mode is specified.");
    }
    if (!db.InTransaction()) db.StartTransaction();
    TOraWorkerContext context(session, idx);
    Body(context);
    // Tested before the commit. The throw lands in the catch below, which skips the rollback
    // because FAborted is set.
    if (session.FAborted) {
      Pool.Log(Options.Module, Options.Name + ": transaction had been terminated by TimeoutChecker.");
      throw EDBExpSessionCtrlError("Timeout flag found");
    }
    if (Options.Delay) {
      Pool.KeepForDelay(idx);
    } else {
      db.Commit();
      Pool.ReleaseDB(idx);
    }
    return idx;
  } catch (const std::exception& e) {
    if (Options.LogException) Pool.Log(Options.Module, Options.Name + ":*EXCEPTION* " + e.what());
    Pool.NoteFailure(idx, e);
    if (!session.FAborted && db.InTransaction()) {
      db.ForceRollback();
      if (Options.LogRollback) Pool.Log(Options.Module, Options.Name + ": transaction rollback completed.");
    }
    // A failing release is only logged, so the caller still gets the first failure.
    try {
      Pool.ReleaseDB(idx);
    } catch (const std::exception& r) {
      Pool.Log(Options.Module, Options.Name + ":*EXCEPTION* " + r.what());
    }
    throw;
  }
}

}  // namespace castra
