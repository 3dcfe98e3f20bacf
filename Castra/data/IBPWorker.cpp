#include "Castra/data/IBPWorker.h"

namespace castra {

int RunIBPWorker(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                 const std::function<void(TIBPWorkerContext&)>& Body) {
  const int idx = Pool.SelectFreeDB();
  TIBPSessionItem& session = Pool.Session(idx);
  try {
    bool ok = Options.ReadWrite ? Pool.SetReadWrite(idx) : Pool.SetReadOnly(idx);
    if (!ok && Options.TestMode) {
      throw EIBPSessionCtrlError("transaction mode error, IDX  = " + std::to_string(idx));
    }
    if (!session.FDBTransaction.InTransaction()) session.FDBTransaction.Start();
    TIBPWorkerContext context(session, idx);
    Body(context);
    if (session.FAborted) {
      Pool.Log(Options.Module, Options.Name + ": transaction had been terminated by TimeoutChecker.");
      throw EIBPSessionCtrlError("Timeout flag found");
    }
    if (Options.Delay) {
      Pool.KeepForDelay(idx);
    } else {
      if (session.FDBTransaction.InTransaction()) session.FDBTransaction.Commit();
      Pool.ReleaseDB(idx);
    }
    return idx;
  } catch (const std::exception& e) {
    if (Options.LogException) Pool.Log(Options.Module, Options.Name + ":*EXCEPTION* " + e.what());
    Pool.NoteFailure(idx, e);
    if (!session.FAborted && session.FDBTransaction.InTransaction()) {
      session.FDBTransaction.ForceRollback();
      if (Options.LogRollback) Pool.Log(Options.Module, Options.Name + ": transaction rollback completed.");
    }
    try {
      Pool.ReleaseDB(idx);
    } catch (const std::exception& r) {
      Pool.Log(Options.Module, Options.Name + ":*EXCEPTION* " + r.what());
    }
    throw;
  }
}

}  // namespace castra
