// Transport throughput on 127.0.0.1.
//
// BM_SMGRoundTrip: encrypted "SMG:" requests to a listener whose handler
// answers a fixed reply, with 1 and 8 clients at once, beside a bare TCP
// loop in the same run (connect, send as many bytes as the client sends
// in the exchange, receive as many as it receives, close). Counters:
// smg_per_s, bare_per_s and bare_over_smg (how many bare loops fit in the
// time of one exchange).
//
// BM_ChunkGet10MB / BM_ChunkPut10MB: one 10 MB file down with "GTE:" and
// up with "PTE:".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kovel/KOVELClient.h"
#include "kovel/KOVELServer.h"
#include "kovel/KOVELSocket.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "BenchNet.h"

namespace {

using bench_net::BareServer;
using bench_net::RunSpread;

using namespace kovel;
using Clock = std::chrono::steady_clock;

Lines Request() {
  Lines req;
  BuildCmdSkel("BASIC", "GetServerInfo", req, false);
  AddRequestNode("Text", "benchmark request", req);
  return req;
}

Lines FixedReply() {
  Lines reply;
  BuildReplySkel("12345678", reply);
  SetReplyResult(reply, "Success", "", "");
  AddReplyNode("UsedDB", "BENCH", reply);
  return reply;
}

void BM_SMGRoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int total = clients == 1 ? 1500 : 4000;
  const Lines request = Request();
  const Lines reply = FixedReply();

  TKOVELServer server(0, "127.0.0.1");
  server.CryptMessageOnly = true;
  server.SetServiceHandler(
      [&reply](void*, Lines&, Lines& out, const std::string&) { out = reply; });

  // The bytes of one exchange in each direction, control lines included.
  std::string reqWire, repWire;
  RC2TransportEncrypt(LinesToBytes(request), reqWire);
  RC2TransportEncrypt(LinesToBytes(reply), repWire);
  const std::size_t sent = ("SMG:" + std::to_string(reqWire.size())).size() + 1 +
                           reqWire.size() + 3;
  const std::size_t received = 3 + ("OK:" + std::to_string(repWire.size())).size() + 1 +
                               repWire.size();
  BareServer bare(sent, received, 8);
  const std::string outBytes(sent, 'y');

  std::atomic<int> failures{0};
  double smgSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    double smg = RunSpread(clients, total, [&] {
      TKOVELClient client("127.0.0.1", server.Port());
      Lines r;
      if (client.CryptSendMessage(request, r) != 0) ++failures;
    });
    double plain = RunSpread(clients, total, [&] {
      TKOVELSocket s = TKOVELSocket::Connect("127.0.0.1", bare.port(), 10000);
      std::string in;
      if (!s.WriteAll(outBytes) || !s.ReadExact(in, received)) ++failures;
    });
    state.SetIterationTime(smg);
    smgSeconds += smg;
    bareSeconds += plain;
  }
  const double n = static_cast<double>(total) * static_cast<double>(state.iterations());
  state.counters["smg_per_s"] = n / smgSeconds;
  state.counters["bare_per_s"] = n / bareSeconds;
  state.counters["bare_over_smg"] = smgSeconds / bareSeconds;
  state.counters["failures"] = failures.load();
  state.counters["bytes_out"] = static_cast<double>(sent);
  state.counters["bytes_in"] = static_cast<double>(received);
}
BENCHMARK(BM_SMGRoundTrip)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A listener with a file folder of its own and a 10 MB file in it.
struct FileBench {
  FileBench() {
    dir = std::filesystem::temp_directory_path() /
          ("kovel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string content(10 * 1000 * 1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(dir / "ten.bin", std::ios::binary).write(content.data(), content.size());
    server.AllowFileUpload = true;
    server.SetAllowFileFolder(dir.string());
  }
  ~FileBench() {
    server.Destroy();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  TKOVELServer server{0, "127.0.0.1"};
};

void BM_ChunkGet10MB(benchmark::State& state) {
  FileBench fb;
  for (auto _ : state) {
    TKOVELClient client("127.0.0.1", fb.server.Port());
    if (client.ChunkGetRemoteFile((fb.dir / "ten.bin").string(), (fb.dir / "down.bin").string()) != 0)
      state.SkipWithError("GTE: failed");
  }
  state.SetBytesProcessed(state.iterations() * 10 * 1000 * 1000);
}
BENCHMARK(BM_ChunkGet10MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChunkPut10MB(benchmark::State& state) {
  FileBench fb;
  for (auto _ : state) {
    TKOVELClient client("127.0.0.1", fb.server.Port());
    if (client.ChunkPutRemoteFile((fb.dir / "up.bin").string(), (fb.dir / "ten.bin").string()) != 0)
      state.SkipWithError("PTE: failed");
  }
  state.SetBytesProcessed(state.iterations() * 10 * 1000 * 1000);
}
BENCHMARK(BM_ChunkPut10MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
