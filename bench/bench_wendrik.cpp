// The command library and the signal-lamp simulator.
//
// BM_SxGetSharedData: SX_get_shared_data calls from 1 and 8 threads (each
// call is two round trips: the session check, then GetGlobalParam).
// BM_KovelSessionCheckAndGet: the same two requests (CertifyUpdateSession,
// then GetGlobalParam) sent with the protocol library itself.
// BM_SharedDataOverDirect/<clients>: the two above side by side in phases
// of a few seconds that take them in turn, from 1 and 8 clients, every
// value checked; counters wendrik_per_s, direct_per_s (median rates) and
// wendrik_over_direct (median of the rounds' ratios: what the command
// library adds to the same requests), failures, load_avg and steal_pct.
// BM_RundleRead: read requests ("R") and their 3-byte replies on one
// connection to Rundle's device side.
//
// Needs the local Firebird server (scripts/start-services.sh) for the
// user that logs in, and CASTRA_BUILD_DIR naming the build (castra-dbinit).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "BenchPhases.h"
#include "BenchStats.h"
#include "support/UserCalls.h"
#include "Clients/Rundle/SignalDevice.h"
#include "Clients/Wendrik/Wendrik.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace {

std::unique_ptr<castra_test::FirebirdScratch> gScratch;
std::unique_ptr<castra_test::CastraServer> gServer;
std::string gToken;

void Report(benchmark::State& state, long long failures) {
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

void StartServer() {
  if (gServer) return;
  gScratch = std::make_unique<castra_test::FirebirdScratch>();
  gServer = std::make_unique<castra_test::CastraServer>(
      user_test::UserOptions(user_test::MakeUserDb(*gScratch)));
  gServer->Start();
  gServer->WaitModule("USER", "ONLINE");
  std::string pw;
  kovel::NVEncodeString("bench-pass", pw);
  gServer->Call(user_test::Request("CreateUser", {}, {},
                                   user_test::UserDoc("B1", "bench", {{"Login/EncryptedPassword", pw}})));
  gServer->Call("SESSION", "UpdateGlobalParam", {{"Key", "bench/k"}, {"Value", "v"}});
  char token[64] = "";
  SX_LoginUser("127.0.0.1", static_cast<uint16_t>(gServer->Port()), "bench", "bench-pass", token,
               sizeof token);
  gToken = token;
}

void BM_SxGetSharedData(benchmark::State& state) {
  if (state.thread_index() == 0) StartServer();
  long long failures = 0;
  char value[64];
  for (auto _ : state) {
    if (SX_get_shared_data(gToken.c_str(), "127.0.0.1", static_cast<uint16_t>(gServer->Port()),
                           "bench/k", value, sizeof value) != 0)
      ++failures;
  }
  Report(state, failures);
}
BENCHMARK(BM_SxGetSharedData)->Threads(1)->Threads(8)->UseRealTime();

// The session check and the read of SX_get_shared_data, with the protocol
// library: true when both succeed and the value is Expected.
bool SessionCheckAndGet(const std::string& Expected) {
  kovel::Lines check, checked, req, reply;
  kovel::BuildCmdSkel("SESSION", "CertifyUpdateSession", check, false);
  kovel::AddRequestNode("SessionToken", gToken, check);
  std::string used, error;
  if (!kovel::PerformKOVELCmd(nullptr, "127.0.0.1", gServer->Port(), check, checked, used, error, true))
    return false;
  kovel::BuildCmdSkel("SESSION", "GetGlobalParam", req, false);
  kovel::AddRequestNode("Key", "bench/k", req);
  return kovel::PerformKOVELCmd(nullptr, "127.0.0.1", gServer->Port(), req, reply, used, error, true) &&
         kovel::XmtReplaceXMLText(kovel::GetReplyNode("Value", reply), false) == Expected;
}

bool SxGet(const std::string& Expected) {
  char value[64];
  return SX_get_shared_data(gToken.c_str(), "127.0.0.1", static_cast<uint16_t>(gServer->Port()), "bench/k",
                            value, sizeof value) == 0 &&
         Expected == value;
}

void BM_KovelSessionCheckAndGet(benchmark::State& state) {
  if (state.thread_index() == 0) StartServer();
  long long failures = 0;
  for (auto _ : state) {
    if (!SessionCheckAndGet("v")) ++failures;
  }
  Report(state, failures);
}
BENCHMARK(BM_KovelSessionCheckAndGet)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedDataOverDirect(benchmark::State& state) {
  StartServer();
  bench_phases::TSide wendrik{"wendrik", [] { return SxGet("v"); }};
  bench_phases::TSide direct{"direct", [] { return SessionCheckAndGet("v"); }};
  if (!wendrik.Exchange() || !direct.Exchange()) {
    state.SkipWithError("a side does not read the value");
    return;
  }
  bench_phases::TPlan plan;
  plan.Clients = static_cast<int>(state.range(0));
  const double load = bench_net::LoadAverage1();
  const bench_net::StealShare steal;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bench_phases::RunRounds({&wendrik, &direct}, plan);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["wendrik_per_s"] = bench_stats::Median(wendrik.Rates);
  state.counters["direct_per_s"] = bench_stats::Median(direct.Rates);
  state.counters["wendrik_over_direct"] = bench_phases::MedianRatio(wendrik, direct);
  state.counters["failures"] = static_cast<double>(wendrik.Failures + direct.Failures);
  state.counters["load_avg"] = load;
  state.counters["steal_pct"] = steal.Percent();
}
BENCHMARK(BM_SharedDataOverDirect)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RundleRead(benchmark::State& state) {
  rundle::TSignalDevice device;
  const int port = castra_test::FreeTcpPort();
  std::string error;
  if (!device.Start(port, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  long long failures = 0;
  for (auto _ : state) {
    char reply[3];
    std::size_t got = 0;
    if (::send(fd, "R", 1, MSG_NOSIGNAL) != 1) ++failures;
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof reply) ++failures;
  }
  ::close(fd);
  Report(state, failures);
}
BENCHMARK(BM_RundleRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
