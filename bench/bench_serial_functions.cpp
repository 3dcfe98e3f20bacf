// The serial script functions: what a script pays per call over the
// request it sends, and the 7-bit packing functions' throughput.
//
// BM_SerialPrintVsTransmitData: serial_print calls from inside a script
//   (1000 a run) beside the same TransmitData request sent by a plain
//   in-process caller of the service object (1000 a round), against SERIAL
//   with one STRING port whose device (a pseudo-terminal) reads every line.
//   Reports "serial_print/s", "TransmitData/s" and their "ratio" (script
//   calls per plain request; 1 would mean the function costs nothing).
// BM_Hex72ToTbl: hex72_to_tbl of a 1 MiB hex72 text (2 digits), bytes of
//   text per second.
// BM_TblToHex72: tbl_to_hex72 of a table of 262,144 numbers (2 digits),
//   bytes of the hex72 text made per second.
// The hex72 runs build their input, then call ten times; the time of a run
// that only builds the input is taken off, so the time is the calls'.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/ScriptRun.h"
#include "Castra/serial/SerialSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 1000;

// SESSION and SERIAL with one STRING port (COM7) whose device reads and
// drops every line, and a pool of one Lua state over the service object.
struct SerialBench {
  SerialBench() : dev(ports.Path() + "/COM7") {
    service = castra_test::StartModuleService(
        home.Path(), log.Port(), ports.Path(),
        "<Session><AutoOnline>False</AutoOnline></Session>"
        "<Serial><AutoOnline>False</AutoOnline><DeviceList><Item><COMPort>COM7</COMPort><Type>STRING</Type>"
        "<BufferedMode>False</BufferedMode><BaudRate>115200</BaudRate></Item></DeviceList></Serial>",
        {&basic, &session, &serial}, basic);
    session.StartupFromConfig(*service);
    serial.StartupFromConfig(*service);
    dev.AnswerLines([](const std::string&) { return std::string(); });
    pool = std::make_shared<castra::TLUASessionPool>(1, scripts.Path(), castra::script::ScriptFunctionTable(),
                                                     service.get(),
                                                     [](const std::string&, const std::string&, int) {});
    if (!pool->InitPool()) throw std::runtime_error(pool->FLastErrorMessage);
  }
  ~SerialBench() {
    pool.reset();
    service->ServiceStop();
  }

  // Runs Source; raises with the run's failure.
  void Run(const std::string& Source) {
    castra::script::TRunRequest r;
    r.TaskID = castra::script::NewTaskID();
    r.File.Path = "/bench/bench.lua";
    r.File.Source = Source;
    r.ShortName = "bench";
    r.Sender = "bench";
    castra::script::RunScript(*pool, r);
  }

  castra_test::TempDir home, ports, scripts;
  castra_test::EventLogCatcher log;
  castra_test::TPtyDevice dev;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TSerialSvcMod serial;
  std::unique_ptr<castra::TNVAppService> service;
  std::shared_ptr<castra::TLUASessionPool> pool;
};

void BM_SerialPrintVsTransmitData(benchmark::State& state) {
  SerialBench b;
  const std::string script = "for i = 1, " + std::to_string(kCalls) +
                             " do if not serial_print('COM7', 'temperature 21.5 C', 1) then error('failed') end end";
  const kovel::Lines request = castra_test::RequestWith(
      "SERIAL", "TransmitData", {{"COMPort", "COM7"}, {"SerialData", "temperature 21.5 C"}},
      {{"trailing_cr", "yes"}, {"trailing_lf", "no"}}, {{"SerialData", "encode", "string"}});

  double scriptSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    b.Run(script);
    auto t1 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      kovel::Lines q = request;
      if (!b.service->Send("localhost", q).Ok) throw std::runtime_error("TransmitData failed");
    }
    auto t2 = Clock::now();
    scriptSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double calls = static_cast<double>(state.iterations()) * kCalls;
  state.counters["serial_print/s"] = calls / scriptSeconds;
  state.counters["TransmitData/s"] = calls / plainSeconds;
  state.counters["ratio"] = plainSeconds / scriptSeconds;
}
BENCHMARK(BM_SerialPrintVsTransmitData)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs Setup and then Call ten times; the time of a run of Setup alone is
// taken off. Bytes is what one call processes.
void Hex72(benchmark::State& state, const std::string& Setup, const std::string& Call, double Bytes) {
  SerialBench b;
  const std::string full = Setup + " for i = 1, 10 do " + Call + " end";
  for (auto _ : state) {
    auto t0 = Clock::now();
    b.Run(Setup);
    auto t1 = Clock::now();
    b.Run(full);
    auto t2 = Clock::now();
    const double took = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
    state.SetIterationTime(took > 0 ? took : 1e-9);
  }
  state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * 10 * Bytes));
}

constexpr int kNumbers = 262144;

void BM_Hex72ToTbl(benchmark::State& state) {
  Hex72(state, "local text = string.rep('2C02', " + std::to_string(kNumbers) + ")", "local t = hex72_to_tbl(text)",
        4.0 * kNumbers);
}
BENCHMARK(BM_Hex72ToTbl)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TblToHex72(benchmark::State& state) {
  Hex72(state, "local t = {} for i = 1, " + std::to_string(kNumbers) + " do t[i] = i % 16384 end",
        "local s = tbl_to_hex72(t)", 4.0 * kNumbers);
}
BENCHMARK(BM_TblToHex72)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
