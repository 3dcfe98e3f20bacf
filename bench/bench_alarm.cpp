// ALARM requests on the real Castra program against one emulated alarm
// device on 127.0.0.3.
//
// BM_StoreAlarm: StoreAlarm round trips (each one a request to the server
// and one short TCP exchange of the server with the device) from 1 and 8
// clients at once, beside BASIC GetServerInfo round trips on the same
// server, which show what the request path costs without a device. The two
// run in short rounds that take turns, and the medians over the rounds are
// reported: storealarm_per_s, serverinfo_per_s and their ratio
// storealarm_over_serverinfo (median of the rounds' ratios).
//
// BM_GetADBuffer: one client reading the device's four A/D channels with
// summaries and Data (8228 bytes from the device, a reply of about 25 kB);
// median and 90th percentile latency in milliseconds.
//
// BM_ScriptADBuffer: alarm_adbuff_get from a script (the device look-up and
// GetADBuffer in-process, the reply turned into four Lua arrays of 1024
// samples) beside the plain client's GetADBuffer, in rounds that take
// turns: a script run of 10 calls gives one call's latency as a tenth of
// the run. Counters: script_median_ms, client_median_ms and
// script_over_client (median of the rounds' ratios).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchNet.h"
#include "BenchStats.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

using namespace kovel;

// A request made once: its "SMG:" line and its encrypted body.
struct Wire {
  std::string line;
  std::string body;
};

Wire Encrypted(const Lines& Request) {
  pugi::xml_document doc;
  LoadLines(doc, Request);
  Wire w;
  if (!RC2TransportEncrypt(SaveBytes(doc), w.body)) throw std::runtime_error("encrypt failed");
  w.line = "SMG:" + std::to_string(w.body.size());
  w.line.push_back('\0');
  return w;
}

struct Setup {
  castra_test::TAlarmDeviceEmulator device{"127.0.0.3"};
  castra_test::CastraServer castra;
  Wire storeAlarm, serverInfo, adBuffer, scriptRun;
  static constexpr int kScriptCalls = 10;

  Setup() {
    std::vector<std::uint16_t> samples(1024);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i % 1024);
    for (int ch = 1; ch <= 4; ++ch) {
      device.SetADBlock(ch, castra_test::TAlarmDeviceEmulator::ADBlock(1, 17, 17, samples));
    }
    castra_test::TAlarmDeviceFileItem item = castra_test::AlarmDeviceItem("Bench", device);
    item.Group = "Bench";
    castra_test::WriteAlarmDeviceFile(castra.ConfigFolder() + "/alarmdevice.xml", {item}, "2024/01/01 00:00:00");
    std::filesystem::create_directories(castra.ConfigFolder() + "/Scripts");
    castra_test::WriteFileBytes(castra.ConfigFolder() + "/Scripts/adbuff.lua",
                                "for i = 1, " + std::to_string(kScriptCalls) +
                                    " do\n"
                                    "  local ok, samples = alarm_adbuff_get('Bench')\n"
                                    "  if not ok or #samples ~= 1024 then error('alarm_adbuff_get failed') end\n"
                                    "end\n");
    castra.Start();
    if (!castra.WaitModule("ALARM", "ONLINE")) throw std::runtime_error("ALARM did not come online");
    const std::string uid =
        castra_test::DocText(castra.Call("ALARM", "GetCachedAlarmList"), "Document/AlarmList/Item/UID");

    Lines store;
    BuildCmdSkel("ALARM", "StoreAlarm", store, false);
    AddRequestNode("UID", uid, store);
    pugi::xml_document doc;
    LoadLines(doc, store);
    pugi::xml_node rundle = doc.document_element().append_child("Document").append_child("Rundle");
    for (const char* e : {"Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen", "Beep1", "Beep2"}) {
      rundle.append_child(e).text() = std::string(e) == "Green" ? "ON" : "OFF";
    }
    store = SaveLines(doc);
    if (castra_test::ReplyResult(castra.Call(store)) != "Success") throw std::runtime_error("StoreAlarm failed");
    storeAlarm = Encrypted(store);

