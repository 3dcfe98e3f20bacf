// The radio benchmarks' common ground. A radio module in API mode on the device end of
// a pseudo-terminal: it cuts what the server writes into frames and sends
// back what Answer makes of each frame's data (frame type on, without
// length and checksum). Small and fast, so that the module's side costs
// next to nothing.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/radio/ApiFrame.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace bench_radio {

// A whole frame around Data.
inline std::string Frame(const std::string& Data) {
  std::string f = {static_cast<char>(0x7E), static_cast<char>(Data.size() >> 8), static_cast<char>(Data.size() & 0xFF)};
  return f + Data + std::string(1, static_cast<char>(castra::devices::ApiChecksum(Data)));
}

class TApiResponder {
 public:
  using TAnswer = std::function<std::string(const std::string& FrameData)>;
  TApiResponder(castra_test::TPtyDevice& Dev, TAnswer Answer)
      : FDev(Dev), FAnswer(std::move(Answer)), FThread([this] { Run(); }) {}
  ~TApiResponder() {
    FStop = true;
    FThread.join();
  }

 private:
  void Run() {
    std::string buf;
    while (!FStop) {
      pollfd p{FDev.MasterFd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::read(FDev.MasterFd(), tmp, sizeof tmp);
      if (n <= 0) continue;
      buf.append(tmp, static_cast<size_t>(n));
      std::string out;
      while (buf.size() >= 3) {
        const size_t len = (static_cast<unsigned char>(buf[1]) << 8) | static_cast<unsigned char>(buf[2]);
        if (buf.size() < len + 4) break;
        out += FAnswer(buf.substr(3, len));
        buf.erase(0, len + 4);
      }
      if (!out.empty()) FDev.Send(out);
    }
  }

  castra_test::TPtyDevice& FDev;
  TAnswer FAnswer;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A service with SESSION, MASTERS, SCRIPT (4 Lua states) and the radio
// service Module of request class Class on COM1, its module answering with
// Answer; Scripts are written as (name, Lua text); the directory filled
// once with UpdateDeviceMaster.
template <class Module>
struct TRadioBench {
  TRadioBench(const std::string& Class, TApiResponder::TAnswer Answer,
              const std::vector<std::pair<std::string, std::string>>& Scripts)
      : dev(ports.Path() + "/COM1"), responder(dev, std::move(Answer)) {
    const std::string folder = home.Path() + "/Norvane";
    std::filesystem::create_directories(folder + "/Scripts");
    for (const auto& [name, text] : Scripts) castra_test::WriteFileBytes(folder + "/Scripts/" + name + ".lua", text);
    service = castra_test::StartModuleService(
        home.Path(), log.Port(), ports.Path(),
        "<Session><AutoOnline>False</AutoOnline></Session><Masters><AutoOnline>False</AutoOnline></Masters>"
        "<Script><AutoOnline>False</AutoOnline><SessionPool>4</SessionPool>"
        "<UsePeriodicTimer>False</UsePeriodicTimer></Script><" +
            Class + "><AutoOnline>False</AutoOnline><COMPort>COM1</COMPort><COMTimeOut>2000</COMTimeOut></" + Class +
            ">",
        {&basic, &session, &masters, &script, &module}, basic);
    session.StartupFromConfig(*service);
    masters.StartupFromConfig(*service);
    script.StartupFromConfig(*service);
    module.StartupFromConfig(*service);
    if (!castra_test::CallService(*service, Class, "UpdateDeviceMaster").Ok) {
      throw std::runtime_error("UpdateDeviceMaster failed");
    }
  }
  ~TRadioBench() { service->ServiceStop(); }

  castra_test::TempDir home, ports;
  castra_test::EventLogCatcher log;
  castra_test::TPtyDevice dev;
  TApiResponder responder;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TMastersMod masters;
  castra::TScriptSvcMod script;
  Module module;
  std::unique_ptr<castra::TNVAppService> service;
};

// Sends Batch (Count event frames) once per iteration and waits until the
// device-event queue has run Count more jobs (at most 60 s); "lost" counts
// the jobs that did not run. A log that tells of a failed script run marks
// the benchmark failed.
inline void EventBatches(benchmark::State& State, castra_test::TPtyDevice& Dev, const std::string& Batch, int Count,
                         castra_test::EventLogCatcher& Log) {
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  long lost = 0;
  for (auto _ : State) {
    const auto before = queue->Done();
    Dev.Send(Batch);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue->Done() - before < static_cast<std::uint64_t>(Count) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lost += Count - static_cast<long>(queue->Done() - before);
  }
  State.SetItemsProcessed(State.iterations() * Count);
  State.counters["lost"] = static_cast<double>(lost);
  State.counters["threads"] = queue->PeakThreads();
  if (Log.Contains("ExecuteScript failed")) State.SkipWithError("an event script run failed");
}

}  // namespace bench_radio
