/*
 * Hands the shared pool worker two callbacks: one logs delay mode, the other wraps the reserved
 * session for Body.
 */
#include "Castra/oracle/OraWorker.h"

#include "Castra/data/PoolWorker.h"

namespace castra {

TPoolTicket RunOraWorker(TDBExpSessionPool& Pool, const TOraWorkerOptions& Options,
                         const std::function<void(TOraWorkerContext&)>& Body) {
  return RunPoolWorker<TDBExpSessionOps>(
      Pool, {Options.Name, Options.Module, Options.Delay, Options.LogException, Options.LogRollback},
      [&](TDBExpSessionItem&, int) {
        if (Options.Delay && !Options.DelayName.empty()) {
          Pool.Log(Options.Module, Options.DelayName + ": DelayTransaction mode is specified.");
        }
      },
      [&](TDBExpSessionItem& Session, int idx) {
        // The context only refers to the session and ends with this call, so Body must not keep
        // it.
        TOraWorkerContext context(Session, idx);
        Body(context);
      });
}

}  // namespace castra
