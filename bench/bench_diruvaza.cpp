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
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/devices/DiruvazaSvcMod.h"
#include "Castra/devices/TavroComOperation.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/sessions/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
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

// A service with SESSION, SCRIPT and DIRUVAZA, the board at COM5; the
// event script reads its fields and does nothing else.
struct ServiceBench {
  ServiceBench() : board(ports.Path() + "/COM5") {
    const std::string folder = home.Path() + "/Norvane";
    std::filesystem::create_directories(folder + "/Scripts");
    castra_test::WriteFileBytes(folder + "/Scripts/DIRUVAZA_EVENT_DATA.lua",
                                "local n = tonumber(g_params['EVENT_DATA_COUNT'])\n"
                                "local last = g_params['EVENT_DATA_' .. n]\n");
    std::ofstream(folder + "/NVAppService.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"" << kovel::KOVEL_NAMESPACE
        << "\"><ServiceMain><PortNumber>" << castra_test::FreeTcpPort() << "</PortNumber><SerialPortFolder>"
        << ports.Path() << "</SerialPortFolder></ServiceMain><Class>"
        << "<MessageBackup><AutoOnline>False</AutoOnline></MessageBackup>"
        << "<Session><AutoOnline>False</AutoOnline></Session>"
        << "<Script><AutoOnline>False</AutoOnline><UsePeriodicTimer>False</UsePeriodicTimer></Script>"
        << "<DIRUVAZA><AutoOnline>False</AutoOnline><COMPort>COM5</COMPort></DIRUVAZA></Class></Document>";
    castra::TServiceOptions o;
    o.ProgramFilesDir = home.Path();
    o.LogPort = log.Port();
    o.DatabaseServer = "none";
    service = std::make_unique<castra::TNVAppService>(o);
    service->SetModules({&basic, &session, &script, &diruvaza});
    service->BasicSvcMod = &basic;
    if (!service->ServiceStart()) throw std::runtime_error("service did not start");
    session.StartupFromConfig(*service);
    script.StartupFromConfig(*service);
    diruvaza.StartupFromConfig(*service);
    board.Set("pos", 1, "1500");
  }
  ~ServiceBench() { service->ServiceStop(); }

  castra_test::TempDir home, ports;
  castra_test::EventLogCatcher log;
  castra_test::TTavroBoardSim board;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TScriptSvcMod script;
  castra::TDIRUVAZASvcMod diruvaza;
  std::unique_ptr<castra::TNVAppService> service;
};

void BM_ExecuteTAVROCommand(benchmark::State& state) {
  ServiceBench b;
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = b.service->Call("DIRUVAZA", "ExecuteTAVROCommand", {{"RequestString", "pos1"}});
    if (!r.Ok || kovel::GetReplyNode("ReplyString", r.Reply) != "pos1@#62;1500") failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ExecuteTAVROCommand)->UseRealTime();

void BM_TavroQuery(benchmark::State& state) {
  ServiceBench b;
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = b.service->Call("DIRUVAZA", "TAVRO_pos", {{"Channel", "1"}});
    if (!r.Ok || kovel::GetReplyNode("Position", r.Reply) != "1500") failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_TavroQuery)->UseRealTime();

void BM_EventLinesToScriptRuns(benchmark::State& state) {
  ServiceBench b;
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += "$$$,1,0," + std::to_string(i) + castra_test::TTavroBoardSim::End();
  long lost = 0;
  for (auto _ : state) {
    const auto before = queue->Done();
    b.board.Pty().Send(batch);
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
