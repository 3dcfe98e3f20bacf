// Serial ports through pseudo-terminals: how fast frames go from the
// device into the server, and how fast a device answers a query.
//
// BM_PtyRawBytes: the byte rate of the pseudo-terminal itself, the device's
//   bytes read by a port link's receive thread (the ceiling for the rest).
// BM_FramesToList/<type>: frames of each framer (STRING and TWE lines,
//   FIRMATA messages, RAW chunks) written by the device in batches of 1000
//   (3000 Firmata messages) and taken from a buffered port's receive list;
//   for RAW the items are bytes, chunks being what the port delivers.
// BM_LinesToScripts: STRING lines of an unbuffered port through the
//   device-event queue (16 workers) into runs that do nothing (the cost of
//   framing and queueing alone).
// BM_LinesToScriptRuns: the same lines into real SERIAL_STRING runs of an
//   empty script through SCRIPT ExecuteScript in-process (16 Lua states).
// BM_QueryStringRoundTrip: SERIAL QueryString in-process (request,
//   dispatcher, write, device answer, hand-over through SESSION, reply)
//   against a device that answers at once.
//
// Each reports frames (or bytes, or round trips) per second; "lost" counts
// frames that never arrived (none are expected: the batches stay below
// every limit).
#include <atomic>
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
#include "Castra/serial/FirmataComOperation.h"
#include "Castra/serial/SerialSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "platform/serial/SerialLink.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace {

using castra::devices::TFirmataComOperation;
using castra::devices::TSerialPortConfig;
using castra::devices::TSerialPortEnv;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

