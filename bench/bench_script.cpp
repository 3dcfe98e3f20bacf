// The script engine: what a script run costs a client, and what the engine
// adds to the Lua library's own work.
//
// BM_ExecuteScript / BM_GetServerInfo: encrypted requests to a real Castra
// server (started by the benchmark on a free port), each a round trip on a
// connection of its own, from 1 and 8 clients at once. ExecuteScript runs
// a tiny script that records one result pair and asks for it back
// (result_records="yes"); GetServerInfo beside it is the cost of a request
// that runs no script.
//
// BM_ExecuteOverInfo: the same two side by side in one run, in rounds that
// take turns, with their ratio (execute_over_serverinfo) and the server's
// CPU time per request of each.
//
// BM_ReadScriptFile / BM_ReadScriptFileCached: finding and reading a
// script's file by its name, as every run does before it starts; a name of
// one part and one of three folders and the file, from 1 and 8 threads;
// looked up part by part each time, and through the script service's cache
// of the files found.
//
// BM_PooledRun / BM_DirectPcall: one precompiled chunk in-process, run
// through the pool (reservation, run record, globals, hook, release) and
// called with lua_pcall on a bare state. The difference is the engine's
// own cost per run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchNet.h"
#include "BenchPhases.h"
#include "BenchStats.h"
#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/ScriptFileCache.h"
#include "Castra/script/ScriptPath.h"
#include "Castra/script/ScriptRun.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

const char* const kChunk = "local x = 0 for i = 1, 10 do x = x + i end return x";

castra_test::CastraServer& Server() {
  static castra_test::TempDir home;
  static std::unique_ptr<castra_test::CastraServer> server = [] {
    castra_test::CastraServer::Options o;
    o.Home = home.Path();
    auto s = std::make_unique<castra_test::CastraServer>(o);
    std::filesystem::create_directories(s->ConfigFolder() + "/Scripts");
    castra_test::WriteFileBytes(s->ConfigFolder() + "/Scripts/tiny.lua", "script_result(g_taskid, 'k', 'v')");
    const auto written = std::chrono::steady_clock::now();
    s->Start();
    if (!s->WaitModule("SCRIPT", "ONLINE")) throw std::runtime_error("SCRIPT did not come online");
    // Measured once the service may keep the script's bytes, as it does
    // for a script file in service.
    std::this_thread::sleep_until(written + castra::script::TScriptFileCache::TLimits().SettleTime +
                                  std::chrono::milliseconds(200));
    return s;
  }();
  return *server;
}

kovel::Lines ExecuteRequest() {
  kovel::Lines req;
  kovel::BuildCmdSkel2("SCRIPT", "ExecuteScript", req, {"result_records=yes"});
  kovel::AddRequestNode("Name", "tiny", req);
  kovel::AppendXMLList({"<List>", "<Params>", "<Item><Key>a</Key><Value>1</Value></Item>", "</Params>", "</List>"},
                       req);
  return req;
}

