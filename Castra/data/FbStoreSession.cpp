#include "Castra/data/FbStoreSession.h"

#include "kovel/Calendar.h"
#include "platform/firebird/FbStatement.h"

namespace castra {

namespace {

using platform::fb::TFbStatement;

class TFbStoreQuery : public TStoreQuery {
 public:
  explicit TFbStoreQuery(std::unique_ptr<TFbStatement> Statement) : FQ(std::move(Statement)) {}

  void Prepare(const std::vector<std::string>& SqlLines) override { FQ->Prepare(SqlLines); }
  void SetString(std::string_view Name, std::string_view Value) override { FQ->SetString(Name, Value); }
  void SetInt(std::string_view Name, std::int64_t Value) override { FQ->SetInt(Name, Value); }
  void SetDouble(std::string_view Name, double Value) override { FQ->SetDouble(Name, Value); }
  void SetTime(std::string_view Name, const kovel::TCalendar& V) override { FQ->SetTimestamp(Name, V); }
  void Execute() override { FQ->Execute(); }
  bool Fetch() override { return FQ->Fetch(); }
  void Close() override { FQ->Close(); }
  long long RowsAffected() override { return FQ->RowsAffected(); }
  bool IsNull(int Index) const override { return FQ->IsNull(Index); }
  std::string AsString(int Index) const override { return FQ->AsString(Index); }
  std::int64_t AsInt64(int Index) const override { return FQ->AsInt64(Index); }
  double AsDouble(int Index) const override { return FQ->AsDouble(Index); }
  kovel::TCalendar AsTime(int Index) const override { return FQ->AsTimestamp(Index); }

 private:
  std::unique_ptr<TFbStatement> FQ;
};

}  // namespace

std::unique_ptr<TStoreQuery> TFbStoreSession::Query() {
  return std::make_unique<TFbStoreQuery>(FWorker.Statement());
}

}  // namespace castra
