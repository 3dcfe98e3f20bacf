// MQTT through the real server and a mosquitto broker of the benchmark's
// own (both started on free ports of 127.0.0.1).
//
// BM_Inbound/<qos>/<n>: streams of n publications from mosquitto_pub -l
// (MQTT 3.1), in rounds that take the two sides in turn (each round in
// the other order): a stream to a topic that the server's end point
// subscribes to, then one to a topic that `mosquitto_sub -V mqttv31 -C n`
// subscribes to. Each side's rate is n over the time from the publisher's
// start to the last delivery (the server's: its n-th MQTT_PUBLISH run of
// a no-op Lua script, counted by its command counter), both looked at
// every 10 ms. Counters:
//   script_runs_per_s  the server's rate (median over the rounds)
//   sub_per_s          mosquitto_sub's rate (median)
//   ratio              median of the rounds' script_runs_per_s / sub_per_s
//                      (goal: 0.9 or more)
//   server_cpu_us_per_run  the server's CPU time (user and system) per run
//   lost_server, lost_sub, dropped   publications that never ran or
//                      arrived, and those the server's queue dropped
//   load_avg           the machine's one-minute load average at the start
// The publication queue is set above n, so nothing may be lost; the rounds
// are 5 unless BENCH_ROUNDS says otherwise. n is chosen so that a phase
// lasts a few seconds at either QoS (about 20,000 a second at QoS 0, 8,000
// at QoS 1 on a quiet machine), as in the other benchmarks that alternate
// their sides.
// BM_InboundBurst: QoS 0 bursts of mosquitto_pub -l to the server and a
// mosquitto_sub, the server with the product's publication queue (1000):
// bursts that double in size
// until the queue drops some, then halved intervals between the largest
// clean and the smallest dropping one. Counters:
//   first_drop_burst   the smallest burst seen to drop (to 1/16 of itself)
//   last_clean_burst   the largest burst seen to run whole
//   dropped_of_20000   drops of a burst of 20,000
//   queue_limit, load_avg
//
// BM_Outbound/<qos>: N PUBLISH requests sent to the server over the
// protocol (8 clients, a connection each) beside mosquitto_pub -l with N
// lines at the same QoS, the two in turn in rounds (each round in the
// other order); a mosquitto_sub counts what arrived of both.
//   castra_per_s, mosquitto_pub_per_s (median rates), ratio (median of the
//   rounds' castra over mosquitto_pub), failures, lost
//
// BM_ScriptPublish/<qos>: one script run that calls mqtt_publish N times
// (each an in-process PUBLISH request on the script's thread) beside one
// plain client sending N PUBLISH requests one after another over the
// protocol, the two in turn in rounds; a mosquitto_sub counts what arrived
// of both.
//   script_per_s, client_per_s (median rates), script_over_client (median
//   of the rounds' ratios; goal: 1 or more: the script saves the
//   connection and the cipher of every request), failures, lost
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "BenchNet.h"
#include "BenchPhases.h"
#include "BenchStats.h"
#include "Castra/script/ScriptFileCache.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/MqttBroker.h"
#include "support/MqttConfig.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;
using Clock = std::chrono::steady_clock;

namespace {

// The broker, the server with one end point on it (connected), the no-op
// event script.
struct TRig {
  explicit TRig(int QueueLimit) {
    MqttEndPointSpec e;
    e.ClientID = "bench";
    e.Port = std::to_string(broker.Port());
    e.User = broker.Opts().User;
    e.Password = broker.Opts().Password;
    e.RecvBuffInit = "65536";
    WriteMqttConfig(home.Path(), {e});
    const fs::path scripts = fs::path(home.Path()) / "Norvane" / "Scripts";
    fs::create_directories(scripts);
    WriteFileBytes(scripts / "MQTT_PUBLISH.lua", "-- nothing to do\n");
    const auto written = Clock::now();

    CastraServer::Options o;
    o.Home = home.Path();
    o.Quiet = true;
    o.Settings["Class/MQTT/KeepAliveTimer"] = "0";
    o.Settings["Class/MQTT/PublishQueueLimit"] = std::to_string(QueueLimit);
    o.Settings["Class/Script/UsePeriodicTimer"] = "False";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    if (!server->WaitModule("MQTT", "ONLINE") || !server->WaitModule("SCRIPT", "ONLINE")) {
      throw std::runtime_error("MQTT or SCRIPT did not come online");
    }
    Expect(server->Call("MQTT", "CreateEndPoint", {{"ClientID", "bench"}}));
    Expect(server->Call("MQTT", "CONNECT", {{"ClientID", "bench"}}));
    // The script service keeps a script's bytes once its file has stood
    // unchanged for a while, as an event script in service has: measured
    // from then on.
    std::this_thread::sleep_until(written + castra::script::TScriptFileCache::TLimits().SettleTime +
                                  std::chrono::milliseconds(200));
  }

