// ORACLE's store commands against their floor (StoreFloor.h), on the
// PostgreSQL test cluster: OraIncCounter, AddStatData and AddDBStringList
// (ORACLE keeps no series strings; its string list is the store that adds
// a text under a name) through the protocol against a running server,
// beside one bare exchange with the same server (GetServerInfo) and the
// same statements run through the database layer in this process (the
// Oracle session pool, its worker and the stores' own code), each with 1
// and 8 client threads, the three sides alternating in rounds, with the
// paced side of StoreFloor.h beside them.
//
// Every increment locks the one row of table counter with "for update
// nowait": with 8 clients many fail at once on the lock, on both sides.
// Those are counted apart ("conflicts", "direct_conflicts"), never as
// round trips. Samples and strings go under one key or channel per client
// thread.
//
// Needs the PostgreSQL test cluster (scripts/pg-test-cluster.sh; started
// here when it does not answer).
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include "Castra/core/RequestView.h"
#include "Castra/data/DBStringListStore.h"
#include "Castra/data/StatDataStore.h"
#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/oracle/OraCounterStatements.h"
#include "Castra/oracle/OraWorker.h"
#include "StoreFloorCalls.h"
#include "support/PgScratch.h"

namespace {

constexpr int kSessions = 10;

std::unique_ptr<castra_test::PgScratch> gDb;
std::unique_ptr<castra_test::CastraServer> gProcess;
std::unique_ptr<store_floor::TFloorServer> gServer;
std::unique_ptr<castra::TDBExpSessionPool> gPool;
int gServerPid = -1;

store_floor::TFloorRun Run(int Clients) {
  return gServer->Run(Clients, gServerPid, std::stoi(castra_test::PgScratch::Port()));
}

castra::TOraWorkerOptions Worker(const char* Name) {
  castra::TOraWorkerOptions opt;
  opt.Name = Name;
  opt.Module = "BENCH";
  opt.LogException = false;
  opt.LogRollback = false;
  return opt;
}

void BM_FloorOraIncCounter(benchmark::State& state) {
  const kovel::Lines req = gServer->Request("OraIncCounter");
  const castra::TOraWorkerOptions opt = Worker("IncCount");
  store_floor::MeasureFloor(
      state, Run(static_cast<int>(state.range(0))), [&](int, std::string& Why) { return gServer->Send(req, Why); },
      gServer->Exchange(), [&](int, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          castra::RunOraWorker(*gPool, opt, [](castra::TOraWorkerContext& w) { castra::AddToOraCounter(w, 1, 1); });
        });
      });
}

// A store command: Command with a Name of each client's own and a Value
// through the protocol; its store (Body) run with the same request in a
// worker of this process.
void FloorStore(benchmark::State& state, const char* Command, const char* Name, const char* ValueName,
                const char* WorkerName, castra::TStoreBody Body) {
  const int clients = static_cast<int>(state.range(0));
  const store_floor::TStoreRequests requests(*gServer, Command, Name, ValueName, clients);
  const castra::TOraWorkerOptions opt = Worker(WorkerName);
  const std::string command = Command;
  store_floor::TFloorRun run = Run(clients);
  run.SidesApart = true;
  store_floor::MeasureFloor(
      state, run, [&](int c, std::string& Why) { return gServer->Send(requests.Sent(c), Why); }, gServer->Exchange(),
      [&](int c, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          const castra::TRequestView view(requests.Parsed(c));
          castra::RunOraWorker(*gPool, opt, [&](castra::TOraWorkerContext& w) {
            castra::TOraStoreSession session(w);
            castra::TStoreResult out;
            Body(session, view, command, out);
          });
        });
      });
}

void BM_FloorAddStatData(benchmark::State& state) {
  FloorStore(state, "AddStatData", "Key", "Value", "OraUpdateStatData", castra::UpdateStatDataStore);
}

void BM_FloorAddDBStringList(benchmark::State& state) {
  FloorStore(state, "AddDBStringList", "Channel", "String", "OraUpdateDBString", castra::UpdateDBStringListStore);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  store_floor::RegisterFloor("BM_FloorOraIncCounter", BM_FloorOraIncCounter);
  store_floor::RegisterFloor("BM_FloorAddStatData", BM_FloorAddStatData);
  store_floor::RegisterFloor("BM_FloorAddDBStringList", BM_FloorAddDBStringList);
  try {
    gDb = std::make_unique<castra_test::PgScratch>();
    castra_test::CastraServer::Options o;
    o.Settings = gDb->ServerSettings(kSessions);
    o.Quiet = true;
    gProcess = std::make_unique<castra_test::CastraServer>(o);
    gProcess->Start();
    if (!gProcess->WaitModule("ORACLE", "ONLINE")) throw std::runtime_error("ORACLE did not start");
    gServer = std::make_unique<store_floor::TFloorServer>(*gProcess, "ORACLE");
    gServerPid = bench_net::ChildPid("Castra");
    const castra::TOraConnectSettings connect{"postgresql", "", gDb->ServerName(), castra_test::PgScratch::User(),
                                              castra_test::PgScratch::Password()};
    gPool = std::make_unique<castra::TDBExpSessionPool>(kSessions, connect, "BenchDBExpCntrSvc");
    if (!gPool->InitPool()) throw std::runtime_error(gPool->LastErrorMessage());
  } catch (const std::exception& e) {
    std::cerr << "bench_oracle: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gPool.reset();
  gServer.reset();
  gProcess->Stop();
  gProcess.reset();
  gDb.reset();
  benchmark::Shutdown();
  return 0;
}
