// A client's download of one 50 MiB program file from the real Castra
// program, two ways in the same run:
//  - "GTE:" through the client library's CryptGetRemoteFileEx: chunks of
//    at most 500000 bytes, each deciphered alone and appended to a
//    temporary file beside the target, which is flushed and renamed over
//    it at the end (what a client does to refresh a program file);
//  - "SGT:" through the protocol library's XmtGetRemoteFile: the whole
//    file enciphered in one piece, written atomically.
// Each round takes the two in turn (every other round in the other
// order); the counters are medians over the rounds, so that load from
// elsewhere on the machine falls on both alike.
//
// Counters: gte_MB_per_s, sgt_MB_per_s (MB = 10^6 bytes of the file) and
// gte_over_sgt (the median of the rounds' ratios); failures counts the
// downloads that did not give 0 or the file's bytes.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchStats.h"
#include "Clients/common/ClientDownload.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelCall.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t kFileBytes = 50u << 20;
constexpr int kRounds = 3;

void BM_Download(benchmark::State& state) {
  castra_test::CastraServer::Options o;
  o.Quiet = true;
  castra_test::CastraServer server(o);
  server.Start();
  std::string content(kFileBytes, '\0');
  std::mt19937 gen(11);
  for (auto& c : content) c = static_cast<char>(gen() & 0xFF);
  const std::string remote = server.ConfigFolder() + "/Program.bin";
  castra_test::WriteFileBytes(remote, content);
  castra_test::TempDir local;
  const std::string target = local.Path() + "/Program.bin";

  int failures = 0;
  auto timed = [&](bool chunked) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = chunked ? castra::client::XmtGetRemoteFileEx(nullptr, "127.0.0.1", server.Port(), remote,
                                                                target, true)
                           : kovel::XmtGetRemoteFile(nullptr, "127.0.0.1", server.Port(), remote, target, true);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0 || std::filesystem::file_size(target) != kFileBytes) ++failures;
    std::filesystem::remove(target);
    return kFileBytes / 1e6 / s;
  };

  std::vector<double> gte, sgt, ratio;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      double g, s;
      if (round % 2 == 0) {
        g = timed(true);
        s = timed(false);
      } else {
        s = timed(false);
        g = timed(true);
      }
      gte.push_back(g);
      sgt.push_back(s);
      ratio.push_back(g / s);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["gte_MB_per_s"] = bench_stats::Median(gte);
  state.counters["sgt_MB_per_s"] = bench_stats::Median(sgt);
  state.counters["gte_over_sgt"] = bench_stats::Median(ratio);
  state.counters["failures"] = failures;
}

BENCHMARK(BM_Download)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
