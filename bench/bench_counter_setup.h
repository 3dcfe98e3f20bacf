// What the COUNTER benchmarks run against: a fresh COUNTER.IB, a running
// server with COUNTER on it, and a session pool of this process on the
// same database for the direct measurements. Needs the local Firebird
// server (scripts/start-services.sh).
//
// The database is written without waiting for the disk at each commit
// (forced writes off, as the PostgreSQL test cluster runs with fsync off):
// the flush costs both sides the same, but on a disk other work shares it
// takes tens of milliseconds that vary from commit to commit and hide
// what the server itself costs.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "Castra/data/IBPSessionPool.h"
#include "platform/firebird/FbConnection.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

struct TCounterBench {
  std::unique_ptr<castra_test::FirebirdScratch> Scratch;
  std::unique_ptr<castra_test::CastraServer> Server;
  std::unique_ptr<castra::TIBPSessionPool> Pool;

  // Raises when the database, the server or the pool cannot be made.
  // Settings: more configuration values of the server.
  void Start(const std::string& PoolName, const std::map<std::string, std::string>& Settings = {}) {
    Scratch = std::make_unique<castra_test::FirebirdScratch>();
    std::string db = Scratch->MakeCounterDb();
    platform::fb::TFbConnection::ForcedWrites("localhost:" + db, false);
    castra_test::CastraServer::Options o;
    o.Firebird = "localhost:3050";  // every address, as the database connections
    o.Settings["Class/Counter/DatabaseFile"] = db;
    o.Settings["Class/Counter/SessionPool"] = "10";
    o.Settings.insert(Settings.begin(), Settings.end());
    Server = std::make_unique<castra_test::CastraServer>(o);
    Server->Start();
    if (!Server->WaitModule("COUNTER", "ONLINE")) throw std::runtime_error("COUNTER did not start");
    Pool = std::make_unique<castra::TIBPSessionPool>(10, "localhost:" + db, PoolName, "");
    if (!Pool->InitPool()) throw std::runtime_error(Pool->LastErrorMessage());
  }
  // The pool first: its connections end before the database goes.
  void Stop() {
    Pool.reset();
    Server.reset();
    Scratch.reset();
  }
};
