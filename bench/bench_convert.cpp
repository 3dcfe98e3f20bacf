// CONVERT: requests per second against the real server with 8 clients at
// once -- HanKana2Roman and HubenyDistance beside BASIC GetServerInfo in
// the same run, so the conversions' own cost shows against the
// dispatcher's -- and the conversion functions alone, in this process.
//
// Needs the local Firebird server (scripts/start-services.sh): the module
// starts only with its database.
#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "BenchNet.h"
#include "Castra/data/ConvertAngles.h"
#include "Castra/convert/ConvertKana.h"
#include "Castra/convert/ConvertUnits.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace {

using namespace kovel;

// Declared before gServer on purpose: statics are destroyed in reverse order, so the server also
// goes before its database when main returns early.
std::unique_ptr<castra_test::FirebirdScratch> gScratch;
std::unique_ptr<castra_test::CastraServer> gServer;

const char* const kKana = "ﾄｳｷｮｳﾄ ﾁﾖﾀﾞｸ ﾁﾖﾀﾞ ｷｬｯﾌﾟ ｼﾝﾌﾞﾝ ｺｰﾋｰ";

// Builds a request as lines, with the elements in the order given. Callers do this before their
// loops, so building it is not part of what they time.
Lines Request(const char* Class, const char* Command,
              const std::vector<std::pair<std::string, std::string>>& Elements) {
  Lines r;
  BuildCmdSkel(Class, Command, r, false);
  for (const auto& [name, value] : Elements) AddRequestNode(name, value, r);
  return r;
}

// Used both through the protocol and by BM_HubenyDistanceCommand, so the two measure the same
// request; the direct formula benchmarks take the same coordinates.
const std::vector<std::pair<std::string, std::string>> kPoints = {
    {"Unit", "deg"}, {"Lat1", "35.681236"}, {"Lon1", "139.767125"}, {"Lat2", "34.702485"},
    {"Lon2", "135.495951"}};

