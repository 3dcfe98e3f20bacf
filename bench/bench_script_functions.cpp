// Script function calls from inside a script on a real Castra server: one
// ExecuteScript runs a loop of 100,000 calls, so items per second is calls
// per second of the function.
//
// BM_BitAnd: bit_and, a cheap local function (the frame's own cost: the
// argument reads, the trap, the kill check after the call).
// BM_GetSharedData: get_shared_data, which reads SESSION's store directly
// under its lock.
// BM_SetSharedDataRequest: set_shared_data through a SESSION request
// in-process (request document, dispatcher, handler, reply parsed).
// BM_LuaFunction: a Lua library function (math.max) in the same loop, the
// floor the others compare with.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

constexpr int kCalls = 100000;

castra_test::CastraServer& Server() {
  static castra_test::TempDir home;
  static std::unique_ptr<castra_test::CastraServer> server = [] {
    castra_test::CastraServer::Options o;
    o.Home = home.Path();
    o.Quiet = true;
    auto s = std::make_unique<castra_test::CastraServer>(o);
    const std::string scripts = s->ConfigFolder() + "/Scripts";
    std::filesystem::create_directories(scripts);
    const std::string loop = "for i = 1, " + std::to_string(kCalls) + " do ";
    castra_test::WriteFileBytes(scripts + "/bit_and.lua", "local x " + loop + "x = bit_and(i, 255) end");
    castra_test::WriteFileBytes(scripts + "/get_shared.lua",
                                "set_shared_data('bench.k', 'v', true) " + loop + "get_shared_data('bench.k') end");
    castra_test::WriteFileBytes(scripts + "/set_shared.lua", loop + "set_shared_data('bench.k', 'v') end");
    castra_test::WriteFileBytes(scripts + "/lua_function.lua", "local x " + loop + "x = math.max(i, 255) end");
    s->Start();
    if (!s->WaitModule("SCRIPT", "ONLINE") || !s->WaitModule("SESSION", "ONLINE")) {
      throw std::runtime_error("SCRIPT or SESSION did not come online");
    }
    return s;
  }();
  return *server;
}

void RunLoop(benchmark::State& state, const char* Script) {
  auto& s = Server();
  kovel::Lines req;
  kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", req, false);
  kovel::AddRequestNode("Name", Script, req);
  for (auto _ : state) {
    kovel::Lines reply = s.Call(req);
    if (castra_test::ReplyResult(reply) != "Success") {
      static std::string why;
      why = std::string(Script) + " failed: " + castra_test::ReplyNode(reply, "ErrorText");
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_BitAnd(benchmark::State& state) { RunLoop(state, "bit_and"); }
void BM_GetSharedData(benchmark::State& state) { RunLoop(state, "get_shared"); }
void BM_SetSharedDataRequest(benchmark::State& state) { RunLoop(state, "set_shared"); }
void BM_LuaFunction(benchmark::State& state) { RunLoop(state, "lua_function"); }

BENCHMARK(BM_BitAnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetSharedData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetSharedDataRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LuaFunction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