  static void Expect(const kovel::Lines& Reply) {
    if (ReplyResult(Reply) != "Success") {
      throw std::runtime_error("request failed: " + ReplyNode(Reply, "ErrorText"));
    }
  }

  // A PUBLISH request of the end point "bench".
  static kovel::Lines PublishRequest(const std::string& Topic, int QoS, const std::string& Payload) {
    kovel::Lines q;
    kovel::BuildCmdSkel("MQTT", "PUBLISH", q, false);
    kovel::AddRequestNode("ClientID", "bench", q);
    kovel::AddRequestNode("Topic", Topic, q);
    kovel::AddRequestNode("QoS", std::to_string(QoS), q);
    kovel::AddRequestNode2("Payload", Payload, q, {"encode=string"});
    return q;
  }

  long long Executed() {
    return std::stoll(DocText(server->Call("BASIC", "GetServerInfo"), "Document/ServerInfo/TotalCommandsExecuted"));
  }

  std::size_t Dropped() {
    std::size_t n = 0;
    for (const auto& l : server->Log().Lines()) {
      auto at = l.find("), ");
      if (l.find("publication(s) dropped") != std::string::npos && at != std::string::npos) {
        n += std::stoul(l.substr(at + 3));
      }
    }
    return n;
  }

  // mosquitto_pub -l of Lines lines, in the background.
  std::unique_ptr<MqttProcess> PublishLines(const std::string& Topic, int QoS, int Lines) {
    const std::string file = work.Path() + "/lines-" + Topic.substr(Topic.rfind('/') + 1);
    std::string text;
    for (int i = 0; i < Lines; ++i) text += "message " + std::to_string(i) + "\n";
    WriteFileBytes(file, text);
    std::string cmd;
    auto args = broker.ClientArgs("mosquitto_pub");
    args.insert(args.end(), {"-t", Topic, "-q", std::to_string(QoS), "-l"});
    for (const auto& a : args) cmd += "'" + a + "' ";
    return std::make_unique<MqttProcess>(std::vector<std::string>{"sh", "-c", cmd + "< '" + file + "'"},
                                         work.Path() + "/pub.out");
  }