void BM_ConvertProtocol8Clients(benchmark::State& state) {
  const int clients = 8, total = 3000;
  struct Kind {
    const char* counter;
    Lines request;
    // Adds up over the iterations, and is the divisor for this kind's rate at the end.
    double seconds = 0;
  };
  Kind kinds[] = {
      {"HanKana2Roman_per_s", Request("CONVERT", "HanKana2Roman", {{"InputText", kKana}})},
      {"HubenyDistance_per_s", Request("CONVERT", "HubenyDistance", kPoints)},
      {"GetServerInfo_per_s", Request("BASIC", "GetServerInfo", {})},
  };
  // Atomic because the clients running at once all add to it.
  std::atomic<int> failures{0};
  for (auto _ : state) {
    double all = 0;
    for (Kind& k : kinds) {
      double s = bench_net::RunSpread(clients, total, [&] {
        // A new client object for each request, in all three kinds alike, so its cost falls
        // equally on the conversions and on GetServerInfo.
        TKOVELClient client("127.0.0.1", gServer->Port());
        Lines r;
        // The reply is looked at only when the call itself returned 0. A failed request still
        // counts in the rate, so the rates mean something only while failures is 0.
        if (client.CryptSendMessage(k.request, r) != 0 || castra_test::ReplyResult(r) != "Success") ++failures;
      });
      k.seconds += s;
      all += s;
    }
    // UseManualTime makes the library report this value: the sum of the three kinds' times,
    // without the work between them.
    state.SetIterationTime(all);
  }
  // Requests per kind, not for all three together: with one iteration n is 3000, so a kind that
  // took 1.5 seconds shows 2000 per second.
  const double n = static_cast<double>(total) * static_cast<double>(state.iterations());
  for (const Kind& k : kinds) state.counters[k.counter] = n / k.seconds;
  state.counters["failures"] = failures.load();
}
// One iteration is fixed, as it already holds 3000 requests of each kind; otherwise the library
// would choose the count itself.
BENCHMARK(BM_ConvertProtocol8Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the functions alone ----

void Rate(benchmark::State& state) {
  // The library divides this by the measured time when it reports. To be called after the loop,
  // when the iteration count is final.
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_KanaToAlpha(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(castra::KanaToAlpha(kKana));
  Rate(state);
}
BENCHMARK(BM_KanaToAlpha);

void BM_AlphaToKana(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(castra::AlphaToKana("TOUKYOUTO CHIYODAKU CHIYODA KYAPPU"));
  Rate(state);
}
BENCHMARK(BM_AlphaToKana);

void BM_Zen2Han(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(castra::Zen2Han("とうきょうと　チヨダク　ＡＢＣ１２３"));
  Rate(state);
}
// Runs with 1, 2, 4 and 8 threads to show how the conversion scales; wall-clock time is used
// because CPU time adds up over the threads.
BENCHMARK(BM_Zen2Han)->ThreadRange(1, 8)->UseRealTime();

void BM_Han2Zen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(castra::Han2Zen(kKana));
  Rate(state);
}
BENCHMARK(BM_Han2Zen);

void BM_CalcHubenyDistance(benchmark::State& state) {
  // Converted to radians before the loop, so only the distance formula is timed.
  long double lat1 = castra::DegreeToRadian(35.681236L), lon1 = castra::DegreeToRadian(139.767125L);
  long double lat2 = castra::DegreeToRadian(34.702485L), lon2 = castra::DegreeToRadian(135.495951L);
  for (auto _ : state) {
    // Makes the compiler treat lat1 as possibly changed, so it cannot compute the constant result
    // once and move it out of the loop.
    benchmark::DoNotOptimize(lat1);
    benchmark::DoNotOptimize(castra::CalcHubenyDistance(lat1, lon1, lat2, lon2));
  }
  Rate(state);
}
BENCHMARK(BM_CalcHubenyDistance);

void BM_CalcGreatCircleCourse(benchmark::State& state) {
  long double lat1 = castra::DegreeToRadian(35.681236L), lon1 = castra::DegreeToRadian(139.767125L);
  long double lat2 = castra::DegreeToRadian(34.702485L), lon2 = castra::DegreeToRadian(135.495951L);
  for (auto _ : state) {
    long double d = 0, c = 0;
    benchmark::DoNotOptimize(lat1);
    castra::CalcGreatCircleCourse(lat1, lon1, lat2, lon2, d, c);
    benchmark::DoNotOptimize(c);
  }
  Rate(state);
}
BENCHMARK(BM_CalcGreatCircleCourse);

// The whole command on a parsed request: reading, conversion, number texts.
void BM_HubenyDistanceCommand(benchmark::State& state) {
  // Parsed once, outside the timing, and declared before view so that it outlives it.
  pugi::xml_document doc;
  LoadLines(doc, Request("CONVERT", "HubenyDistance", kPoints));
  castra::TRequestView view(doc);
  for (auto _ : state) benchmark::DoNotOptimize(castra::RunUnitCommand("HubenyDistance", view));
  Rate(state);
}
BENCHMARK(BM_HubenyDistanceCommand);

}  // namespace

// Benchmark flags are read first, then the database, the server and its module are brought up in
// that order, each needing the one before. Any exception there ends the program with 1 before a
// benchmark runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gScratch = std::make_unique<castra_test::FirebirdScratch>();
    const std::string db = gScratch->File("CONVERT.IB");
    if (castra_test::FirebirdScratch::DbInit(db) != 0) throw std::runtime_error("castra-dbinit failed");
    castra_test::CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Settings["Class/Convert/DatabaseFile"] = db;
    o.Quiet = true;
    gServer = std::make_unique<castra_test::CastraServer>(o);
    gServer->Start();
    // Starting the server is not enough: the CONVERT requests need the module online, so the
    // benchmarks wait for it here.
    if (!gServer->WaitModule("CONVERT", "ONLINE")) throw std::runtime_error("CONVERT did not start");
  } catch (const std::exception& e) {
    std::cerr << "bench_convert: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // The server is ended before the scratch database that its module has open.
  gServer.reset();
  gScratch.reset();
  benchmark::Shutdown();
  return 0;
}
