// The log service under a flood: 20,000 event datagrams sent as fast as one
// sender can, received by NVLogService's relay on its own thread, repeated
// to a console socket and written to its file. Counters: relayed (what the
// relay took in), dropped (lost before it, in the kernel), shown (what
// reached the console socket), lines (in the file) and current_ms (from the
// last send until the console had everything it would get).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Clients/NVLogService/LogRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

int LoopbackUdp(int& Port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

void BM_LogServiceFlood(benchmark::State& state) {
  constexpr int kDatagrams = 20000;
  char folderTemplate[] = "/tmp/castra-bench-log-XXXXXX";
  std::string folder = ::mkdtemp(folderTemplate);
  double relayed = 0, shown = 0, lines = 0, currentMs = 0;
  for (auto _ : state) {
    int consolePort = 0, receivePort = 0;
    int console = LoopbackUdp(consolePort);
    ::close(LoopbackUdp(receivePort));
    castra::logservice::TLogServiceConfig config;
    config.ReceivePort = receivePort;
    config.RepeatPort = consolePort;
    config.Folder = folder + "/run";
    std::filesystem::remove_all(config.Folder);
    castra::logservice::TLogRelay relay(config);
    relay.Open();
    std::atomic<bool> stop{false};
    std::thread runner([&] { relay.Run(stop); });

    int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(receivePort));
    long got = 0;
    char buf[4096];
    for (int i = 0; i < kDatagrams; ++i) {
      std::string line = "2026/12/14 03.04.05:" + std::to_string(i) + ":bench-host:Bench:0:0:datagram number " +
                         std::to_string(i);
      ::sendto(sender, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      // The console reads as it goes, as the window's event loop would.
      while (::recv(console, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
    }
    auto sent = Clock::now();
    auto last = sent;
    pollfd p{console, POLLIN, 0};
    while (::poll(&p, 1, 300) > 0) {
      while (::recv(console, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
      last = Clock::now();
    }
    stop = true;
    runner.join();
    ::close(sender);
    ::close(console);
    std::ifstream file(relay.CurrentFile());
    long n = 0;
    for (std::string l; std::getline(file, l);) ++n;
    relayed += static_cast<double>(relay.Received());
    shown += static_cast<double>(got);
    lines += static_cast<double>(n);
    currentMs += std::chrono::duration<double, std::milli>(last - sent).count();
  }
  std::filesystem::remove_all(folder);
  double runs = static_cast<double>(state.iterations());
  state.counters["relayed"] = relayed / runs;
  state.counters["dropped"] = kDatagrams - relayed / runs;
  state.counters["shown"] = shown / runs;
  state.counters["lines"] = lines / runs;
  state.counters["current_ms"] = currentMs / runs;
}
BENCHMARK(BM_LogServiceFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
