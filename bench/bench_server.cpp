// The dispatcher's cost: BASIC GetServerInfo round trips against the real
// Castra program, with 1 and 8 clients at once, beside the bare transport
// in the same run: the same "SMG:" exchange to a listener whose handler
// answers a fixed reply of the same size. Counters: server_per_s,
// transport_per_s and transport_over_server (how many transport-only
// exchanges fit in the time of one served request).
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchNet.h"
#include "kovel/KOVELClient.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace {

using namespace kovel;

void BM_GetServerInfo(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int total = clients == 1 ? 1000 : 3000;

  castra_test::CastraServer castra;
  castra.Start();
  Lines request;
  BuildCmdSkel("BASIC", "GetServerInfo", request, false);

  // The transport alone, answering with a reply as large as the server's.
  Lines fixedReply;
  {
    TKOVELClient c("127.0.0.1", castra.Port());
    c.CryptSendMessage(request, fixedReply);
  }
  TKOVELServer listener(0, "127.0.0.1");
  listener.CryptMessageOnly = true;
  listener.SetServiceHandler(
      [&fixedReply](void*, Lines&, Lines& out, const std::string&) { out = fixedReply; });

  std::atomic<int> failures{0};
  double serverSeconds = 0, transportSeconds = 0;
  for (auto _ : state) {
    double served = bench_net::RunSpread(clients, total, [&] {
      TKOVELClient client("127.0.0.1", castra.Port());
      Lines r;
      if (client.CryptSendMessage(request, r) != 0) ++failures;
    });
    double plain = bench_net::RunSpread(clients, total, [&] {
      TKOVELClient client("127.0.0.1", listener.Port());
      Lines r;
      if (client.CryptSendMessage(request, r) != 0) ++failures;
    });
    state.SetIterationTime(served);
    serverSeconds += served;
    transportSeconds += plain;
  }
  const double n = static_cast<double>(total) * static_cast<double>(state.iterations());
  state.counters["server_per_s"] = n / serverSeconds;
  state.counters["transport_per_s"] = n / transportSeconds;
  state.counters["transport_over_server"] = serverSeconds / transportSeconds;
  state.counters["failures"] = failures.load();
}

BENCHMARK(BM_GetServerInfo)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
