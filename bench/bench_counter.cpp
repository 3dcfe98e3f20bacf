// IncCounter round trips per second: through the protocol against a running
// server (1 and 8 concurrent clients), beside the same increment made
// directly through the session pool in this process. The ratio of the two
// is what the protocol, the dispatcher and the server's pool cost.
//
// Needs the local Firebird server (scripts/start-services.sh). Every
// increment touches the one row of table counter, and writers do not wait
// for each other: with 8 clients many increments fail at once with a lock
// conflict. Those count as round trips too and are shown as "conflicts".
#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "Castra/data/IBPWorker.h"
#include "bench_counter_setup.h"

namespace {

TCounterBench gBench;

void Report(benchmark::State& state, long long conflicts) {
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["conflicts"] = benchmark::Counter(static_cast<double>(conflicts));
}

void BM_IncCounterProtocol(benchmark::State& state) {
  long long conflicts = 0;
  for (auto _ : state) {
    kovel::Lines r = gBench.Server->Call("COUNTER", "IncCounter");
    if (castra_test::ReplyResult(r) != "Success") ++conflicts;
  }
  Report(state, conflicts);
}
BENCHMARK(BM_IncCounterProtocol)->Threads(1)->Threads(8)->UseRealTime();

void BM_IncCounterDirect(benchmark::State& state) {
  castra::TIBPWorkerOptions opt;
  opt.Name = "IncCnt";
  opt.Module = "BENCH";
  opt.LogException = false;
  long long conflicts = 0;
  for (auto _ : state) {
    try {
      castra::RunIBPWorker(*gBench.Pool, opt, [](castra::TIBPWorkerContext& w) {
        // The server's increment: one update that adds to the stored value.
        auto u = w.Statement();
        u->Prepare("update counter set cnt1 = cnt1 + cast(:p_step as bigint) ");
        u->SetInt("p_step", 1);
        u->Execute();
      });
    } catch (const std::exception&) {
      ++conflicts;
    }
  }
  Report(state, conflicts);
}
BENCHMARK(BM_IncCounterDirect)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gBench.Start("BenchNVCntrSvc");
  } catch (const std::exception& e) {
    std::cerr << "bench_counter: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gBench.Stop();
  benchmark::Shutdown();
  return 0;
}
