// COUNTER's store commands against their floor (StoreFloor.h): IncCounter,
// AddStatData and AddSeriesString through the protocol against a running
// server, beside one bare exchange with the same server (GetServerInfo)
// and the same statements run through the database layer in this process
// (the session pool, its worker and the stores' own code), each with 1
// and 8 client threads, the three sides alternating in rounds, with the
// paced side of StoreFloor.h beside them.
//
// Every increment touches the one row of table counter, and writers do
// not wait for each other: with 8 clients many increments fail at once
// with a lock conflict, on both sides. Those are counted apart
// ("conflicts", "direct_conflicts"), never as round trips. The samples and
// series strings go under one key per client thread.
//
// Needs the local Firebird server (scripts/start-services.sh).
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include "Castra/core/RequestView.h"
#include "Castra/counter/CounterStatements.h"
#include "Castra/data/FbStoreSession.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/data/SeriesStringStore.h"
#include "Castra/data/StatDataStore.h"
#include "StoreFloorCalls.h"
#include "bench_counter_setup.h"

namespace {

TCounterBench gBench;
std::unique_ptr<store_floor::TFloorServer> gServer;
int gServerPid = -1;

store_floor::TFloorRun Run(int Clients) {
  return gServer->Run(Clients, gServerPid, 3050);  // the local Firebird server, as both sides connect to it
}

// A worker of this process's pool, as the module runs it.
castra::TIBPWorkerOptions Worker(const char* Name) {
  castra::TIBPWorkerOptions opt;
  opt.Name = Name;
  opt.Module = "BENCH";
  opt.LogException = false;
  return opt;
}

void BM_FloorIncCounter(benchmark::State& state) {
  const kovel::Lines req = gServer->Request("IncCounter");
  const castra::TIBPWorkerOptions opt = Worker("IncCnt");
  store_floor::MeasureFloor(
      state, Run(static_cast<int>(state.range(0))), [&](int, std::string& Why) { return gServer->Send(req, Why); },
      gServer->Exchange(), [&](int, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          castra::RunIBPWorker(*gBench.Pool, opt, [](castra::TIBPWorkerContext& w) {
            if (castra::AddToCounter(w, 1, 1) == 0) throw std::runtime_error("table counter has no row");
          });
        });
      });
}

// A store command: Command with a Key of each client's own and a Value
// through the protocol; its store (Body) run with the same request in a
// worker of this process.
void FloorStore(benchmark::State& state, const char* Command, const char* WorkerName, castra::TStoreBody Body) {
  const int clients = static_cast<int>(state.range(0));
  const store_floor::TStoreRequests requests(*gServer, Command, "Key", "Value", clients);
  const castra::TIBPWorkerOptions opt = Worker(WorkerName);
  const std::string command = Command;
  store_floor::TFloorRun run = Run(clients);
  run.SidesApart = true;
  store_floor::MeasureFloor(
      state, run, [&](int c, std::string& Why) { return gServer->Send(requests.Sent(c), Why); }, gServer->Exchange(),
      [&](int c, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          const castra::TRequestView view(requests.Parsed(c));
          castra::RunIBPWorker(*gBench.Pool, opt, [&](castra::TIBPWorkerContext& w) {
            castra::TFbStoreSession session(w);
            castra::TStoreResult out;
            Body(session, view, command, out);
          });
        });
      });
}

void BM_FloorAddStatData(benchmark::State& state) {
  FloorStore(state, "AddStatData", "IBUpdateStatData", castra::UpdateStatDataStore);
}

void BM_FloorAddSeriesString(benchmark::State& state) {
  FloorStore(state, "AddSeriesString", "IBUpdateSeriesString", castra::UpdateSeriesStringStore);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  store_floor::RegisterFloor("BM_FloorIncCounter", BM_FloorIncCounter);
  store_floor::RegisterFloor("BM_FloorAddStatData", BM_FloorAddStatData);
  store_floor::RegisterFloor("BM_FloorAddSeriesString", BM_FloorAddSeriesString);
  try {
    gBench.Start("BenchNVCntrSvc");
    gServer = std::make_unique<store_floor::TFloorServer>(*gBench.Server, "COUNTER");
    gServerPid = bench_net::ChildPid("Castra");
  } catch (const std::exception& e) {
    std::cerr << "bench_counter: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gServer.reset();
  gBench.Stop();
  benchmark::Shutdown();
  return 0;
}
