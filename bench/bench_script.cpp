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
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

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
    s->Start();
    if (!s->WaitModule("SCRIPT", "ONLINE")) throw std::runtime_error("SCRIPT did not come online");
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
