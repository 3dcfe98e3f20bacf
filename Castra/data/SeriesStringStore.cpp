/*
 * Maps the series string commands onto the shared sample functions, passing kSeries so that they
 * work on series_string with text values. Only counting has its own statement here, as it needs a
 * key match and a single number instead of a list.
 */
#include "Castra/data/SeriesStringStore.h"

#include "Castra/data/SampleStore.h"
#include "Castra/data/StoreSelection.h"
#include "Castra/data/StoreValues.h"

namespace castra {

namespace {

constexpr TSampleTable kSeries{"series_string", false};

}  // namespace

void UpdateSeriesStringStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult&) {
  if (Command == "AddSeriesString") AddSample(S, Request, kSeries);
  if (Command == "DeleteSeriesString") DeleteSamples(S, Request, kSeries);
}

void SearchSeriesStringStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out) {
  if (Command == "SearchSeriesString") SearchSamples(S, Request, kSeries, Out);
  if (Command == "CountSeriesString") {
    // The key alone: time texts are not read.
    auto q = TKeyMatch::Read(Request, "Key", true).Execute(S, "select count(key_data) from series_string ",
                                                            "key_data");
    // A result without a row counts as 0, so the reply carries a Count even when nothing matches.
    std::int64_t count = q->Fetch() ? q->AsInt64(0) : 0;
    Out.Nodes.push_back({"Count", std::to_string(count)});
  }
  if (Command == "ListKeysSeriesString") ListSampleKeys(S, Request, kSeries, Out);
}

}  // namespace castra
