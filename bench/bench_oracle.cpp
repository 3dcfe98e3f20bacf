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
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/RequestView.h"
#include "Castra/data/DBStringListStore.h"
#include "Castra/data/StatDataStore.h"
#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/oracle/OraCounterStatements.h"
#include "Castra/oracle/OraWorker.h"
#include "StoreFloor.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/PgScratch.h"

namespace {

using store_floor::Outcome;

constexpr int kSessions = 10;

std::unique_ptr<castra_test::PgScratch> gDb;
std::unique_ptr<castra_test::CastraServer> gServer;
std::unique_ptr<castra::TDBExpSessionPool> gPool;
int gServerPid = -1;

kovel::Lines Request(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& E = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("ORACLE", Command, req, {});
  for (const auto& [k, v] : E) kovel::AddRequestNode(k, v, req);
  return req;
}

Outcome Send(const kovel::Lines& Req, std::string& Why) {
  std::string transport;
  kovel::Lines r = gServer->Call(Req, &transport);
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
  run.DatabasePort = std::stoi(castra_test::PgScratch::Port());
  return run;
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
  const kovel::Lines req = Request("OraIncCounter");
  const castra::TOraWorkerOptions opt = Worker("IncCount");
  store_floor::MeasureFloor(
      state, Run(static_cast<int>(state.range(0))), [&](int, std::string& Why) { return Send(req, Why); },
      Exchange, [&](int, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          castra::RunOraWorker(*gPool, opt, [](castra::TOraWorkerContext& w) { castra::AddToOraCounter(w, 1, 1); });
        });
      });
}

// A store command: Command with Elements (Name is "<Name><client>",
// Value the value) through the protocol; its store (Body) run with the
// same request in a worker of this process.
void FloorStore(benchmark::State& state, const char* Command, const char* Name, const char* ValueName,
                const char* WorkerName, castra::TStoreBody Body) {
  const int clients = static_cast<int>(state.range(0));
  std::vector<kovel::Lines> requests;
  // The direct, paced and idle sides' keys or channels, one set each
  // (SidesApart): a string list numbers a channel's entries from what it
  // holds.
  std::vector<std::unique_ptr<pugi::xml_document>> docs;
  for (int c = 0; c < clients; ++c) {
    requests.push_back(Request(Command, {{Name, "bench" + std::to_string(c)}, {ValueName, "21.5"}}));
  }
  for (const char* side : {"direct", "paced", "idle"}) {
    for (int c = 0; c < clients; ++c) {
      docs.push_back(std::make_unique<pugi::xml_document>());
      kovel::LoadLines(*docs.back(), Request(Command, {{Name, side + std::to_string(c)}, {ValueName, "21.5"}}));
    }
  }
  const castra::TOraWorkerOptions opt = Worker(WorkerName);
  const std::string command = Command;
  store_floor::TFloorRun run = Run(clients);
  run.SidesApart = true;
  store_floor::MeasureFloor(
      state, run, [&](int c, std::string& Why) { return Send(requests[c], Why); }, Exchange,
      [&](int c, std::string& Why) {
        return store_floor::DirectOutcome(Why, [&] {
          const castra::TRequestView view(*docs[c]);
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
    gServer = std::make_unique<castra_test::CastraServer>(o);
    gServer->Start();
    if (!gServer->WaitModule("ORACLE", "ONLINE")) throw std::runtime_error("ORACLE did not start");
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
  gServer->Stop();
  gServer.reset();
  gDb.reset();
  benchmark::Shutdown();
  return 0;
}