  MqttBroker broker{MqttBroker::Options{"castra", "s3cret", false, {"max_queued_messages 0"}}};
  TempDir home, work;
  std::unique_ptr<CastraServer> server;
};

std::size_t CountLines(const std::string& Text) { return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n')); }

// One stream of N publications from mosquitto_pub -l to Topic, as one
// phase: the seconds from the publisher's start until Done() (looked at
// every 10 ms) holds, or until Stalled() has held for 3 s; Done and
// Stalled are asked the same way for both sides.
template <class Done, class Progress>
double StreamPhase(TRig& Rig, const std::string& Topic, int QoS, int N, Done done, Progress progress) {
  const auto t0 = Clock::now();
  auto pub = Rig.PublishLines(Topic, QoS, N);
  long long last = -1;
  auto lastChange = Clock::now();
  auto end = Clock::now();
  for (;;) {
    end = Clock::now();
    if (done()) break;
    const long long now = progress();
    if (now != last) {
      last = now;
      lastChange = end;
    } else if (end - lastChange > std::chrono::seconds(3)) {
      end = lastChange;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pub->Wait(std::chrono::seconds(30));
  return std::chrono::duration<double>(end - t0).count();
}

void BM_Inbound(benchmark::State& state) {
  const int qos = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int rounds = bench_phases::PlanSetting("BENCH_ROUNDS", 5);
  TRig rig(n + 1000);
  TRig::Expect(rig.server->Call("MQTT", "SUBSCRIBE",
                                {{"ClientID", "bench"}, {"SubscribeTopicList", "bench/in/server"},
                                 {"SubscribeReqQoSList", std::to_string(qos)}}));
  const int pid = bench_net::ChildPid("Castra");
  const double load = bench_net::LoadAverage1();
  std::vector<double> serverRates, subRates, ratios;
  long long lostServer = 0, lostSub = 0, runsAll = 0;
  double serverCpu = 0, seconds = 0;
  // The server's side: MQTT_PUBLISH runs, counted by its command counter
  // (each look is itself a command, taken off).
  auto serverPhase = [&] {
    const long long base = rig.Executed();
    long long looks = 1, runs = 0;
    const double cpu0 = bench_net::ProcCpuSeconds(pid);
    auto count = [&] {
      runs = rig.Executed() - base - looks++;
      return runs;
    };
    const double t = StreamPhase(rig, "bench/in/server", qos, n, [&] { return count() >= n; }, [&] { return runs; });
    serverCpu += bench_net::ProcCpuSeconds(pid) - cpu0;
    runs = std::min<long long>(runs, n);
    runsAll += runs;
    lostServer += n - runs;
    return static_cast<double>(runs) / t;
  };
  // mosquitto_sub's side: a subscriber of its own topic that ends after N.
  auto subPhase = [&] {
    const std::string out = rig.work.Path() + "/sub.out";
    auto sub = rig.broker.Subscribe("bench/in/sub", n, 300, out, qos);
    const double t = StreamPhase(rig, "bench/in/sub", qos, n, [&] { return !sub->Running(); },
                                 [&] { return static_cast<long long>(std::filesystem::file_size(out)); });
    sub->Wait(std::chrono::seconds(5));
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long long received = static_cast<long long>(CountLines(text));
    lostSub += n - std::min<long long>(received, n);
    return static_cast<double>(std::min<long long>(received, n)) / t;
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      double server = 0, sub = 0;
      if (round % 2 == 0) {
        server = serverPhase();
        sub = subPhase();
      } else {
        sub = subPhase();
        server = serverPhase();
      }
      serverRates.push_back(server);
      subRates.push_back(sub);
      ratios.push_back(sub > 0 ? server / sub : 0);
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
  }
  state.counters["script_runs_per_s"] = bench_stats::Median(serverRates);
  state.counters["sub_per_s"] = bench_stats::Median(subRates);
  state.counters["ratio"] = bench_stats::Median(ratios);
  state.counters["server_cpu_us_per_run"] = runsAll > 0 ? serverCpu / static_cast<double>(runsAll) * 1e6 : 0;
  state.counters["lost_server"] = static_cast<double>(lostServer);
  state.counters["lost_sub"] = static_cast<double>(lostSub);
  state.counters["dropped"] = static_cast<double>(rig.Dropped());
  state.counters["load_avg"] = load;
}

// One QoS 0 burst of N publications to the subscribed topic, with
// mosquitto_sub taking them beside the server as in BM_Inbound; the drops
// the server logged for it. Waits until every publication ran or was
// dropped (or nothing moved for 3 s).
std::size_t Burst(TRig& Rig, int N) {
  const std::size_t dropped0 = Rig.Dropped();
  const long long base = Rig.Executed();
  long long polls = 1;
  auto sub = Rig.broker.Subscribe("bench/in", N, 60, Rig.work.Path() + "/burst-sub.out", 0);
  auto pub = Rig.PublishLines("bench/in", 0, N);
  pub->Wait(std::chrono::seconds(60));
  sub->Wait(std::chrono::seconds(10));
  long long last = -1;
  auto lastChange = Clock::now();
  for (;;) {
    const long long runs = Rig.Executed() - base - polls++;
    const std::size_t dropped = Rig.Dropped() - dropped0;
    if (runs + static_cast<long long>(dropped) >= N) return dropped;
    if (runs != last) {
      last = runs;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > std::chrono::seconds(3)) {
      return dropped;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void BM_InboundBurst(benchmark::State& state) {
  constexpr int kQueueLimit = 1000;
  TRig rig(kQueueLimit);
  TRig::Expect(rig.server->Call("MQTT", "SUBSCRIBE",
                                {{"ClientID", "bench"}, {"SubscribeTopicList", "bench/in"},
                                 {"SubscribeReqQoSList", "0"}}));
  const double load = bench_net::LoadAverage1();
  int clean = 0, dropping = 0;
  std::size_t droppedOf20000 = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int n = kQueueLimit; n <= 64000 && dropping == 0; n *= 2) {
      if (Burst(rig, n) > 0) {
        dropping = n;
      } else {
        clean = n;
      }
    }
    while (dropping > 0 && dropping - clean > dropping / 16) {
      const int n = (clean + dropping) / 2;
      if (Burst(rig, n) > 0) {
        dropping = n;
      } else {
        clean = n;
      }
    }
    droppedOf20000 = Burst(rig, 20000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["first_drop_burst"] = dropping;
  state.counters["last_clean_burst"] = clean;
  state.counters["dropped_of_20000"] = static_cast<double>(droppedOf20000);
  state.counters["queue_limit"] = kQueueLimit;
  state.counters["load_avg"] = load;
}

void BM_Outbound(benchmark::State& state) {
  const int qos = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int rounds = bench_phases::PlanSetting("BENCH_ROUNDS", 5);
  TRig rig(1000);
  const kovel::Lines request = TRig::PublishRequest("bench/out/castra", qos, "message from the server");
  std::atomic<int> failures{0};
  long long lost = 0;
  std::vector<double> castraRates, pubRates, ratios;
  auto castraPhase = [&] {
    return n / bench_net::RunSpread(8, n, [&] {
             if (ReplyResult(rig.server->Call(request)) != "Success") ++failures;
           });
  };
  auto pubPhase = [&] {
    const auto t0 = Clock::now();
    auto pub = rig.PublishLines("bench/out/pub", qos, n);
    pub->Wait(std::chrono::seconds(300));
    return n / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      auto sub = rig.broker.Subscribe("bench/out/#", 2 * n, 300, rig.work.Path() + "/sub.out", qos);
      double castra = 0, pub = 0;
      if (round % 2 == 0) {
        castra = castraPhase();
        pub = pubPhase();
      } else {
        pub = pubPhase();
        castra = castraPhase();
      }
      sub->Wait(std::chrono::seconds(30));
      lost += 2 * n - static_cast<long long>(CountLines(sub->Output()));
      castraRates.push_back(castra);
      pubRates.push_back(pub);
      ratios.push_back(castra / pub);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["castra_per_s"] = bench_stats::Median(castraRates);
  state.counters["mosquitto_pub_per_s"] = bench_stats::Median(pubRates);
  state.counters["ratio"] = bench_stats::Median(ratios);
  state.counters["failures"] = failures.load();
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_ScriptPublish(benchmark::State& state) {
  const int qos = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int rounds = bench_phases::PlanSetting("BENCH_ROUNDS", 5);
  TRig rig(1000);
  const std::string script = "publish_q" + std::to_string(qos);
  WriteFileBytes(fs::path(rig.server->ConfigFolder()) / "Scripts" / (script + ".lua"),
                 "for i = 1, " + std::to_string(n) + " do\n"
                 "  if not mqtt_publish('bench', 'bench/out/script', 'message from a script', " + std::to_string(qos) +
                     ") then error('mqtt_publish failed') end\n"
                 "end\n");
  kovel::Lines run;
  kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", run, false);
  kovel::AddRequestNode("Name", script, run);
  const kovel::Lines publish = TRig::PublishRequest("bench/out/client", qos, "message from a client");
  int failures = 0;
  long long lost = 0;
  std::string why;
  std::vector<double> scriptRates, clientRates, ratios;
  auto scriptPhase = [&] {
    const auto t0 = Clock::now();
    const kovel::Lines reply = rig.server->Call(run);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (ReplyResult(reply) != "Success") why = "script failed: " + ReplyNode(reply, "ErrorText");
    return n / seconds;
  };
  auto clientPhase = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (ReplyResult(rig.server->Call(publish)) != "Success") ++failures;
    }
    return n / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int round = 0; round < rounds && why.empty(); ++round) {
      auto sub = rig.broker.Subscribe("bench/out/#", 2 * n, 300, rig.work.Path() + "/sub.out", qos);
      double scriptRate = 0, clientRate = 0;
      if (round % 2 == 0) {
        scriptRate = scriptPhase();
        clientRate = clientPhase();
      } else {
        clientRate = clientPhase();
        scriptRate = scriptPhase();
      }
      sub->Wait(std::chrono::seconds(30));
      lost += 2 * n - static_cast<long long>(CountLines(sub->Output()));
      scriptRates.push_back(scriptRate);
      clientRates.push_back(clientRate);
      ratios.push_back(scriptRate / clientRate);
    }
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["script_per_s"] = bench_stats::Median(scriptRates);
  state.counters["client_per_s"] = bench_stats::Median(clientRates);
  state.counters["script_over_client"] = bench_stats::Median(ratios);
  state.counters["failures"] = failures;
  state.counters["lost"] = static_cast<double>(lost);
}

BENCHMARK(BM_Inbound)
    ->Args({0, 60000})
    ->Args({1, 20000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outbound)
    ->Args({0, 4000})
    ->Args({1, 4000})
    ->Args({2, 4000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptPublish)->Args({0, 2000})->Args({1, 2000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
