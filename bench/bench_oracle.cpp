// ORACLE's OraIncCounter round trips per second against the PostgreSQL
// test cluster: through the protocol against a running server (1 and 8
// concurrent clients), beside the same statements run straight through
// SOCI in this process, one connection per client thread. The ratio is
// what the protocol, the dispatcher and the server's pool cost.
//
// Needs the PostgreSQL test cluster (scripts/pg-test-cluster.sh; started
// here when it does not answer). Every increment locks the one row of
// table counter with "for update nowait": with 8 clients many fail at once
// on the lock. Those count as round trips too and are shown as
// "conflicts".
#include <benchmark/benchmark.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <iostream>
#include <memory>

#include "support/CastraServer.h"
#include "support/PgScratch.h"

namespace {

std::unique_ptr<castra_test::PgScratch> gDb;
std::unique_ptr<castra_test::CastraServer> gServer;

void Report(benchmark::State& state, long long conflicts) {
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["conflicts"] = benchmark::Counter(static_cast<double>(conflicts));
}

void BM_OraIncCounterProtocol(benchmark::State& state) {
  long long conflicts = 0;
  for (auto _ : state) {
    kovel::Lines r = gServer->Call("ORACLE", "OraIncCounter");
    if (castra_test::ReplyResult(r) != "Success") ++conflicts;
  }
  Report(state, conflicts);
}
BENCHMARK(BM_OraIncCounterProtocol)->Threads(1)->Threads(8)->UseRealTime();

void BM_OraIncCounterSoci(benchmark::State& state) {
  // The server's increment: a transaction, the locking read, the write of
  // the new value with its marker text, the commit.
  soci::session s(soci::postgresql, castra_test::PgScratch::ConnInfo(gDb->Name()));
  long long conflicts = 0;
  int value = 0;
  std::string marker = ">>テスト[0000000000]試験<<";
  for (auto _ : state) {
    try {
      s.begin();
      s << "select cnt1 from counter for update nowait", soci::into(value);
      ++value;
      s << "update counter set cnt1 = :p_cnt1, str1 = :p_str1 ", soci::use(value, "p_cnt1"),
          soci::use(marker, "p_str1");
      s.commit();
    } catch (const std::exception&) {
      try {
        s.rollback();
      } catch (const std::exception&) {
      }
      ++conflicts;
    }
  }
  Report(state, conflicts);
}
BENCHMARK(BM_OraIncCounterSoci)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gDb = std::make_unique<castra_test::PgScratch>();
    castra_test::CastraServer::Options o;
    o.Settings = gDb->ServerSettings(8);
    o.Quiet = true;
    gServer = std::make_unique<castra_test::CastraServer>(o);
    gServer->Start();
    if (!gServer->WaitModule("ORACLE", "ONLINE")) throw std::runtime_error("ORACLE did not start");
  } catch (const std::exception& e) {
    std::cerr << "bench_oracle: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gServer->Stop();
  gServer.reset();
  gDb.reset();
  benchmark::Shutdown();
  return 0;
}
