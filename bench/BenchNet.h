// Shared pieces of the network benchmarks: a bare TCP peer that moves the
// same bytes as a protocol exchange, and a loop that spreads calls over
// client threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KOVELSocket.h"

namespace bench_net {

using kovel::TKOVELSocket;
using Clock = std::chrono::steady_clock;

// A bare TCP peer: a few threads accept connections, read exactly `in`
// bytes, write `out` bytes and close.
class BareServer {
 public:
  BareServer(std::size_t in, std::size_t out, int threads) : in_(in), out_(out, 'x') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, SOMAXCONN);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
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

}  // namespace bench_net
