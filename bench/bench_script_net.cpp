// Script functions that reach another server, on two real Castra servers:
// A (127.0.0.1) runs the scripts, B (127.0.0.2) answers; both on one port
// number, each with this machine's name in its HostsEquiv.
//
// Each comparison runs its two sides in alternating rounds (script, client,
// client, script, ...), so that a change of the machine's load during the
// run weighs on both alike; "vs_client" is the script side's rate over the
// client side's, summed over all rounds.
//
// BM_GetNetDataInProcess: get_net_data to the default host, this server
// itself (the lost-connection question, the request in-process).
// BM_GetNetDataToB: get_net_data to B from a script against a plain client
// sending B the same request (SESSION GetGlobalParam with the permission
// question) on the same message command (UTF-8, Blowfish), one connection
// per request. "vs_client_smg" is the same ratio against that client on
// the single-byte RC2 command.
// BM_LostHostFailures: get_net_data to a listed host (127.0.0.3, where
// nothing listens): the fast failure without a connect.
// BM_ScriptRexecToB: script_rexec of an empty script on B from runs on A,
// 1 and 8 at once, against as many clients sending B the request
// script_rexec sends (ExecuteScript with the permission question).
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchNet.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/HostsEquiv.h"
#include "support/TestSupport.h"

namespace {

constexpr int kCalls = 2000;  // calls per script loop
constexpr int kRuns = 100;    // script_rexec calls per run
constexpr int kRounds = 6;    // rounds of the get_net_data comparison
constexpr int kRexecRounds = 20;  // rounds of the script_rexec comparisons (shorter ones)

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
      // LAST starts at the end of the first monitor pass: every module that
      // starts by itself has started, so no start-up work runs beside the
      // measurements.
      if (!server->Log().WaitFor("LAST startup...", std::chrono::seconds(60))) {
        throw std::runtime_error("the first monitor pass did not end");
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

kovel::Lines ExecuteScript(const char* Name, bool AsRexec = false) {
  kovel::Lines req;
  if (!AsRexec) {
    kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", req, false);
    kovel::AddRequestNode("Name", Name, req);
    return req;
  }
  // What script_rexec(host, Name, {}) sends.
  kovel::BuildCmdSkel2("SCRIPT", "ExecuteScript", req, {"inquire_permission=yes"});
  kovel::AddRequestNode("Name", Name, req);
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  d.document_element().append_child("List").append_child("Params");
  return kovel::SaveLines(d);
}

bool Succeeded(benchmark::State& state, const kovel::Lines& Reply, const std::string& What) {
  if (castra_test::ReplyResult(Reply) == "Success") return true;
  static std::string why;
  why = What + " failed: " + castra_test::ReplyNode(Reply, "ErrorText");
  state.SkipWithError(why.c_str());
  return false;
}

// One request of a plain client to B: the UTF-8 command (as the script's
// calls) or the single-byte one.
kovel::Lines ClientCall(const kovel::Lines& Request, bool Utf8) {
  kovel::Lines send = Request, reply;
  std::string usedDB, error;
  Servers& s = Both();
  if (Utf8) {
    kovel::PerformAgentCmdEx(nullptr, s.B->Host(), s.B->Port(), send, reply, usedDB, error, true, nullptr);
  } else {
    kovel::PerformKOVELCmd(nullptr, s.B->Host(), s.B->Port(), send, reply, usedDB, error, true);
  }
  return reply;
}

// The seconds one side of a round took; a failure stops the benchmark.
template <class TSide>
double Timed(TSide Side) {
  const auto start = bench_net::Clock::now();
  Side();
  return std::chrono::duration<double>(bench_net::Clock::now() - start).count();
}

void BM_GetNetDataInProcess(benchmark::State& state) {
  Servers& s = Both();
  const kovel::Lines req = ExecuteScript("net_local");
  for (auto _ : state) {
    if (!Succeeded(state, s.A->Call(req), "net_local")) break;
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_GetNetDataToB(benchmark::State& state) {
  Servers& s = Both();
  const kovel::Lines run = ExecuteScript("net_b");
  kovel::Lines get;
  kovel::BuildCmdSkel2("SESSION", "GetGlobalParam", get, {"after_delete=no", "inquire_permission=yes"});
  kovel::AddRequestNode("Key", "bench.k", get);
  // The value the script reads, on B.
  if (!Succeeded(state, s.B->Call("SESSION", "UpdateGlobalParam", {{"Key", "bench.k"}, {"Value", "v"}}), "set")) return;
  double script = 0, uss = 0, smg = 0;
  bool ok = true;
  auto scriptSide = [&] { ok = ok && Succeeded(state, s.A->Call(run), "net_b"); };
  auto clientSide = [&](bool Utf8) {
    for (int i = 0; ok && i < kCalls; ++i) ok = Succeeded(state, ClientCall(get, Utf8), "GetGlobalParam");
  };
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      script += Timed(scriptSide);
      uss += Timed([&] { clientSide(true); });
      smg += Timed([&] { clientSide(false); });
    } else {
      smg += Timed([&] { clientSide(false); });
      uss += Timed([&] { clientSide(true); });
      script += Timed(scriptSide);
    }
    if (!ok) break;
  }
  const double calls = static_cast<double>(state.iterations()) * kCalls;
  state.SetItemsProcessed(state.iterations() * kCalls);
  if (script > 0 && uss > 0 && smg > 0) {
    state.counters["script_per_s"] = calls / script;
    state.counters["client_per_s"] = calls / uss;
    state.counters["vs_client"] = uss / script;
    state.counters["vs_client_smg"] = smg / script;
  }
}

void BM_LostHostFailures(benchmark::State& state) {
  Servers& s = Both();
  // The first call lists the host.
  s.A->Call(ExecuteScript("net_lost"));
  const kovel::Lines req = ExecuteScript("net_lost");
  for (auto _ : state) {
    if (!Succeeded(state, s.A->Call(req), "net_lost")) break;
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ScriptRexecToB(benchmark::State& state) {
  Servers& s = Both();
  const int clients = static_cast<int>(state.range(0));
  const kovel::Lines run = ExecuteScript("rexec_b");
  const kovel::Lines exec = ExecuteScript("noop", true);
  // One run on A makes kRuns calls one after the other: as many runs at
  // once as clients, against as many clients each making kRuns calls one
  // after the other, so that both sides end with their slowest sequence.
  auto scriptSide = [&] {
    bench_net::RunSpread(clients, clients, [&] { s.A->Call(run); });
  };
  auto clientSide = [&] {
    bench_net::RunSpread(clients, clients, [&] {
      for (int i = 0; i < kRuns; ++i) ClientCall(exec, true);
    });
  };
  if (!Succeeded(state, s.A->Call(run), "rexec_b") || !Succeeded(state, ClientCall(exec, true), "ExecuteScript")) return;
  double script = 0, client = 0;
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      script += Timed(scriptSide);
      client += Timed(clientSide);
    } else {
      client += Timed(clientSide);
      script += Timed(scriptSide);
    }
  }
  const double calls = static_cast<double>(state.iterations()) * clients * kRuns;
  state.SetItemsProcessed(state.iterations() * clients * kRuns);
  if (script > 0 && client > 0) {
    state.counters["script_per_s"] = calls / script;
    state.counters["client_per_s"] = calls / client;
    state.counters["vs_client"] = client / script;
  }
}

BENCHMARK(BM_GetNetDataInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GetNetDataToB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_LostHostFailures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScriptRexecToB)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRexecRounds);

}  // namespace

BENCHMARK_MAIN();
