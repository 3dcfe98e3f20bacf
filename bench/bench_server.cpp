// The request path of the real Castra program against the floor of its
// exchange: BASIC GetServerInfo round trips with 1, 8 and 64 clients at
// once, beside
//  - the floor: the bare exchange of the same bytes (the same "SMG:" line,
//    "OK", body, "OK:n", "OK", reply, close, one new connection per
//    command) served in this process by pooled threads with no cipher and
//    no XML;
//  - the listener: this library's listener in this process, whose document
//    handler answers a fixed reply as large as the server's (the transport
//    with its cipher and XML, without the server's dispatcher).
// All three are driven by the same client threads with the same wire-level
// client and an already encrypted request, so the client's cost is the same
// on every side. Each measurement alternates the three in rounds, so that
// load from elsewhere on the machine falls on all of them alike.
//
// Counters: server_per_s, listener_per_s, floor_per_s, server_over_floor
// (the server's share of the floor's rate; 1 is the floor), and the
// server's resident size idle after its start (rss_idle_kB) and at most
// while the clients ran (rss_load_kB).
#include <atomic>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchNet.h"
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
  pugi::xml_document replyDoc;

  Setup() {
    castra.Start();
    pid = bench_net::ChildPid("Castra");
    Lines request;
    BuildCmdSkel("BASIC", "GetServerInfo", request, false);
    pugi::xml_document doc;
    LoadLines(doc, request);
    if (!RC2TransportEncrypt(SaveBytes(doc), body)) throw std::runtime_error("encrypt failed");
    commandLine = "SMG:" + std::to_string(body.size());
    commandLine.push_back('\0');
    if (!bench_net::WireExchange(castra.Port(), commandLine, body, reply))
      throw std::runtime_error("GetServerInfo exchange failed");
    std::string plain;
    if (!RC2TransportDecrypt(reply, plain)) throw std::runtime_error("reply does not decrypt");
    LoadBytes(replyDoc, plain);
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
  const int perRound = clients == 1 ? 1000 : clients == 8 ? 4000 : 8000;
  constexpr int kRounds = 5;

  TKOVELServer listener(0, "127.0.0.1");
  listener.CryptMessageOnly = true;
  listener.SetDocumentHandler([&s](void*, pugi::xml_document&, pugi::xml_document& out,
                                   const std::string&) { out.reset(s.replyDoc); });
  bench_net::BareExchangeServer floor(s.reply, clients);

  std::atomic<int> failures{0};
  auto drive = [&](int port) {
    return bench_net::RunSpread(clients, perRound, [&] {
      std::string reply;
      if (!bench_net::WireExchange(port, s.commandLine, s.body, reply)) ++failures;
    });
  };
  double serverSeconds = 0, listenerSeconds = 0, floorSeconds = 0;
  long rssLoadKb = 0;
  for (auto _ : state) {
    bench_net::RssSampler rss(s.pid);
    for (int round = 0; round < kRounds; ++round) {
      // Alternate the order, so neither side always runs first.
      if (round % 2 == 0) {
        serverSeconds += drive(s.castra.Port());
        floorSeconds += drive(floor.port());
        listenerSeconds += drive(listener.Port());
      } else {
        listenerSeconds += drive(listener.Port());
        floorSeconds += drive(floor.port());
        serverSeconds += drive(s.castra.Port());
      }
    }
    rssLoadKb = std::max(rssLoadKb, rss.Stop());
    state.SetIterationTime(serverSeconds);
  }
  const double n = static_cast<double>(perRound) * kRounds * static_cast<double>(state.iterations());
  state.counters["server_per_s"] = n / serverSeconds;
  state.counters["listener_per_s"] = n / listenerSeconds;
  state.counters["floor_per_s"] = n / floorSeconds;
  state.counters["server_over_floor"] = floorSeconds / serverSeconds;
  state.counters["failures"] = failures.load();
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

}  // namespace

BENCHMARK_MAIN();