void BM_ExecuteScript(benchmark::State& state) {
  auto& s = Server();
  kovel::Lines req = ExecuteRequest();
  for (auto _ : state) {
    kovel::Lines reply = s.Call(req);
    if (castra_test::DocText(reply, "List/ResultRecords/Item/Value") != "v") {
      static std::string why;
      why = "ExecuteScript failed: " + castra_test::ReplyNode(reply, "ErrorText");
      state.SkipWithError(why.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteScript)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetServerInfo(benchmark::State& state) {
  auto& s = Server();
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerInfo", req, false);
  for (auto _ : state) {
    kovel::Lines reply = s.Call(req);
    if (castra_test::ReplyResult(reply) != "Success") state.SkipWithError("GetServerInfo failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetServerInfo)->Threads(1)->Threads(8)->UseRealTime();

// ExecuteScript beside GetServerInfo in one run: phases of a few seconds
// that take the two in turn (each round in another order), driven by the
// same wire client with requests encrypted once beforehand and every reply
// decrypted and checked (the script's result pair for ExecuteScript), so
// that load from elsewhere on the machine falls on both alike and the
// client's cost is the same on both sides. Counters: execute_per_s,
// serverinfo_per_s (median rates), execute_over_serverinfo (median of the
// rounds' ratios; goal 0.9 or more), the server's CPU time per request of
// each (execute_cpu_us, serverinfo_cpu_us: user and system), the
// machine's one-minute load average at the start (load_avg), the share
// of processor time the host of a virtual machine took during the run
// (steal_pct), the
// encrypted bytes of request and reply together (execute_bytes,
// serverinfo_bytes), and failures (an exchange cut short, or a reply
// without its Success or result).
void BM_ExecuteOverInfo(benchmark::State& state) {
  auto& s = Server();
  const int pid = bench_net::ChildPid("Castra");
  const int clients = static_cast<int>(state.range(0));
  kovel::Lines info;
  kovel::BuildCmdSkel("BASIC", "GetServerInfo", info, false);
  const bench_net::WireRequest executeWire = bench_net::EncryptedRequest(ExecuteRequest());
  const bench_net::WireRequest infoWire = bench_net::EncryptedRequest(info);
  const std::vector<std::string> executeNeedles = {"<Result>Success</Result>", "<Value>v</Value>"};
  const std::vector<std::string> infoNeedles = {"<Result>Success</Result>", "<ServerInfo>"};
  bench_phases::TSide execute{"execute", [&] {
                                return bench_phases::CheckedExchange(s.Port(), executeWire, executeNeedles);
                              }};
  bench_phases::TSide serverinfo{"serverinfo", [&] {
                                   return bench_phases::CheckedExchange(s.Port(), infoWire, infoNeedles);
                                 }};
  execute.CpuPid = serverinfo.CpuPid = pid;
  // Each side once, its reply checked, before anything is measured.
  for (auto [side, wire] : {std::pair{&execute, &executeWire}, std::pair{&serverinfo, &infoWire}}) {
    std::string reply;
    if (!bench_net::WireExchange(s.Port(), wire->line, wire->body, reply) || !side->Exchange()) {
      state.SkipWithError((side->Name + " does not succeed").c_str());
      return;
    }
    state.counters[side->Name + "_bytes"] = static_cast<double>(wire->body.size() + reply.size());
  }
  bench_phases::TPlan plan;
  plan.Clients = clients;
  const double load = bench_net::LoadAverage1();
  const bench_net::StealShare steal;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bench_phases::RunRounds({&execute, &serverinfo}, plan);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["execute_per_s"] = bench_stats::Median(execute.Rates);
  state.counters["serverinfo_per_s"] = bench_stats::Median(serverinfo.Rates);
  state.counters["execute_over_serverinfo"] = bench_phases::MedianRatio(execute, serverinfo);
  state.counters["execute_cpu_us"] = bench_phases::CpuMicros(execute);
  state.counters["serverinfo_cpu_us"] = bench_phases::CpuMicros(serverinfo);
  state.counters["load_avg"] = load;
  state.counters["steal_pct"] = steal.Percent();
  state.counters["failures"] = static_cast<double>(execute.Failures + serverinfo.Failures);
}
BENCHMARK(BM_ExecuteOverInfo)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A script folder with "tiny" and "a/b/c/tiny", written once and left to
// settle, so that the cache may keep their bytes.
const std::string& ScriptFolder() {
  static castra_test::TempDir folder;
  static const bool made = [] {
    std::filesystem::create_directories(folder.Path() + "/a/b/c");
    castra_test::WriteFileBytes(folder.Path() + "/tiny.lua", "script_result(g_taskid, 'k', 'v')");
    castra_test::WriteFileBytes(folder.Path() + "/a/b/c/tiny.lua", "script_result(g_taskid, 'k', 'v')");
    std::this_thread::sleep_for(castra::script::TScriptFileCache::TLimits().SettleTime + std::chrono::milliseconds(100));
    return true;
  }();
  (void)made;
  return folder.Path();
}

std::vector<std::string> BenchScriptParts(int64_t Deep) {
  return castra::script::ExecScriptParts(Deep == 0 ? "tiny" : "a/b/c/tiny");
}

void BM_ReadScriptFile(benchmark::State& state) {
  const std::string& folder = ScriptFolder();
  const std::vector<std::string> parts = BenchScriptParts(state.range(0));
  for (auto _ : state) {
    castra::script::TScriptFile file;
    if (!castra::script::ReadScriptFile(folder, parts, file)) state.SkipWithError("script not found");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadScriptFile)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// The same through the service's cache: range(1) 1 keeps the bytes (the
// file is only opened and compared), 0 keeps the place only (a file too
// large to keep, or written just now: opened and read).
void BM_ReadScriptFileCached(benchmark::State& state) {
  const std::string& folder = ScriptFolder();
  const std::vector<std::string> parts = BenchScriptParts(state.range(0));
  static std::unique_ptr<castra::script::TScriptFileCache> cache;
  if (state.thread_index() == 0) {
    castra::script::TScriptFileCache::TLimits limits;
    if (state.range(1) == 0) limits.MaxFileBytes = 0;
    cache = std::make_unique<castra::script::TScriptFileCache>(limits);
  }
  for (auto _ : state) {
    castra::script::TScriptFile file;
    if (!cache->Read(folder, parts, file)) state.SkipWithError("script not found");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadScriptFileCached)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

int DumpWriter(lua_State*, const void* p, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
  return 0;
}

// kChunk compiled to the library's binary form.
std::string Precompiled() {
  lua_State* L = luaL_newstate();
  std::string out;
  if (luaL_loadstring(L, kChunk) != 0) throw std::runtime_error("chunk does not compile");
  lua_dump(L, DumpWriter, &out);
  lua_close(L);
  return out;
}

void BM_PooledRun(benchmark::State& state) {
  castra_test::TempDir folder;
  castra::TLUASessionPool pool(1, folder.Path(), castra::script::ScriptFunctionTable(), nullptr,
                               [](const std::string&, const std::string&, int) {});
  if (!pool.InitPool()) {
    state.SkipWithError(pool.FLastErrorMessage.c_str());
    return;
  }
  castra::script::TRunRequest run;
  run.TaskID = castra::script::NewTaskID();
  run.File.Path = folder.Path() + "/bench.lua";
  run.File.Source = Precompiled();
  run.ShortName = "bench";
  run.Sender = "bench";
  run.Params = {{"a", "1"}};
  for (auto _ : state) castra::script::RunScript(pool, run);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledRun);

void BM_DirectPcall(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string chunk = Precompiled();
  for (auto _ : state) {
    luaL_loadbuffer(L, chunk.data(), chunk.size(), "@bench.lua");
    if (lua_pcall(L, 0, 0, 0) != 0) state.SkipWithError("pcall failed");
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectPcall);

}  // namespace

BENCHMARK_MAIN();
