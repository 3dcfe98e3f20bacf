// SESSION global parameters: what a request costs against what the lock
// costs.
//
// BM_UpdateGlobalParam / BM_GetGlobalParam: encrypted requests to a real
// Castra server (started by the benchmark on a free port), each a round
// trip on a connection of its own, from 1 and 8 clients at once. Each
// client works on a key of its own, so only the module's lock is shared.
//
// BM_DX_IncGlobalParam / BM_DX_SetGetGlobalParam: the direct entry points
// that script and device threads call, on a module started in-process,
// from 1 and 8 threads at once; with 8 threads the one lock is contended.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace {

castra_test::CastraServer& Server() {
  static std::unique_ptr<castra_test::CastraServer> server = [] {
    auto s = std::make_unique<castra_test::CastraServer>();
    s->Start();
    if (!s->WaitModule("SESSION", "ONLINE")) throw std::runtime_error("SESSION did not come online");
    return s;
  }();
  return *server;
}

castra::TUserSessionMod& Module() {
  static std::unique_ptr<castra::TUserSessionMod> mod = [] {
    auto m = std::make_unique<castra::TUserSessionMod>();
    m->Startup(castra::TSessionSettings(), "BenchSession");
    return m;
  }();
  return *mod;
}

kovel::Lines GlobalRequest(const char* Command, const std::string& Key, const std::string* Value) {
  kovel::Lines req;
  kovel::BuildCmdSkel("SESSION", Command, req, false);
  kovel::AddRequestNode("Key", Key, req);
  if (Value != nullptr) kovel::AddRequestNode("Value", *Value, req);
  return req;
}

void BM_UpdateGlobalParam(benchmark::State& state) {
  auto& s = Server();
  std::string key = "bench" + std::to_string(state.thread_index());
  std::string value = "value of " + key;
  kovel::Lines req = GlobalRequest("UpdateGlobalParam", key, &value);
  for (auto _ : state) {
    kovel::Lines reply = s.Call(req);
    if (castra_test::ReplyResult(reply) != "Success") state.SkipWithError("UpdateGlobalParam failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateGlobalParam)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetGlobalParam(benchmark::State& state) {
  auto& s = Server();
  std::string key = "bench" + std::to_string(state.thread_index());
  std::string value = "value of " + key;
  kovel::Lines set = GlobalRequest("UpdateGlobalParam", key, &value);
  s.Call(set);
  kovel::Lines req = GlobalRequest("GetGlobalParam", key, nullptr);
  for (auto _ : state) {
    kovel::Lines reply = s.Call(req);
    if (castra_test::ReplyNode(reply, "Value") != value) state.SkipWithError("GetGlobalParam failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGlobalParam)->Threads(1)->Threads(8)->UseRealTime();

void BM_DX_IncGlobalParam(benchmark::State& state) {
  auto& m = Module();
  std::string key = "inc" + std::to_string(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(m.DX_IncGlobalParam(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DX_IncGlobalParam)->Threads(1)->Threads(8)->UseRealTime();

void BM_DX_SetGetGlobalParam(benchmark::State& state) {
  auto& m = Module();
  std::string key = "set" + std::to_string(state.thread_index());
  for (auto _ : state) {
    m.DX_SetGlobalParam(key, "some value");
    benchmark::DoNotOptimize(m.DX_GetGlobalParam(key, false));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_DX_SetGetGlobalParam)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
