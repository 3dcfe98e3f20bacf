// COUNTER_GET packets per second through the CSV gateway (one packet per
// TCP connection, as its peers send them), 1 and 8 concurrent clients,
// beside the same counter read through the protocol (COUNTER
// GetCounterValue, one encrypted request per connection). The gateway's
// packet runs the very same request in-process, so the difference is
// what the CSV listener, its text handling and the packet's framing cost
// against the protocol's transport and cipher. A packet type without
// handler shows the listener's own cost, without the database.
//
// Needs the local Firebird server (scripts/start-services.sh). Each
// client thread counts under keys of its own, so writers never wait for
// each other's row.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "Castra/csvclient/CsvClient.h"
#include "Castra/csvif/CsvText.h"
#include "bench_counter_setup.h"

namespace {

TCounterBench gBench;
int gCsvPort = 0;

void Report(benchmark::State& state, long long failed) {
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}

std::string ThreadKey(const benchmark::State& state) { return "bench" + std::to_string(state.thread_index()); }

// One packet per connection, as the gateway's peers send them; a reply
// whose status is not Status counts as failed.
void RunPackets(benchmark::State& state, const std::string& Type, const std::string& Title,
                const std::string& Data, const std::string& Status) {
  const std::string expected = "\"" + Status + "\"";
  long long failed = 0;
  for (auto _ : state) {
    std::string type, replyTitle, replyData;
    try {
      castra::csvif::TCSVIFClient client("127.0.0.1", gCsvPort);
      if (client.SendAndReceive("CS", "10", Type, Title, Data, type, replyTitle, replyData) !=
              castra::csvif::CSVIFC_SUCCESS ||
          replyData.rfind(expected, 0) != 0)
        ++failed;
    } catch (const std::exception&) {
      ++failed;
    }
  }
  Report(state, failed);
}

void BM_CounterGetCsv(benchmark::State& state) {
  RunPackets(state, "COUNTER_GET", castra::csvif::StringsToCsv({"Key1"}),
             castra::csvif::StringsToCsv({ThreadKey(state)}), "Success");
}
BENCHMARK(BM_CounterGetCsv)->Threads(1)->Threads(8)->UseRealTime();

// The listener and the packet's framing alone: a type that has no handler
// is answered "Fail" without any service work.
void BM_UnknownTypeCsv(benchmark::State& state) { RunPackets(state, "NO_SUCH_TYPE", "", "", "Fail"); }
BENCHMARK(BM_UnknownTypeCsv)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetCounterValueKovel(benchmark::State& state) {
  const std::string key = ThreadKey(state);
  long long failed = 0;
  for (auto _ : state) {
    kovel::Lines r = gBench.Server->Call("COUNTER", "GetCounterValue", {{"Key1", key}});
    if (castra_test::ReplyResult(r) != "Success") ++failed;
  }
  Report(state, failed);
}
BENCHMARK(BM_GetCounterValueKovel)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gCsvPort = castra_test::FreeTcpPort();
    gBench.Start("BenchCsvif", {{"Class/CSVIF/ServerPort", std::to_string(gCsvPort)},
                                {"Class/Convert/AutoOnline", "False"}});
    if (!gBench.Server->WaitModule("CSVIF", "ONLINE")) throw std::runtime_error("CSVIF did not start");
  } catch (const std::exception& e) {
    std::cerr << "bench_csvif: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gBench.Stop();
  benchmark::Shutdown();
  return 0;
}
