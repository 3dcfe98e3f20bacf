/*
 * Adapts the store's query interface to the worker's cached statements. Query makes an empty
 * query; Prepare leases a statement through the worker context, and the other calls pass through
 * to it. The query refers to the context, so it must not outlive it.
 */
#include "Castra/data/FbStoreSession.h"

#include "kovel/Calendar.h"
#include "platform/firebird/FbError.h"
#include "platform/firebird/FbStatement.h"

namespace castra {

namespace {

using platform::fb::TFbStatement;

// A query on one of the statements the session keeps (FbStatementCache.h),
// taken when the query is prepared.
class TFbStoreQuery : public TStoreQuery {
 public:
  explicit TFbStoreQuery(TIBPWorkerContext& Worker) : FWorker(Worker) {}

  void Prepare(const std::vector<std::string>& SqlLines) override {
    std::string text;
    for (size_t i = 0; i < SqlLines.size(); ++i) {
      if (i > 0) text += "\n";
      text += SqlLines[i];
    }
    // The old lease goes back first: preparing the same text again then finds its slot idle, where
    // a busy one would cost a second statement.
    FQ.Return();
    FQ = FWorker.Prepared(text);
  }
  void SetString(std::string_view Name, std::string_view Value) override { Q().SetString(Name, Value); }
  void SetInt(std::string_view Name, std::int64_t Value) override { Q().SetInt(Name, Value); }
  void SetDouble(std::string_view Name, double Value) override { Q().SetDouble(Name, Value); }
  void SetTime(std::string_view Name, const kovel::TCalendar& V) override { Q().SetTimestamp(Name, V); }
  void Execute() override { Q().Execute(); }
  bool Fetch() override { return Q().Fetch(); }
  // Ends the cursor but keeps the lease, so the query can be executed again with new parameters;
  // without a statement it does nothing.
  void Close() override {
    if (FQ) FQ->Close();
  }
  long long RowsAffected() override { return Q().RowsAffected(); }
  bool IsNull(int Index) const override { return Q().IsNull(Index); }
  std::string AsString(int Index) const override { return Q().AsString(Index); }
  std::int64_t AsInt64(int Index) const override { return Q().AsInt64(Index); }
  double AsDouble(int Index) const override { return Q().AsDouble(Index); }
  kovel::TCalendar AsTime(int Index) const override { return Q().AsTimestamp(Index); }

 private:
  // Guards the calls that need a statement: before Prepare they raise EFbError, not a null access.
  TFbStatement& Q() const {
    if (!FQ) throw platform::fb::EFbError("statement is not prepared");
    return *FQ;
  }

  TIBPWorkerContext& FWorker;
  TFbStatementCache::TLease FQ;
};

}  // namespace

std::unique_ptr<TStoreQuery> TFbStoreSession::Query() {
  return std::make_unique<TFbStoreQuery>(FWorker);
}

}  // namespace castra
