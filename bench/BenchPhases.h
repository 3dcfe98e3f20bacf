// Two (or more) sides compared in one run: phases of a few seconds that
// take the sides in turn, every side driven by the same number of client
// threads with the same client code, every reply checked. A phase runs
// its side for a fixed time rather than a fixed count, so a side that is
// slow for a moment is not stretched over the next side's phase, and each
// round's ratio compares two neighbouring stretches of the machine's load.
//
// Also here: the bare exchange in a process of its own, answering a given
// reply (the server's own reply bytes, so that the client checks the same
// document on both sides) with the transport's RC2 work done afresh for
// each exchange, and a wire client that decrypts and checks each reply.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchNet.h"
#include "BenchStats.h"

namespace bench_phases {

using Clock = std::chrono::steady_clock;

// One side: a name and one exchange that returns true when its reply
// arrived whole and checked good.
struct TSide {
  TSide(std::string name, std::function<bool()> exchange)
      : Name(std::move(name)), Exchange(std::move(exchange)) {}
  std::string Name;
  std::function<bool()> Exchange;
  std::vector<double> Rates;  // per measured phase, exchanges per second
  long long Done = 0;         // good exchanges in the measured phases
  long long Failures = 0;     // exchanges cut short or with a wrong reply
  int CpuPid = -1;            // the process that serves this side (-1: none)
  double CpuSeconds = 0;      // its CPU time during this side's phases
};

// The phase's length and the number of rounds may be set from outside
// (BENCH_PHASE_MS, BENCH_ROUNDS): on a busy machine more rounds give a
// steadier median.
inline int PlanSetting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

struct TPlan {
  int Clients = 8;
  std::chrono::milliseconds Phase{PlanSetting("BENCH_PHASE_MS", 2000)};
  int Rounds = PlanSetting("BENCH_ROUNDS", 11);
};

// Runs one side for the phase with Clients threads; its rate.
inline double RunPhase(TSide& side, const TPlan& plan, bool counted) {
  std::atomic<long long> good{0}, bad{0};
  const double cpu0 = side.CpuPid > 0 ? bench_net::ProcCpuSeconds(side.CpuPid) : 0;
  const auto start = Clock::now();
  const auto until = start + plan.Phase;
  std::vector<std::thread> threads;
  for (int i = 0; i < plan.Clients; ++i) {
    threads.emplace_back([&] {
      long long g = 0, b = 0;
      while (Clock::now() < until) {
        if (side.Exchange()) {
          ++g;
        } else {
          ++b;
        }
      }
      good += g;
      bad += b;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(good.load()) / seconds;
  // BENCH_PHASES_TRACE: every phase's rate on standard error.
  if (std::getenv("BENCH_PHASES_TRACE"))
    std::fprintf(stderr, "%s %s %.0f\n", counted ? "phase" : "warm-up", side.Name.c_str(), rate);
  if (counted) {
    side.Rates.push_back(rate);
    side.Done += good.load();
    side.Failures += bad.load();
    if (side.CpuPid > 0) side.CpuSeconds += bench_net::ProcCpuSeconds(side.CpuPid) - cpu0;
  }
  return rate;
}

// One short phase of each side first (not counted: connections, caches
// and thread pools warm up), then Rounds rounds of every side in turn,
// each round in another order.
inline void RunRounds(std::vector<TSide*> sides, const TPlan& plan) {
  TPlan warm = plan;
  warm.Phase = std::min(plan.Phase, std::chrono::milliseconds(500));
  for (TSide* s : sides) RunPhase(*s, warm, false);
  const std::size_t n = sides.size();
  for (int round = 0; round < plan.Rounds; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      // 0 1 2, 2 1 0, 1 2 0, ...: every side leads and trails in turn.
      const std::size_t at = round % 2 == 0 ? (k + static_cast<std::size_t>(round / 2)) % n
                                            : (n - 1 - k + static_cast<std::size_t>(round / 2)) % n;
      RunPhase(*sides[at], plan, true);
    }
  }
}

// The median over the rounds of a's rate over b's.
inline double MedianRatio(const TSide& a, const TSide& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.Rates.size() && i < b.Rates.size(); ++i) {
    if (b.Rates[i] > 0) r.push_back(a.Rates[i] / b.Rates[i]);
  }
  return bench_stats::Median(r);
}

// The serving process's CPU time per good exchange of a side, in
// microseconds.
inline double CpuMicros(const TSide& s) {
  return s.Done > 0 ? s.CpuSeconds / static_cast<double>(s.Done) * 1e6 : 0;
}

// One "SMG:" exchange on a new connection whose reply is decrypted and
// must hold every one of the texts given.
inline bool CheckedExchange(int port, const bench_net::WireRequest& request,
                            const std::vector<std::string>& needles) {
  std::string reply, plain;
  if (!bench_net::WireExchange(port, request.line, request.body, reply)) return false;
  if (!kovel::RC2TransportDecrypt(reply, plain)) return false;
  for (const std::string& n : needles) {
    if (plain.find(n) == std::string::npos) return false;
  }
  return true;
}

// The bare exchange in a process of its own: this program run again as
// `<program> --bare-peer <reply file> <threads>` (see BarePeerMain), with
// pooled threads that accept, read the command line and the request,
// decrypt it, encrypt the given reply afresh and send it, as the
// listener does, but with no XML, no dispatcher and no module. It says its
// port on its standard output and ends when its standard input closes,
// that is when this object goes.
class BareProcess {
 public:
  BareProcess(const std::string& replyPlain, int threads) {
    char path[] = "/tmp/bench-bare-reply-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    file_ = path;
    const bool written = ::write(fd, replyPlain.data(), replyPlain.size()) ==
                         static_cast<ssize_t>(replyPlain.size());
    ::close(fd);
    if (!written) return;
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string count = std::to_string(threads);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--bare-peer"), file_.data(), count.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    char buf[16] = {0};
    const ssize_t n = pid_ > 0 ? ::read(fromChild[0], buf, sizeof buf - 1) : -1;
    ::close(fromChild[0]);
    port_ = n > 0 ? std::atoi(buf) : 0;
  }
  ~BareProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  BareProcess(const BareProcess&) = delete;
  BareProcess& operator=(const BareProcess&) = delete;
  int port() const { return port_; }
  int pid() const { return pid_; }

 private:
  std::string file_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// The program's side of BareProcess; call it first in main. Returns -1
// when the program is not run as the bare peer, else its exit status.
inline int BarePeerMain(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "--bare-peer") return -1;
  std::ifstream in(argv[2], std::ios::binary);
  std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (reply.empty()) return 1;
  bench_net::BareExchangeServer bare(reply, std::atoi(argv[3]), true);
  const std::string port = std::to_string(bare.port()) + "\n";
  if (::write(1, port.data(), port.size()) < 0) return 1;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace bench_phases
