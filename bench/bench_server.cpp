// The request path of the real Castra program against the floor of its
// exchange.
//
// BM_GetServerInfo/<clients>: BASIC GetServerInfo round trips (a new
// connection each, RC2 on request and reply, every reply decrypted and
// checked) from 1, 8 and 64 clients at once, against the bare exchange
// in a process of its own: pooled threads that accept, decrypt the
// request and encrypt the server's own reply afresh for each exchange, as
// the listener does, with no XML, no dispatcher and no module. The two
// sides alternate in phases of a few seconds. Counters: server_per_s and
// bare_per_s (median rates), server_over_bare (median of the rounds'
// ratios; goal 0.92 or more at 1 and 8 clients), the CPU time per
// exchange of the server and of the bare process (server_cpu_us,
// bare_cpu_us), failures, the machine's one-minute load average at the
// start (load_avg) and the share of processor time the host of a virtual
// machine took during the run (steal_pct).
//
// BM_ExchangeLayers/<clients>: where the time of the exchange goes, in
// shorter rounds that take every side in turn:
//  - the floor: the bare exchange of the same bytes (the same "SMG:" line,
//    "OK", body, "OK:n", "OK", reply, close, one new connection per
//    command) served in this process by pooled threads with no cipher and
//    no XML;
//  - the listener: this library's listener in this process, whose document
//    handler answers a fixed reply as large as the server's (the transport
//    with its cipher and XML, without the server's dispatcher);
//  - the listener without cipher: the same over "MSG:" (plain bytes), which
//    shows what the RC2 cipher of "SMG:" costs;
//  - the floor apart: the floor served by a process of its own, as the
//    server is, which shows what the process boundary costs by itself;
//  - the cipher floor apart: the same process floor that also does the
//    protocol's RC2 work (decrypts each request, encrypts each reply), so
//    that what is left between it and the server is the server's own
//    work: the XML, the dispatcher and the module.
// All are driven by the same client threads with the same wire-level client
// and a request made once beforehand, so the client's cost is the same on
// every side. Each measurement runs in short rounds that take the sides in
// turn (each round in another order), and reports medians over the rounds,
// so that load from elsewhere on the machine falls on all sides alike.
//
// Counters: server_per_s, floor_per_s, listener_per_s,
// listener_plain_per_s, floor_apart_per_s and floor_apart_rc2_per_s
// (median rates), server_over_floor (median of the rounds' ratios; 1 is the
// floor), the other sides' ratios to the floor likewise,
// server_over_floor_apart and server_over_floor_apart_rc2 (the server
// against the process floors without and with the cipher), and the server's
// resident size idle
// after its start (rss_idle_kB) and at most while the clients ran
// (rss_load_kB).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchNet.h"
#include "BenchPhases.h"
#include "BenchStats.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

namespace {

using namespace kovel;

struct Setup {
  castra_test::CastraServer castra;
  int pid = -1;
  long rssIdleKb = 0;
  std::string commandLine;  // "SMG:<n>" and its zero byte
  std::string body;         // the encrypted request
  std::string reply;        // an encrypted reply of the server, for the floor
  std::string plainRequest; // the request's plain bytes, for "MSG:"
  std::size_t replyPlainBytes = 0;  // the reply's plaintext, for the cipher floor
  std::string replyPlain;           // the reply's plaintext, for the bare process
  pugi::xml_document replyDoc;

