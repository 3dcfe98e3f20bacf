// The COUNTER stores' summaries under load (the additions, AddStatData and
// AddSeriesString, are measured against their floor in bench_counter).
//
// SummaryStatDataEx over 100,000 samples (one sample a second for about
// 28 hours, summarised hour by hour: 28 aggregate queries in one
// transaction), with an exact key, a key prefix and no key, and
// SummaryStatData (one CalcStatData request per interval) for the exact
// key.
//
// Needs the local Firebird server (scripts/start-services.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "Castra/core/RequestView.h"
#include "Castra/data/FbStoreSession.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/data/StatDataStore.h"
#include "Castra/data/StoreValues.h"
#include "kovel/SubRequest.h"
#include "bench_counter_setup.h"

namespace {

constexpr int kSamples = 100000;

TCounterBench gBench;

kovel::Lines Call(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& E,
                  const std::vector<std::string>& Attrs = {}) {
  return gBench.Server->Call("COUNTER", Command, E, Attrs);
}

// Arg 0: exact key "sensor", 1: prefix "sens", 2: no key.
void Summary(benchmark::State& state, const char* Command) {
  std::vector<std::pair<std::string, std::string>> e = {
      {"DateTimeFrom", "2024/01/01 00:00:00"}, {"Interval", "3600"}, {"Count", "28"}};
  std::vector<std::string> attrs;
  if (state.range(0) == 0) attrs.push_back("exact_name_match=yes");
  if (state.range(0) < 2) e.push_back({"Key", state.range(0) == 0 ? "sensor" : "sens"});
  for (auto _ : state) {
    kovel::Lines r = Call(Command, e, attrs);
    if (castra_test::DocText(r, "List/Summary/Item/Sample") != "3600") {
      state.SkipWithError(("summary failed: " + castra_test::ReplyNode(r, "ErrorText")).c_str());
      break;
    }
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSamples, benchmark::Counter::kIsRate);
}

void BM_SummaryStatDataEx(benchmark::State& state) { Summary(state, "SummaryStatDataEx"); }
BENCHMARK(BM_SummaryStatDataEx)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SummaryStatData(benchmark::State& state) { Summary(state, "SummaryStatData"); }
BENCHMARK(BM_SummaryStatData)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 samples of "sensor", one a second from 2024/01/01 00:00:00, in
// one transaction, each stored as AddStatData stores it.
void FillSamples() {
  castra::TIBPWorkerOptions opt;
  opt.Name = "BenchFill";
  opt.Module = "BENCH";
  castra::RunIBPWorker(*gBench.Pool, opt, [](castra::TIBPWorkerContext& w) {
    castra::TFbStoreSession session(w);
    char stamp[32];
    for (int i = 0; i < kSamples; ++i) {
      std::snprintf(stamp, sizeof stamp, "2024/01/%02d %02d:%02d:%02d", 1 + i / 86400, i / 3600 % 24, i / 60 % 60,
                    i % 60);
      kovel::TSubRequest request("COUNTER", "AddStatData");
      request.Elem("Key", "sensor").Elem("Value", castra::FormatFloat((i % 100) * 0.5)).Elem("TimeStamp", stamp);
      castra::TStoreResult out;
      castra::UpdateStatDataStore(session, castra::TRequestView(request.Settled()), "AddStatData", out);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gBench.Start("BenchStoresNVCntrSvc");
    FillSamples();
  } catch (const std::exception& e) {
    std::cerr << "bench_counter_stores: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gBench.Stop();
  benchmark::Shutdown();
  return 0;
}
