#include "Castra/data/IBPWorker.h"

#include "Castra/data/PoolWorker.h"
#include "platform/firebird/FbError.h"

namespace castra {

int RunIBPWorker(TIBPSessionPool& Pool, const TIBPWorkerOptions& Options,
                 const std::function<void(TIBPWorkerContext&)>& Body) {
  return RunPoolWorker<TIBPSessionOps>(
      Pool, {Options.Name, Options.Module, Options.Delay, Options.LogException, Options.LogRollback},
      [&](TIBPSessionItem&, int idx) {
        bool ok = Options.ReadWrite ? Pool.SetReadWrite(idx) : Pool.SetReadOnly(idx);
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
          if (!e.IsLockConflict()) Session.FStatements.Clear();
          throw;
        }
      });
}

}  // namespace castra
