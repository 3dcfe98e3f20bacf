// The COUNTER stores under load.
//
// AddStatData and AddSeriesString round trips per second through the
// protocol against a running server (1 and 8 concurrent clients), beside
// the same insert made directly through the session pool in this process:
// the difference is what the protocol, the dispatcher, the module mutex
// (additions are serialised per server) and the store logic cost.
//
// SummaryStatDataEx over 100,000 samples (one sample a second for about
// 28 hours, summarised hour by hour: 28 aggregate queries in one
// transaction), with an exact key, a key prefix and no key, and
// SummaryStatData (one CalcStatData request per interval) for the exact
// key.
//
// Needs the local Firebird server (scripts/start-services.sh).
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include "Castra/data/IBPWorker.h"
#include "bench_counter_setup.h"

namespace {

constexpr int kSamples = 100000;

TCounterBench gBench;

void Report(benchmark::State& state, long long failures) {
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

kovel::Lines Call(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& E,
                  const std::vector<std::string>& Attrs = {}) {
  return gBench.Server->Call("COUNTER", Command, E, Attrs);
}

void Protocol(benchmark::State& state, const char* Command) {
  long long failures = 0;
  const std::string key = "bench" + std::to_string(state.thread_index());
  for (auto _ : state) {
    kovel::Lines r = Call(Command, {{"Key", key}, {"Value", "21.5"}});
    if (castra_test::ReplyResult(r) != "Success") ++failures;
  }
  Report(state, failures);
}

void BM_AddStatDataProtocol(benchmark::State& state) { Protocol(state, "AddStatData"); }
BENCHMARK(BM_AddStatDataProtocol)->Threads(1)->Threads(8)->UseRealTime();

void BM_AddSeriesStringProtocol(benchmark::State& state) { Protocol(state, "AddSeriesString"); }
BENCHMARK(BM_AddSeriesStringProtocol)->Threads(1)->Threads(8)->UseRealTime();

// The server's insert, one transaction per row, straight on a pool session.
void Direct(benchmark::State& state, const char* Table, bool Numeric) {
  castra::TIBPWorkerOptions opt;
  opt.Name = "BenchInsert";
  opt.Module = "BENCH";
  long long failures = 0;
  const std::string key = "direct" + std::to_string(state.thread_index());
  const std::string sql = std::string("insert into ") + Table + " ( key_data, value_data, time_data ) ";
  for (auto _ : state) {
    try {
      castra::RunIBPWorker(*gBench.Pool, opt, [&](castra::TIBPWorkerContext& w) {
        auto q = w.Statement();
        q->Prepare(std::vector<std::string>{sql, " values ( :p_key, :p_value, CURRENT_TIMESTAMP(3) ) "});
        q->SetString("p_key", key);
        if (Numeric) {
          q->SetDouble("p_value", 21.5);
        } else {
          q->SetString("p_value", "21.5");
        }
        q->Execute();
      });
    } catch (const std::exception&) {
      ++failures;
    }
  }
  Report(state, failures);
}

void BM_AddStatDataDirect(benchmark::State& state) { Direct(state, "stat_data", true); }
BENCHMARK(BM_AddStatDataDirect)->Threads(1)->Threads(8)->UseRealTime();

void BM_AddSeriesStringDirect(benchmark::State& state) { Direct(state, "series_string", false); }
BENCHMARK(BM_AddSeriesStringDirect)->Threads(1)->Threads(8)->UseRealTime();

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
// one transaction.
void FillSamples() {
  castra::TIBPWorkerOptions opt;
  opt.Name = "BenchFill";
  opt.Module = "BENCH";
  castra::RunIBPWorker(*gBench.Pool, opt, [](castra::TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(
        "insert into stat_data ( key_data, value_data, time_data ) "
        "values ( 'sensor', :p_value, dateadd(:p_second second to timestamp '2024-01-01 00:00:00') )");
    for (int i = 0; i < kSamples; ++i) {
      q->SetDouble("p_value", (i % 100) * 0.5);
      q->SetInt("p_second", i);
      q->Execute();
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
