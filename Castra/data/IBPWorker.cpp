#include "Castra/data/IBPWorker.h"

#include "Castra/data/PoolWorker.h"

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
        Body(context);
      });
}

}  // namespace castra
