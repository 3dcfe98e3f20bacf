// Shared pieces of the network benchmarks: bare TCP peers that move the
// same bytes as a protocol exchange, a wire-level client of the message
// exchange, a loop that spreads calls over client threads, and the resident
// size of a process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KOVELSocket.h"
#include "kovel/KOVELWire.h"
#include "kovel/Lines.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"

namespace bench_net {

using kovel::TKOVELSocket;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1, ephemeral port.
inline int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, SOMAXCONN);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A bare TCP peer: a few threads accept connections, read exactly `in`
// bytes, write `out` bytes and close.
class BareServer {
 public:
  BareServer(std::size_t in, std::size_t out, int threads) : in_(in), out_(out, 'x') {
    fd_ = ListenLoopback(port_);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
  }
  ~BareServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accepts
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    std::string buf(in_, '\0');
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      TKOVELSocket s(c);
      if (s.ReadExact(buf.data(), in_)) s.WriteAll(out_);
    }
  }

  int fd_;
  int port_;
  std::size_t in_;
  std::string out_;
  std::vector<std::thread> workers_;
};

// Blocking reads of one connection with a small buffer: zero-terminated
// control lines and byte counts.
class WireReader {
 public:
  explicit WireReader(int fd) : fd_(fd) {}
  bool Line(std::string& line) {
    line.clear();
    for (;;) {
      auto* zero = static_cast<const char*>(std::memchr(buf_ + pos_, '\0', end_ - pos_));
      if (zero) {
        std::size_t n = static_cast<std::size_t>(zero - (buf_ + pos_));
        line.append(buf_ + pos_, n);
        pos_ += n + 1;
        return true;
      }
      line.append(buf_ + pos_, end_ - pos_);
      pos_ = end_ = 0;
      if (line.size() > 1024 || !Fill()) return false;
    }
  }
  bool Bytes(std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t done = std::min(n, end_ - pos_);
    std::memcpy(out.data(), buf_ + pos_, done);
    pos_ += done;
    while (done < n) {
      ssize_t r = ::recv(fd_, out.data() + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  bool Fill() {
    ssize_t r = ::recv(fd_, buf_, sizeof buf_, 0);
    if (r <= 0) return false;
    end_ = static_cast<std::size_t>(r);
    return true;
  }
  int fd_;
  char buf_[4096];
  std::size_t pos_ = 0, end_ = 0;
};

inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

inline void SetSocketTimeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The floor of the message exchange: pooled threads that accept and serve
// the exchange with no cipher and no XML. Each reads the command line
// ("SMG:<count>"), answers "OK", reads <count> bytes, answers
// "OK:<reply size>", reads the peer's "OK", sends the fixed reply and
// closes: the bytes and turns of a real exchange, nothing else. With rc2
// set it also does the protocol's cipher work: it decrypts the request and
// encrypts reply (then the plaintext) afresh for each exchange, as the
// listener does.
class BareExchangeServer {
 public:
  BareExchangeServer(std::string reply, int threads, bool rc2 = false)
      : reply_(std::move(reply)), rc2_(rc2) {
    fd_ = ListenLoopback(port_);
    const std::size_t size =
        rc2_ ? kovel::TransportCipherSize(kovel::TransportCipher::RC2, reply_.size()) : reply_.size();
    announce_ = "OK:" + std::to_string(size);
    announce_.push_back('\0');
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
  }
  ~BareExchangeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    std::string line, body, plain, wire;
    const std::string ok("OK", 3);
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SetSocketTimeouts(c, 10000);
      WireReader r(c);
      if (r.Line(line) && line.compare(0, 4, "SMG:") == 0 && SendAll(c, ok) &&
          r.Bytes(body, static_cast<std::size_t>(std::atol(line.c_str() + 4))) &&
          (!rc2_ || (kovel::TransportDecrypt(kovel::TransportCipher::RC2, body, plain) &&
                     kovel::TransportEncrypt(kovel::TransportCipher::RC2, reply_, wire))) &&
          SendAll(c, announce_) && r.Line(line) && line == "OK")
        SendAll(c, rc2_ ? wire : reply_);
      ::close(c);
    }
  }

  int fd_;
  int port_;
  std::string reply_;
  bool rc2_;
  std::string announce_;
  std::vector<std::thread> workers_;
};

// The floor in a process of its own: this program run again as
// `<program> --floor-peer <reply bytes> <threads> [rc2]` (see
// FloorPeerMain), which serves the floor (with the cipher work when rc2 is
// set; replyBytes is then the reply's plaintext) and says its port on its
// standard output. It ends when its standard input closes, that is when
// this object goes.
class FloorProcess {
 public:
  FloorProcess(std::size_t replyBytes, int threads, bool rc2 = false) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string size = std::to_string(replyBytes), count = std::to_string(threads);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--floor-peer"), size.data(), count.data(),
                    const_cast<char*>(rc2 ? "rc2" : nullptr), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    char buf[16] = {0};
    ssize_t n = pid_ > 0 ? ::read(fromChild[0], buf, sizeof buf - 1) : -1;
    ::close(fromChild[0]);
    port_ = n > 0 ? std::atoi(buf) : 0;
  }
  ~FloorProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// The program's side of FloorProcess; call it first in main. Returns -1
// when the program is not run as a floor, else its exit status.
inline int FloorPeerMain(int argc, char** argv);

// Binds a client socket to the next of 64 loopback source addresses
// (127.0.0.2 to 127.0.0.65), its port still chosen by connect(). Thousands
// of new connections a second from 127.0.0.1 alone come back to the same
// address and port pairs within the minute the side that closed first
// keeps them in TIME_WAIT; a SYN that meets such a pair is at times
// answered with the old connection's acknowledgment, the client resets it
// and connect() waits for the SYN's retransmission: some hundreds of times
// a run, bunched, on either side at random, and more of a phase's time
// than the server's own work. Spread over 64 sources a pair comes back 64
// times less often (from 1 client, not within the minute). To the server
// these are peers of other addresses, as plant clients are. Left on
// 127.0.0.1 when the bind fails.
inline void BindLoopbackSource(int fd) {
  static std::atomic<unsigned> next{0};
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next.fetch_add(1, std::memory_order_relaxed) % 64);
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
}

