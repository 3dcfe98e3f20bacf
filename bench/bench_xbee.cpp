// The XBee 802.15.4 module through a pseudo-terminal: how fast commands go
// round the module and how fast its event frames become script runs.
//
// BM_ATRoundTrip: XBEE RequestATCommand in-process (request, dispatcher,
//   device lock, frame written, answer read and matched, reply) against a
//   module that answers at once.
// BM_NamedATRoundTrip: XBEE SL the same way (the named AT parameter, which
//   goes through RequestATCommand in-process once more).
// BM_EventFramesToScriptRuns: batches of 1000 received packets (0x81) into
//   XBEE_PACKET_DATA runs of an empty script through SCRIPT ExecuteScript
//   (4 Lua states); each run looks its sender up in the device master twice
//   first. "frames" per second and "runs" completed are reported; "dropped"
//   counts frames the device-event queue refused.
// BM_TdcpRoundTrip/threads:N: XBEE RequestTDCPCommand from N requesters at
//   once: tag, wait key in SESSION, TransmitData, transmit status, the
//   node's tagged reply handed over on the receive thread, reply read.
// BM_ScriptTdcpCommand: xbee_tdcp_command from a script, kScriptCalls calls
//   a run; items per second are calls per second. Beside it, in each
//   iteration and off the clock, as many RequestTDCPCommand requests sent
//   straight to the service as a plain client sends them: "plain_per_s" is
//   their rate and "ratio" the script's rate over it (1.0: the script's
//   path costs nothing beyond the request).
//
// The module is a small responder in this file, not the test simulator, so
// that the module's side costs next to nothing.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/radio/ApiFrame.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/radio/XbeeSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "BenchApiModule.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;
constexpr int kScriptCalls = 200;

using bench_radio::Frame;

// The module: answers AT commands of the local module, transmit requests
// with a status, and TDCP requests with the node's tagged reply.
std::string Answer(const std::string& D) {
  const std::string node64("\x00\x13\xA2\x00\x40\x00\x00\x01", 8), node16("\x10\x01", 2);
  switch (static_cast<unsigned char>(D[0])) {
    case 0x08: {
      const std::string cmd = D.substr(2, 2);
      const std::string head = std::string("\x88", 1) + D[1] + cmd + std::string(1, '\0');
      if (cmd == "ND") {
        return Frame(head + node16 + node64 + "\x30" + std::string("NODE\0", 5)) + Frame(std::string("\x88", 1) + D[1] + "ND" + std::string(1, '\0'));
      }
      if (cmd == "SH") return Frame(head + std::string("\x00\x13\xA2\x00", 4));
      if (cmd == "SL") return Frame(head + std::string("\x40\xA0\xB0\xC0", 4));
      if (cmd == "MY") return Frame(head + std::string("\x00\x01", 2));
      if (cmd == "NI") return Frame(head + "COORD");
      return Frame(head);
    }
    case 0x00:
    case 0x01: {
      std::string out = Frame(std::string("\x89", 1) + D[1] + std::string(1, '\0'));
      const size_t rf = static_cast<unsigned char>(D[0]) == 0x00 ? 11 : 5;
      if (D.compare(rf, 3, "$$$") == 0 && D.size() >= rf + 8 && D[rf + 3] != ',') {
        out += Frame(std::string("\x80", 1) + node64 + "\x30" + std::string(1, '\0') + D.substr(rf, 8) + ",OK");
      }
      return out;
    }
    default:
      return "";
  }
}

// XBEE with its module answering and the device master filled.
struct XbeeBench : bench_radio::TRadioBench<castra::TXBeeSvcMod> {
  XbeeBench()
      : TRadioBench("XBEE", Answer,
                    {{"XBEE_PACKET_DATA", "local d = g_params['RFData']\n"},
                     {"XBEE_TDCP_DATA", "local d = g_params['TDCP_1']\n"},
                     {"tdcp_loop", "for i = 1, " + std::to_string(kScriptCalls) +
                                       " do assert(xbee_tdcp_command('NODE', 'get')) end\n"}}) {}
};

void BM_ATRoundTrip(benchmark::State& state) {
  XbeeBench b;
  long failed = 0;
  for (auto _ : state) {
    if (!castra_test::CallService(*b.service, "XBEE", "RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}}).Ok) {
      failed++;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ATRoundTrip)->UseRealTime();

void BM_NamedATRoundTrip(benchmark::State& state) {
  XbeeBench b;
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = castra_test::CallService(*b.service, "XBEE", "SL");
    if (!r.Ok || kovel::GetReplyNode("SerialNumberLow", r.Reply) != "40A0B0C0") failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_NamedATRoundTrip)->UseRealTime();

void BM_EventFramesToScriptRuns(benchmark::State& state) {
  XbeeBench b;
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += Frame(std::string("\x81\x10\x01\x30\x00", 5) + "temperature 21.5");
  bench_radio::EventBatches(state, b.dev, batch, kBatch, b.log);
}
BENCHMARK(BM_EventFramesToScriptRuns)->UseRealTime()->Iterations(3);

std::once_flag gTdcpOnce;
std::unique_ptr<XbeeBench> gTdcp;

void BM_TdcpRoundTrip(benchmark::State& state) {
  std::call_once(gTdcpOnce, [] { gTdcp = std::make_unique<XbeeBench>(); });
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = castra_test::CallService(*gTdcp->service,
        "XBEE", "RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "NODE"}, {"TDCPCommand", "get"}});
    if (!r.Ok) failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_TdcpRoundTrip)->UseRealTime()->Threads(1)->Threads(8);

void BM_ScriptTdcpCommand(benchmark::State& state) {
  std::call_once(gTdcpOnce, [] { gTdcp = std::make_unique<XbeeBench>(); });
  long failed = 0;
  double scriptSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    castra::TCallResult r = castra_test::CallService(*gTdcp->service, "SCRIPT", "ExecuteScript", {{"Name", "tdcp_loop"}});
    scriptSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.Ok) failed++;
    state.PauseTiming();
    t0 = Clock::now();
    for (int i = 0; i < kScriptCalls; i++) {
      if (!castra_test::CallService(*gTdcp->service, "XBEE", "RequestTDCPCommand",
                                    {{"NodeIdentifierOrRemoteAddress", "NODE"}, {"TDCPCommand", "get"}})
               .Ok) {
        failed++;
      }
    }
    plainSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.ResumeTiming();
  }
  const double calls = static_cast<double>(state.iterations()) * kScriptCalls;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["plain_per_s"] = plainSeconds > 0 ? calls / plainSeconds : 0;
  // The script's rate over the plain one.
  state.counters["ratio"] = scriptSeconds > 0 ? plainSeconds / scriptSeconds : 0;
}
BENCHMARK(BM_ScriptTdcpCommand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The shared service goes before the process's own statics do.
  gTdcp.reset();
  benchmark::Shutdown();
  return 0;
}
