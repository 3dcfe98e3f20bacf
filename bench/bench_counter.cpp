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
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/RequestView.h"
#include "Castra/counter/CounterStatements.h"
#include "Castra/data/FbStoreSession.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/data/SeriesStringStore.h"
#include "Castra/data/StatDataStore.h"
#include "StoreFloor.h"
#include "bench_counter_setup.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

using store_floor::Outcome;

TCounterBench gBench;
int gServerPid = -1;

kovel::Lines Request(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& E = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("COUNTER", Command, req, {});
  for (const auto& [k, v] : E) kovel::AddRequestNode(k, v, req);
  return req;
}

// One request through the protocol, the reply judged.
Outcome Send(const kovel::Lines& Req, std::string& Why) {
  std::string transport;
  kovel::Lines r = gBench.Server->Call(Req, &transport);
  return store_floor::ReplyOutcome(r, transport, Why);
}

Outcome Exchange(int, std::string& Why) {
  static const kovel::Lines info = [] {
    kovel::Lines req;
    kovel::BuildCmdSkel("BASIC", "GetServerInfo", req, false);
    return req;
  }();
  return Send(info, Why);
}

store_floor::TFloorRun Run(int Clients) {
  store_floor::TFloorRun run;
  run.Clients = Clients;
  run.ServerPid = gServerPid;
  run.CallsPerRound = Clients == 1 ? 300 : 1200;
  run.DatabasePort = 3050;  // the local Firebird server, as both sides connect to it
  return run;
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
  const kovel::Lines req = Request("IncCounter");
  const castra::TIBPWorkerOptions opt = Worker("IncCnt");
  store_floor::MeasureFloor(
      state, Run(static_cast<int>(state.range(0))), [&](int, std::string& Why) { return Send(req, Why); },
      Exchange, [&](int, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          castra::RunIBPWorker(*gBench.Pool, opt, [](castra::TIBPWorkerContext& w) {
            if (castra::AddToCounter(w, 1, 1) == 0) throw std::runtime_error("table counter has no row");
          });
        });
      });
}

// A store command: Command with Key (one per client) and Value through
// the protocol; its store (Body) run with the same request in a worker of
// this process.
void FloorStore(benchmark::State& state, const char* Command, const char* WorkerName, castra::TStoreBody Body) {
  const int clients = static_cast<int>(state.range(0));
  std::vector<kovel::Lines> requests;
  // The direct, paced and idle sides' keys, one set each (SidesApart).
  std::vector<std::unique_ptr<pugi::xml_document>> docs;
  for (int c = 0; c < clients; ++c) {
    requests.push_back(Request(Command, {{"Key", "bench" + std::to_string(c)}, {"Value", "21.5"}}));
  }
  for (const char* side : {"direct", "paced", "idle"}) {
    for (int c = 0; c < clients; ++c) {
      docs.push_back(std::make_unique<pugi::xml_document>());
      kovel::LoadLines(*docs.back(), Request(Command, {{"Key", side + std::to_string(c)}, {"Value", "21.5"}}));
    }
  }
  const castra::TIBPWorkerOptions opt = Worker(WorkerName);
  const std::string command = Command;
  store_floor::TFloorRun run = Run(clients);
  run.SidesApart = true;
  store_floor::MeasureFloor(
      state, run, [&](int c, std::string& Why) { return Send(requests[c], Why); }, Exchange,
      [&](int c, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          const castra::TRequestView view(*docs[c]);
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
    gServerPid = bench_net::ChildPid("Castra");
  } catch (const std::exception& e) {
    std::cerr << "bench_counter: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gBench.Stop();
  benchmark::Shutdown();
  return 0;
}
