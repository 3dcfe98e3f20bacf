// Refreshing a signed 40 MiB client program from the real Castra program,
// beside the bare "GTE:" download of the same file, in the same run:
//  - bare: CryptGetRemoteFileEx of the program alone;
//  - signed: the program and its 64-byte signature downloaded under
//    temporary names, the signature checked (SHA-256 of the file, Ed25519),
//    the program made 0755 and renamed into place (InstallDownloadedTool);
//  - check: the check every start repeats on the placed program.
// Each round takes bare and signed in turn (every other round in the other
// order); the counters are medians over the rounds.
//
// Counters: bare_MB_per_s, signed_MB_per_s (MB = 10^6 bytes of the
// program), signed_over_bare (median of the rounds' ratios), check_ms, and
// failures (downloads or checks that did not succeed).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchStats.h"
#include "Clients/common/ClientDownload.h"
#include "Clients/common/ToolSignature.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t kFileBytes = 40u << 20;
constexpr int kRounds = 3;

double Since(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

void BM_SignedRefresh(benchmark::State& state) {
  using namespace castra::client;
  castra_test::CastraServer::Options o;
  o.Quiet = true;
  castra_test::CastraServer server(o);
  server.Start();
  castra_test::TempDir keys, local;
  MakeToolKeys(keys.Path() + "/tools");
  const std::string pub = keys.Path() + "/tools.pub";
  std::string content(kFileBytes, '\0');
  std::mt19937 gen(7);
  for (auto& c : content) c = static_cast<char>(gen() & 0xFF);
  const std::string remote = server.ConfigFolder() + "/Farrow";
  castra_test::WriteFileBytes(remote, content);
  SignToolFile(remote, keys.Path() + "/tools");
  const std::string target = local.Path() + "/Farrow";
  const std::string bareTarget = local.Path() + "/Farrow.bare";

  int failures = 0;
  auto bare = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = XmtGetRemoteFileEx(nullptr, "127.0.0.1", server.Port(), remote, bareTarget, true);
    const double s = Since(t0);
    if (rc != 0 || std::filesystem::file_size(bareTarget) != kFileBytes) ++failures;
    std::filesystem::remove(bareTarget);
    return kFileBytes / 1e6 / s;
  };
  auto signedRefresh = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string part = target + ".part", sigPart = target + ".sig.part";
    const bool fetched =
        XmtGetRemoteFileEx(nullptr, "127.0.0.1", server.Port(), remote, part, true) == 0 &&
        XmtGetRemoteFileEx(nullptr, "127.0.0.1", server.Port(), remote + ".sig", sigPart, true) == 0;
    const bool placed = fetched && InstallDownloadedTool(part, sigPart, target, pub).Ok();
    const double s = Since(t0);
    if (!placed) ++failures;
    return kFileBytes / 1e6 / s;
  };

  std::vector<double> plain, withSig, ratio, check;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      double b, s;
      if (round % 2 == 0) {
        b = bare();
        s = signedRefresh();
      } else {
        s = signedRefresh();
        b = bare();
      }
      plain.push_back(b);
      withSig.push_back(s);
      ratio.push_back(s / b);
      const auto c0 = std::chrono::steady_clock::now();
      if (!CheckInstalledTool(target, pub).Ok()) ++failures;
      check.push_back(Since(c0) * 1000);
      std::filesystem::remove(target);
      std::filesystem::remove(target + ".sig");
    }
    state.SetIterationTime(Since(t0));
  }
  state.counters["bare_MB_per_s"] = bench_stats::Median(plain);
  state.counters["signed_MB_per_s"] = bench_stats::Median(withSig);
  state.counters["signed_over_bare"] = bench_stats::Median(ratio);
  state.counters["check_ms"] = bench_stats::Median(check);
  state.counters["failures"] = failures;
}

BENCHMARK(BM_SignedRefresh)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