// The client half of one "SMG:" exchange on the wire, with a request that
// is already encrypted: connect, command line, "OK", body, "OK:<n>", "OK",
// n bytes, close. The same code drives the server and the floor, so both
// pay the same client cost. True when the whole reply arrived; its bytes
// are left in reply.
inline bool WireExchange(int port, const std::string& commandLine, const std::string& body,
                         std::string& reply) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SetSocketTimeouts(fd, 10000);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BindLoopbackSource(fd);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    WireReader r(fd);
    std::string line;
    if (SendAll(fd, commandLine) && r.Line(line) && line == "OK" && SendAll(fd, body) &&
        r.Line(line) && line.compare(0, 3, "OK:") == 0) {
      long n = std::atol(line.c_str() + 3);
      ok = n > 0 && SendAll(fd, std::string("OK", 3)) &&
           r.Bytes(reply, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

// A request made once for WireExchange: its "SMG:" line and its encrypted
// body.
struct WireRequest {
  std::string line;
  std::string body;
};

inline WireRequest EncryptedRequest(const kovel::Lines& Request) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, Request);
  WireRequest w;
  if (!kovel::RC2TransportEncrypt(kovel::SaveBytes(doc), w.body)) return w;
  w.line = "SMG:" + std::to_string(w.body.size());
  w.line.push_back('\0');
  return w;
}

// The plain reply document of an encrypted reply's bytes, as lines; empty
// when they do not decrypt.
inline kovel::Lines DecryptedReply(const std::string& Reply) {
  std::string plain;
  if (!kovel::RC2TransportDecrypt(Reply, plain)) return {};
  pugi::xml_document doc;
  kovel::LoadBytes(doc, plain);
  return kovel::SaveLines(doc);
}

inline int FloorPeerMain(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "--floor-peer") return -1;
  BareExchangeServer floor(std::string(std::strtoul(argv[2], nullptr, 10), 'r'),
                           std::atoi(argv[3]), argc > 4 && std::string(argv[4]) == "rc2");
  std::string port = std::to_string(floor.port()) + "\n";
  if (::write(1, port.data(), port.size()) < 0) return 1;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// Runs `total` calls of fn spread over `clients` threads; wall seconds.
template <typename Fn>
double RunSpread(int clients, int total, Fn fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (next.fetch_add(1) < total) fn();
    });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long ProcStatusKb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// The CPU time a process has used so far (user and system), in seconds;
// -1 when it cannot be read.
inline double ProcCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After "pid (comm)": state is field 3, utime 14, stime 15.
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The machine's load average of the last minute; -1 when unknown.
inline double LoadAverage1() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The share of the machine's processor time, in percent, that the host of
// a virtual machine took for itself (steal, /proc/stat) between this
// object's making and Percent(); -1 when it cannot be read. Steal slows
// the sides of a comparison unevenly: a run with more than a few percent
// is not one to judge by.
class StealShare {
 public:
  StealShare() : start_(Read()) {}
  double Percent() const {
    const Ticks now = Read();
    if (start_.total < 0 || now.total <= start_.total) return -1;
    return 100.0 * static_cast<double>(now.steal - start_.steal) /
           static_cast<double>(now.total - start_.total);
  }

 private:
  struct Ticks {
    long long steal = 0;
    long long total = -1;
  };
  static Ticks Read() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    Ticks t;
    if (!(in >> cpu) || cpu != "cpu") return t;
    // user nice system idle iowait irq softirq steal: steal is the 8th.
    long long v = 0, total = 0;
    for (int i = 1; i <= 8 && (in >> v); ++i) {
      total += v;
      if (i == 8) {
        t.steal = v;
        t.total = total;
      }
    }
    return t;
  }
  Ticks start_;
};

// The pid of a child of this process running the named program
// ("Castra"); -1 when there is none.
inline int ChildPid(const std::string& comm) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": comm may hold blanks, so split at ')'.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != comm) continue;
    char state;
    int ppid = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      return std::atoi(name.c_str());
  }
  return -1;
}

// Samples the resident size of a process every 5 ms while it lives; the
// largest value seen, in kB.
class RssSampler {
 public:
  explicit RssSampler(int pid) : pid_(pid), thread_([this] { Run(); }) {}
  ~RssSampler() { Stop(); }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return max_;
  }

 private:
  void Run() {
    while (!stop_) {
      max_ = std::max(max_, ProcStatusKb(pid_, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int pid_;
  std::atomic<bool> stop_{false};
  long max_ = 0;
  std::thread thread_;
};

}  // namespace bench_net
