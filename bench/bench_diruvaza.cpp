// The TAVRO board through a pseudo-terminal, against the simulated board
// (tests/tools/TavroBoardSim.h), which answers at once.
//
// BM_PortExchange: TComOperation::SendAndRecv alone (write, the board's
//   answer chunk, the event) -- the port layer's exchange rate.
// BM_ExecuteTAVROCommand: DIRUVAZA ExecuteTAVROCommand in-process
//   (request, dispatcher, device mutex, exchange, reply).
// BM_TavroQuery: DIRUVAZA TAVRO_pos in-process, which nests
//   SafeTAVROCommand and ExecuteTAVROCommand requests as the service does.
// BM_EventLinesToScriptRuns: "$$$" event lines written by the board in
//   batches of 1000, each into a real DIRUVAZA_EVENT_DATA run of a script
//   that reads its fields (SCRIPT ExecuteScript in-process, 16 Lua states).
//
// Each reports exchanges (or lines) per second; "failed" counts exchanges
// without the expected answer, "lost" event lines that ran no script.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/tavro/TavroComOperation.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/DiruvazaService.h"
#include "tools/TavroBoardSim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

void BM_PortExchange(benchmark::State& state) {
  castra_test::TempDir dir;
  castra_test::TTavroBoardSim board(dir.Path() + "/COM5");
  board.Set("pos", 1, "1500");
  castra::devices::TTavroPortEnv env;
  env.PortFolder = dir.Path();
  castra::devices::TComOperation port("COM5", env);
  const std::string want = "pos1>1500" + castra_test::TTavroBoardSim::End();
  long failed = 0;
  for (auto _ : state) {
    try {
      if (port.SendAndRecv("pos1", false, 1000) != want) failed++;
    } catch (const std::exception&) {
      failed++;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_PortExchange)->UseRealTime();

// The service with the board at COM5; the event script reads its fields
// and does nothing else.
struct ServiceBench {
  ServiceBench() {
    board = std::make_unique<castra_test::TTavroBoardSim>(svc.PortLink());
    board->Set("pos", 1, "1500");
    svc.Start("",
              "local n = tonumber(g_params['EVENT_DATA_COUNT'])\n"
              "local last = g_params['EVENT_DATA_' .. n]\n",
              log.Port(), 16);
  }
  castra_test::EventLogCatcher log;
  std::unique_ptr<castra_test::TTavroBoardSim> board;
  castra_test::TDiruvazaService svc;
};

// Round trips of one request to DIRUVAZA, counting replies without the
// value expected.
void RoundTrips(benchmark::State& state, const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
                const std::string& Node, const std::string& Want) {
  ServiceBench b;
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = b.svc.Call(Command, Elements);
    if (!r.Ok || kovel::GetReplyNode(Node, r.Reply) != Want) failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_ExecuteTAVROCommand(benchmark::State& state) {
  RoundTrips(state, "ExecuteTAVROCommand", {{"RequestString", "pos1"}}, "ReplyString", "pos1@#62;1500");
}
BENCHMARK(BM_ExecuteTAVROCommand)->UseRealTime();

void BM_TavroQuery(benchmark::State& state) { RoundTrips(state, "TAVRO_pos", {{"Channel", "1"}}, "Position", "1500"); }
BENCHMARK(BM_TavroQuery)->UseRealTime();

void BM_EventLinesToScriptRuns(benchmark::State& state) {
  ServiceBench b;
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += "$$$,1,0," + std::to_string(i) + castra_test::TTavroBoardSim::End();
  long lost = 0;
  for (auto _ : state) {
    const auto before = queue->Done();
    b.board->Pty().Send(batch);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (queue->Done() - before < static_cast<std::uint64_t>(kBatch) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    lost += kBatch - static_cast<long>(queue->Done() - before);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["threads"] = queue->PeakThreads();
  if (b.log.Contains("ExecuteScript failed")) state.SkipWithError("a DIRUVAZA_EVENT_DATA run failed");
}
BENCHMARK(BM_EventLinesToScriptRuns)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
