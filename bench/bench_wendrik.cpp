// The command library and the signal-lamp simulator.
//
// BM_SxGetSharedData: SX_get_shared_data calls from 1 and 8 threads (each
// call is two round trips: the session check, then GetGlobalParam).
// BM_KovelGetGlobalParam: the protocol library's GetGlobalParam round trip
// alone, in the same run, for comparison.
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

#include <memory>
#include <string>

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

void BM_KovelGetGlobalParam(benchmark::State& state) {
  if (state.thread_index() == 0) StartServer();
  long long failures = 0;
  for (auto _ : state) {
    kovel::Lines req, reply;
    kovel::BuildCmdSkel("SESSION", "GetGlobalParam", req, false);
    kovel::AddRequestNode("Key", "bench/k", req);
    std::string used, error;
    if (!kovel::PerformKOVELCmd(nullptr, "127.0.0.1", gServer->Port(), req, reply, used, error, true))
      ++failures;
  }
  Report(state, failures);
}
BENCHMARK(BM_KovelGetGlobalParam)->Threads(1)->Threads(8)->UseRealTime();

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
