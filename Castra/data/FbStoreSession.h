// TFbStoreSession: the store statements (StoreQuery.h) on the reserved
// session of a Firebird pool worker, in that session's transaction.
#pragma once

#include "Castra/data/IBPWorker.h"
#include "Castra/data/StoreQuery.h"

namespace castra {

class TFbStoreSession : public TStoreSession {
 public:
  explicit TFbStoreSession(TIBPWorkerContext& Worker) : FWorker(Worker) {}
  std::unique_ptr<TStoreQuery> Query() override;

 private:
  TIBPWorkerContext& FWorker;
};

}  // namespace castra
