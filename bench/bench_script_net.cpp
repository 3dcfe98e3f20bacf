// Script functions that reach another server, on two real Castra servers:
// A (127.0.0.1) runs the scripts, B (127.0.0.2) answers; both on one port
// number, each with this machine's name in its HostsEquiv.
//
// BM_GetNetDataInProcess: get_net_data to the default host, this server
// itself (the lost-connection question, the request in-process).
// BM_GetGlobalParamClientToB: the same SESSION GetGlobalParam sent to B by
// a plain client (one connection per request), the floor of the twin.
// BM_GetNetDataToB: get_net_data to B from a script; "vs_client" is its
// rate over the plain client's.
// BM_LostHostFailures: get_net_data to a listed host (127.0.0.3, where
// nothing listens): the fast failure without a connect.
// BM_ExecuteScriptClientToB / BM_ScriptRexecToB: ExecuteScript of an empty
// script on B sent by clients, and script_rexec of it from runs on A, with
// 1 and 8 at once; "vs_client" is the rexec rate over the clients'.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchNet.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/HostsEquiv.h"
#include "support/TestSupport.h"

namespace {

constexpr int kCalls = 2000;  // calls per script loop
constexpr int kRuns = 100;    // script_rexec calls per run

using castra_test::CastraServer;

struct Servers {
  std::unique_ptr<CastraServer> A, B;
};

Servers& Both() {
  static Servers servers = [] {
    Servers s;
    const int port = castra_test::FreeTcpPort();
    const std::string loop = "for i = 1, " + std::to_string(kCalls) + " do ";
    for (int i = 0; i < 2; ++i) {
      CastraServer::Options o;
      o.BindAddress = i == 0 ? "127.0.0.1" : "127.0.0.2";
      o.Port = port;
      o.Quiet = true;
      o.Settings["ServiceMain/DefaultRemoteHost"] = "127.0.0.1";
      auto server = std::make_unique<CastraServer>(o);
      const std::string scripts = server->ConfigFolder() + "/Scripts";
      std::filesystem::create_directories(scripts);
      castra_test::WriteFileBytes(scripts + "/noop.lua", "");
      castra_test::WriteFileBytes(scripts + "/net_local.lua",
                                  "set_shared_data('bench.k', 'v', true) " + loop + "get_net_data('bench.k') end");
      castra_test::WriteFileBytes(scripts + "/net_b.lua", loop + "get_net_data('bench.k', '127.0.0.2') end");
      castra_test::WriteFileBytes(scripts + "/net_lost.lua", loop + "get_net_data('bench.k', '127.0.0.3') end");
      castra_test::WriteFileBytes(scripts + "/rexec_b.lua", "for i = 1, " + std::to_string(kRuns) +
                                                                " do script_rexec('127.0.0.2', 'noop', {}) end");
      server->Start();
      for (const char* m : {"SCRIPT", "SESSION", "MASTERS"}) {
        if (!server->WaitModule(m, "ONLINE")) throw std::runtime_error(std::string(m) + " did not come online");
      }
      if (!castra_test::AddToHostsEquiv(*server, kovel::XmtGetHostName())) {
        throw std::runtime_error("HostsEquiv not written");
      }
      (i == 0 ? s.A : s.B) = std::move(server);
    }
    return s;
  }();
  return servers;
}

// Measured rates, for the ratios of later benchmarks.
std::mutex gRatesMutex;
std::map<std::string, double> gRates;

void NoteRate(const std::string& Name, double Rate) {
  std::lock_guard<std::mutex> lk(gRatesMutex);
  gRates[Name] = Rate;
}

double RateOf(const std::string& Name) {
  std::lock_guard<std::mutex> lk(gRatesMutex);
  auto it = gRates.find(Name);
  return it == gRates.end() ? 0 : it->second;
}

kovel::Lines ExecuteScript(const char* Name) {
  kovel::Lines req;
  kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", req, false);
  kovel::AddRequestNode("Name", Name, req);
  return req;
}

bool Succeeded(benchmark::State& state, const kovel::Lines& Reply, const char* What) {
  if (castra_test::ReplyResult(Reply) == "Success") return true;
  static std::string why;
  why = std::string(What) + " failed: " + castra_test::ReplyNode(Reply, "ErrorText");
  state.SkipWithError(why.c_str());
  return false;
}

// One run of a loop script on A per iteration; items are its calls.
double RunLoopOnA(benchmark::State& state, const char* Script) {
  Servers& s = Both();
  const kovel::Lines req = ExecuteScript(Script);
  const auto start = bench_net::Clock::now();
  for (auto _ : state) {
    if (!Succeeded(state, s.A->Call(req), Script)) break;
  }
  const double seconds = std::chrono::duration<double>(bench_net::Clock::now() - start).count();
  state.SetItemsProcessed(state.iterations() * kCalls);
  return seconds > 0 ? state.iterations() * kCalls / seconds : 0;
}

void BM_GetNetDataInProcess(benchmark::State& state) { RunLoopOnA(state, "net_local"); }

void BM_GetGlobalParamClientToB(benchmark::State& state) {
  Servers& s = Both();
  kovel::Lines req;
  kovel::BuildCmdSkel2("SESSION", "GetGlobalParam", req, {"after_delete=no", "inquire_permission=yes"});
  kovel::AddRequestNode("Key", "bench.k", req);
  const auto start = bench_net::Clock::now();
  for (auto _ : state) {
    if (!Succeeded(state, s.B->Call(req), "GetGlobalParam")) break;
  }
  const double seconds = std::chrono::duration<double>(bench_net::Clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  NoteRate("client", seconds > 0 ? state.iterations() / seconds : 0);
}

void BM_GetNetDataToB(benchmark::State& state) {
  const double rate = RunLoopOnA(state, "net_b");
  const double client = RateOf("client");
  if (client > 0) state.counters["vs_client"] = rate / client;
}

void BM_LostHostFailures(benchmark::State& state) {
  // The first call lists the host.
  Both().A->Call(ExecuteScript("net_lost"));
  RunLoopOnA(state, "net_lost");
}

// Runs clients at once, each with Calls calls of Call; items are calls.
template <class TCall>
double Spread(benchmark::State& state, int Calls, TCall Call) {
  const int clients = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    seconds += bench_net::RunSpread(clients, clients * Calls, Call);
  }
  state.SetItemsProcessed(state.iterations() * clients * Calls);
  return seconds > 0 ? state.iterations() * clients * Calls / seconds : 0;
}

void BM_ExecuteScriptClientToB(benchmark::State& state) {
  Servers& s = Both();
  const kovel::Lines req = ExecuteScript("noop");
  const double rate = Spread(state, kRuns, [&] { s.B->Call(req); });
  NoteRate("exec" + std::to_string(state.range(0)), rate);
}

void BM_ScriptRexecToB(benchmark::State& state) {
  Servers& s = Both();
  const kovel::Lines req = ExecuteScript("rexec_b");
  // One run makes kRuns calls, so a client's call here is a whole run.
  const int clients = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    seconds += bench_net::RunSpread(clients, clients, [&] { s.A->Call(req); });
  }
  state.SetItemsProcessed(state.iterations() * clients * kRuns);
  const double rate = seconds > 0 ? state.iterations() * clients * kRuns / seconds : 0;
  const double client = RateOf("exec" + std::to_string(clients));
  if (client > 0) state.counters["vs_client"] = rate / client;
}

BENCHMARK(BM_GetNetDataInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GetGlobalParamClientToB)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_GetNetDataToB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LostHostFailures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExecuteScriptClientToB)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScriptRexecToB)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