// Waits until Done() or ten seconds pass.
template <class P>
bool WaitFor(P Done) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (!Done()) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_PtyRawBytes(benchmark::State& state) {
  castra_test::TempDir dir;
  castra_test::TPtyDevice dev(dir.Path() + "/COM1");
  std::atomic<size_t> got{0};
  platform::serial::SerialLink::Callbacks cb;
  cb.OnData = [&](const unsigned char*, size_t n) { got += n; };
  platform::serial::SerialLink link("COM1", dir.Path(), {115200}, cb);
  link.Start();
  const std::string block(64 * 1024, 'x');
  size_t lost = 0;
  for (auto _ : state) {
    got = 0;
    dev.Send(block);
    if (!WaitFor([&] { return got.load() == block.size(); })) lost += block.size() - got.load();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_PtyRawBytes)->UseRealTime();

void FramesToList(benchmark::State& state, const std::string& Type, const std::string& Frame, int FramesIn = 1) {
  castra_test::TempDir dir;
  castra_test::TPtyDevice dev(dir.Path() + "/COM1");
  TSerialPortEnv env;
  env.PortFolder = dir.Path();
  env.ListLimit = 1u << 30;
  TFirmataComOperation port(TSerialPortConfig{"COM1", Type, "True", "115200", "8", "1", "NONE", "NONE", ""},
                            115200, true, env);
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += Frame;
  const bool raw = Type == "RAW";
  const size_t want = raw ? batch.size() : static_cast<size_t>(kBatch) * FramesIn;
  size_t lost = 0;
  for (auto _ : state) {
    dev.Send(batch);
    size_t got = 0;
    std::string entry;
    size_t left = 0;
    WaitFor([&] {
      while (got < want && port.TakeOldest(entry, left)) got += raw ? entry.size() / 2 : 1;
      return got >= want;
    });
    lost += want - got;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * want));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_FramesToList_STRING(benchmark::State& s) { FramesToList(s, "STRING", "temperature 21.5 C\r\n"); }
void BM_FramesToList_TWE(benchmark::State& s) { FramesToList(s, "TWE", ":7881150175000038002899\r\n"); }
void BM_FramesToList_FIRMATA(benchmark::State& s) {
  FramesToList(s, "FIRMATA", std::string("\x90\x01\x00\xE0\x7F\x01\xF0\x71\x41\x00\x42\x00\xF7", 13), 3);
}
void BM_FramesToList_RAW(benchmark::State& s) { FramesToList(s, "RAW", "0123456789abcdef"); }
BENCHMARK(BM_FramesToList_STRING)->UseRealTime();
BENCHMARK(BM_FramesToList_TWE)->UseRealTime();
BENCHMARK(BM_FramesToList_FIRMATA)->UseRealTime();
BENCHMARK(BM_FramesToList_RAW)->UseRealTime();

void BM_LinesToScripts(benchmark::State& state) {
  castra_test::TempDir dir;
  castra_test::TPtyDevice dev(dir.Path() + "/COM1");
  std::atomic<long> runs{0};
  TSerialPortEnv env;
  env.PortFolder = dir.Path();
  env.Queue = std::make_shared<castra::devices::TDeviceEventQueue>(16);
  env.RunScript = [&](const std::string&, const castra::devices::TScriptParams&) { ++runs; };
  TFirmataComOperation port(TSerialPortConfig{"COM1", "STRING", "False", "115200", "8", "1", "NONE", "NONE", "Bench"},
                            115200, false, env);
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += "temperature 21.5 C\r\n";
  long lost = 0;
  for (auto _ : state) {
    runs = 0;
    dev.Send(batch);
    WaitFor([&] { return runs.load() == kBatch; });
    env.Queue->WaitIdle(std::chrono::seconds(10));
    lost += kBatch - runs.load();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["threads"] = env.Queue->PeakThreads();
}
BENCHMARK(BM_LinesToScripts)->UseRealTime();

// A service with SESSION, SCRIPT and SERIAL and one STRING port whose
// device answers every line at once; the port's SERIAL_STRING script does
// nothing.
struct ServiceBench {
  explicit ServiceBench(bool Buffered) : dev(ports.Path() + "/COM1") {
    const std::string folder = home.Path() + "/Norvane";
    std::filesystem::create_directories(folder + "/Scripts");
    castra_test::WriteFileBytes(folder + "/Scripts/SERIAL_STRING.lua", "local line = g_params['STRING']\n");
    service = castra_test::StartModuleService(
        home.Path(), log.Port(), ports.Path(),
        std::string("<Session><AutoOnline>False</AutoOnline></Session>"
                    "<Script><AutoOnline>False</AutoOnline><UsePeriodicTimer>False</UsePeriodicTimer></Script>"
                    "<Serial><AutoOnline>False</AutoOnline><StringBufferLimit>100</StringBufferLimit><DeviceList><Item>"
                    "<COMPort>COM1</COMPort><Type>STRING</Type><BufferedMode>") +
            (Buffered ? "True" : "False") +
            "</BufferedMode><BaudRate>115200</BaudRate><DataBits>8</DataBits><StopBits>1</StopBits>"
            "<ParityBit>NONE</ParityBit><FlowControl>NONE</FlowControl></Item></DeviceList></Serial>",
        {&basic, &session, &script, &serial}, basic);
    session.StartupFromConfig(*service);
    script.StartupFromConfig(*service);
    serial.StartupFromConfig(*service);
    dev.AnswerLines([](const std::string& l) { return "re:" + l + "\r\n"; });
  }
  ~ServiceBench() { service->ServiceStop(); }

  castra_test::TempDir home, ports;
  castra_test::EventLogCatcher log;
  castra_test::TPtyDevice dev;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TScriptSvcMod script;
  castra::TSerialSvcMod serial;
  std::unique_ptr<castra::TNVAppService> service;
};

void BM_LinesToScriptRuns(benchmark::State& state) {
  ServiceBench b(false);
  b.dev.StopAnswering();
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  std::string batch;
  for (int i = 0; i < kBatch; i++) batch += "temperature 21.5 C\r\n";
  long lost = 0;
  for (auto _ : state) {
    const auto before = queue->Done();
    b.dev.Send(batch);
    WaitFor([&] { return queue->Done() - before >= static_cast<std::uint64_t>(kBatch); });
    lost += kBatch - static_cast<long>(queue->Done() - before);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["threads"] = queue->PeakThreads();
  if (b.log.Contains("ExecuteScript failed")) state.SkipWithError("a SERIAL_STRING run failed");
}
BENCHMARK(BM_LinesToScriptRuns)->UseRealTime();

void BM_QueryStringRoundTrip(benchmark::State& state) {
  ServiceBench b(true);
  long failed = 0;
  for (auto _ : state) {
    castra::TCallResult r = castra_test::CallService(*b.service, "SERIAL", "QueryString",
                                                     {{"COMPort", "COM1"}, {"SerialData", "ask"}},
                                                     {{"trailing_cr", "yes"}});
    if (!r.Ok || kovel::GetReplyNode("ReplyStringData", r.Reply) != "re:ask") failed++;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_QueryStringRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