    Lines info;
    BuildCmdSkel("BASIC", "GetServerInfo", info, false);
    serverInfo = Encrypted(info);

    Lines ad;
    BuildCmdSkel("ALARM", "GetADBuffer", ad, false);
    AddRequestNode("UID", uid, ad);
    if (castra_test::ReplyResult(castra.Call(ad)) != "Success") throw std::runtime_error("GetADBuffer failed");
    adBuffer = Encrypted(ad);

    Lines run;
    BuildCmdSkel("SCRIPT", "ExecuteScript", run, false);
    AddRequestNode("Name", "adbuff", run);
    if (!castra.WaitModule("SCRIPT", "ONLINE")) throw std::runtime_error("SCRIPT did not come online");
    const Lines ran = castra.Call(run);
    if (castra_test::ReplyResult(ran) != "Success") {
      throw std::runtime_error("adbuff.lua failed: " + castra_test::ReplyNode(ran, "ErrorText"));
    }
    scriptRun = Encrypted(run);
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_StoreAlarm(benchmark::State& state) {
  Setup& s = Shared();
  const int clients = static_cast<int>(state.range(0));
  const int perRound = clients == 1 ? 200 : 800;
  constexpr int kRounds = 7;
  struct Side {
    const char* name;
    const Wire* wire;
    std::vector<double> rates;
  };
  Side sides[] = {{"storealarm", &s.storeAlarm, {}}, {"serverinfo", &s.serverInfo, {}}};
  std::atomic<int> failures{0};
  double storeSeconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        Side& side = sides[(round + k) % 2];
        const double seconds = bench_net::RunSpread(clients, perRound, [&] {
          std::string reply;
          if (!bench_net::WireExchange(s.castra.Port(), side.wire->line, side.wire->body, reply)) ++failures;
        });
        side.rates.push_back(perRound / seconds);
        if (&side == &sides[0]) storeSeconds += seconds;
      }
    }
    state.SetIterationTime(storeSeconds);
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < sides[0].rates.size(); ++i) ratios.push_back(sides[0].rates[i] / sides[1].rates[i]);
  state.counters["storealarm_per_s"] = bench_stats::Median(sides[0].rates);
  state.counters["serverinfo_per_s"] = bench_stats::Median(sides[1].rates);
  state.counters["storealarm_over_serverinfo"] = bench_stats::Median(ratios);
  state.counters["failures"] = failures.load();
}

BENCHMARK(BM_StoreAlarm)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetADBuffer(benchmark::State& state) {
  Setup& s = Shared();
  std::vector<double> ms;
  int failures = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    if (!bench_net::WireExchange(s.castra.Port(), s.adBuffer.line, s.adBuffer.body, reply)) ++failures;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms.push_back(took.count());
    state.SetIterationTime(took.count() / 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = bench_stats::Median(ms);
  state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
  state.counters["failures"] = failures;
}

BENCHMARK(BM_GetADBuffer)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScriptADBuffer(benchmark::State& state) {
  Setup& s = Shared();
  constexpr int kRounds = 15;
  std::vector<double> script, client, ratios;
  int failures = 0;
  const auto timed = [&](const Wire& w) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    if (!bench_net::WireExchange(s.castra.Port(), w.line, w.body, reply)) ++failures;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double perCall = timed(s.scriptRun) / Setup::kScriptCalls;
      std::vector<double> plain;
      for (int i = 0; i < Setup::kScriptCalls; ++i) plain.push_back(timed(s.adBuffer));
      script.push_back(perCall);
      client.push_back(bench_stats::Median(plain));
      ratios.push_back(perCall / client.back());
      total += perCall * Setup::kScriptCalls;
    }
    state.SetIterationTime(total / 1000);
  }
  state.counters["script_median_ms"] = bench_stats::Median(script);
  state.counters["client_median_ms"] = bench_stats::Median(client);
  state.counters["script_over_client"] = bench_stats::Median(ratios);
  state.counters["failures"] = failures;
}

BENCHMARK(BM_ScriptADBuffer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