  Setup() {
    castra.Start();
    pid = bench_net::ChildPid("Castra");
    Lines request;
    BuildCmdSkel("BASIC", "GetServerInfo", request, false);
    pugi::xml_document doc;
    LoadLines(doc, request);
    plainRequest = SaveBytes(doc);
    if (!RC2TransportEncrypt(plainRequest, body)) throw std::runtime_error("encrypt failed");
    commandLine = "SMG:" + std::to_string(body.size());
    commandLine.push_back('\0');
    if (!bench_net::WireExchange(castra.Port(), commandLine, body, reply))
      throw std::runtime_error("GetServerInfo exchange failed");
    std::string plain;
    if (!RC2TransportDecrypt(reply, plain)) throw std::runtime_error("reply does not decrypt");
    LoadBytes(replyDoc, plain);
    replyPlainBytes = plain.size();
    replyPlain = plain;
    if (castra_test::ReplyResult(SaveLines(replyDoc)) != "Success")
      throw std::runtime_error("GetServerInfo did not succeed");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rssIdleKb = bench_net::ProcStatusKb(pid, "VmRSS");
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_GetServerInfo(benchmark::State& state) {
  Setup& s = Shared();
  const int clients = static_cast<int>(state.range(0));
  bench_phases::BareProcess bare(s.replyPlain, clients);
  if (bare.port() == 0) {
    state.SkipWithError("the bare process did not start");
    return;
  }
  const bench_net::WireRequest request{s.commandLine, s.body};
  const std::vector<std::string> needles = {"<Result>Success</Result>", "<ServerInfo>"};
  bench_phases::TSide server{"server", [&] {
                               return bench_phases::CheckedExchange(s.castra.Port(), request, needles);
                             }};
  server.CpuPid = s.pid;
  bench_phases::TSide bareSide{"bare", [&] {
                                 return bench_phases::CheckedExchange(bare.port(), request, needles);
                               }};
  bareSide.CpuPid = bare.pid();
  bench_phases::TPlan plan;
  plan.Clients = clients;
  const double load = bench_net::LoadAverage1();
  const bench_net::StealShare steal;
  long rssLoadKb = 0;
  for (auto _ : state) {
    bench_net::RssSampler rss(s.pid);
    const auto t0 = std::chrono::steady_clock::now();
    bench_phases::RunRounds({&server, &bareSide}, plan);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    rssLoadKb = rss.Stop();
  }
  state.counters["server_per_s"] = bench_stats::Median(server.Rates);
  state.counters["bare_per_s"] = bench_stats::Median(bareSide.Rates);
  state.counters["server_over_bare"] = bench_phases::MedianRatio(server, bareSide);
  state.counters["server_cpu_us"] = bench_phases::CpuMicros(server);
  state.counters["bare_cpu_us"] = bench_phases::CpuMicros(bareSide);
  state.counters["failures"] = static_cast<double>(server.Failures + bareSide.Failures);
  state.counters["load_avg"] = load;
  state.counters["steal_pct"] = steal.Percent();
  state.counters["rss_idle_kB"] = static_cast<double>(s.rssIdleKb);
  state.counters["rss_load_kB"] = static_cast<double>(rssLoadKb);
}
BENCHMARK(BM_GetServerInfo)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ExchangeLayers(benchmark::State& state) {
  Setup& s = Shared();
  const int clients = static_cast<int>(state.range(0));
  const int perRound = clients == 1 ? 400 : clients == 8 ? 2000 : 4000;
  constexpr int kRounds = 9;

  TKOVELServer listener(0, "127.0.0.1");
  listener.SetDocumentHandler([&s](void*, pugi::xml_document&, pugi::xml_document& out,
                                   const std::string&, std::string*) { out.reset(s.replyDoc); });
  bench_net::BareExchangeServer floor(s.reply, clients);
  bench_net::FloorProcess floorApart(s.reply.size(), clients);
  bench_net::FloorProcess floorApartRc2(s.replyPlainBytes, clients, true);
  if (floorApart.port() == 0 || floorApartRc2.port() == 0) {
    state.SkipWithError("the floor process did not start");
    return;
  }
  std::string plainLine = "MSG:" + std::to_string(s.plainRequest.size());
  plainLine.push_back('\0');

  struct Side {
    const char* name;
    int port;
    const std::string* line;
    const std::string* body;
    std::vector<double> rates;
  };
  Side sides[] = {{"server", s.castra.Port(), &s.commandLine, &s.body, {}},
                  {"floor", floor.port(), &s.commandLine, &s.body, {}},
                  {"listener", listener.Port(), &s.commandLine, &s.body, {}},
                  {"listener_plain", listener.Port(), &plainLine, &s.plainRequest, {}},
                  {"floor_apart", floorApart.port(), &s.commandLine, &s.body, {}},
                  {"floor_apart_rc2", floorApartRc2.port(), &s.commandLine, &s.body, {}}};
  constexpr int kSides = sizeof sides / sizeof sides[0];

  std::atomic<int> failures{0};
  long rssLoadKb = 0;
  double serverSeconds = 0;
  for (auto _ : state) {
    bench_net::RssSampler rss(s.pid);
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < kSides; ++k) {
        Side& side = sides[(round + k) % kSides];
        const double seconds = bench_net::RunSpread(clients, perRound, [&] {
          std::string reply;
          if (!bench_net::WireExchange(side.port, *side.line, *side.body, reply)) ++failures;
        });
        side.rates.push_back(perRound / seconds);
        if (&side == &sides[0]) serverSeconds += seconds;
      }
    }
    rssLoadKb = std::max(rssLoadKb, rss.Stop());
    state.SetIterationTime(serverSeconds);
  }
  auto ratio = [&](const Side& a, const Side& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.rates.size(); ++i) r.push_back(a.rates[i] / b.rates[i]);
    return bench_stats::Median(r);
  };
  for (const Side& side : sides) {
    state.counters[std::string(side.name) + "_per_s"] = bench_stats::Median(side.rates);
    if (&side != &sides[1])
      state.counters[std::string(side.name) + "_over_floor"] = ratio(side, sides[1]);
  }
  state.counters["server_over_floor_apart"] = ratio(sides[0], sides[kSides - 2]);
  state.counters["server_over_floor_apart_rc2"] = ratio(sides[0], sides[kSides - 1]);
  state.counters["failures"] = failures.load();
  state.counters["rss_idle_kB"] = static_cast<double>(s.rssIdleKb);
  state.counters["rss_load_kB"] = static_cast<double>(rssLoadKb);
}

BENCHMARK(BM_ExchangeLayers)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (int status = bench_net::FloorPeerMain(argc, argv); status >= 0) return status;
  if (int status = bench_phases::BarePeerMain(argc, argv); status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
