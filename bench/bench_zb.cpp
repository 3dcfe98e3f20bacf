// The XBee ZB (ZigBee) coordinator through a pseudo-terminal: how fast data
// goes out to a module by its learnt 16-bit address, and how fast the
// network's event frames become script runs.
//
// BM_TransmitDataLearnt: ZB TransmitData in-process to a module whose
//   16-bit address the table has learnt (request, dispatcher, table
//   look-up, the inner TransmitDataAddr64 under the device lock, frame
//   written, transmit status read, table updated, reply).
// BM_TransmitDataLearnt/threads:8: the same from 8 requesters at once (the
//   device lock makes them take turns on the port).
// BM_EventFramesToScriptRuns: batches of 1000 received packets (0x90) into
//   ZB_PACKET_DATA runs of an empty script through SCRIPT ExecuteScript
//   (4 Lua states); each frame teaches its sender's address on the receive
//   thread, and each run looks the sender up in the directory first.
//   "frames" per second and "lost" frames are reported.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "BenchApiModule.h"
#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/radio/ZbSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace {

using bench_radio::Frame;
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;
const std::string kNode64("\x00\x13\xA2\x00\x40\x00\x00\x01", 8), kNode16("\x10\x01", 2);
constexpr const char* kNode = "0013A20040000001";

// The coordinator: AT commands of the local module (ND answers one node),
// transmit requests with a delivered status and the node's 16-bit address.
std::string Answer(const std::string& D) {
  switch (static_cast<unsigned char>(D[0])) {
    case 0x08: {
      const std::string cmd = D.substr(2, 2);
      const std::string head = std::string("\x88", 1) + D[1] + cmd + std::string(1, '\0');
      if (cmd == "ND") {
        return Frame(head + kNode16 + kNode64 + std::string("NODE\0\xFF\xFE\x01\x00\xC1\x05\x10\x1E", 13)) +
               Frame(head);
      }
      if (cmd == "SH") return Frame(head + std::string("\x00\x13\xA2\x00", 4));
      if (cmd == "SL") return Frame(head + std::string("\x40\xA0\xB0\xC0", 4));
      if (cmd == "NI") return Frame(head + "COORD");
      if (cmd == "DD") return Frame(head + std::string("\x00\x0A\x00\x01", 4));
      return Frame(head);
    }
    case 0x10:
      return Frame(std::string("\x8B", 1) + D[1] + kNode16 + std::string(3, '\0'));
    default:
      return "";
  }
}

// ZB with its coordinator answering and the directory filled (which
// teaches the node's address).
struct ZbBench : bench_radio::TRadioBench<castra::TZBSvcMod> {
  ZbBench() : TRadioBench("ZB", Answer, {{"ZB_PACKET_DATA", "local d = g_params['RFData']\n"}}) {
    if (module.AddrTable().Count() != 1) throw std::runtime_error("the node's address was not learnt");
  }
};

std::once_flag gOnce;
std::unique_ptr<ZbBench> gShared;

void BM_TransmitDataLearnt(benchmark::State& state) {
  std::call_once(gOnce, [] { gShared = std::make_unique<ZbBench>(); });
  long failed = 0;
  for (auto _ : state) {
    if (!castra_test::CallService(*gShared->service, "ZB", "TransmitData",
                                  {{"RemoteAddress", kNode}, {"RFData", "0102030405060708"}})
             .Ok) {
      failed++;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_TransmitDataLearnt)->UseRealTime()->Threads(1)->Threads(8);

void BM_EventFramesToScriptRuns(benchmark::State& state) {
  ZbBench b;
  std::string batch;
  for (int i = 0; i < kBatch; i++) {
    batch += Frame(std::string("\x90", 1) + kNode64 + kNode16 + std::string("\x01", 1) + "temperature 21.5");
  }
  bench_radio::EventBatches(state, b.dev, batch, kBatch, b.log);
}
BENCHMARK(BM_EventFramesToScriptRuns)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The shared service goes before the process's own statics do.
  gShared.reset();
  benchmark::Shutdown();
  return 0;
}
