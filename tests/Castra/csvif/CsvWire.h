// Test support for the CSV packet listener: a raw TCP peer that writes
// whatever bytes a test gives it (malformed framing included) and reads
// what comes back until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace csv_test {

class TRawPeer {
 public:
  // Connects to 127.0.0.1:Port from the address From.
  explicit TRawPeer(int Port, const std::string& From = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, From.c_str(), &a.sin_addr);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<std::uint16_t>(Port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRawPeer() {
    if (FFd >= 0) ::close(FFd);
  }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  bool Connected() const { return FConnected; }

  bool Send(const std::string& Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
      const ssize_t n = ::send(FFd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Sends Bytes in pieces of Piece bytes, Gap apart.
  bool Trickle(const std::string& Bytes, std::size_t Piece, std::chrono::milliseconds Gap) {
    for (std::size_t i = 0; i < Bytes.size(); i += Piece) {
      if (!Send(Bytes.substr(i, Piece))) return false;
      std::this_thread::sleep_for(Gap);
    }
    return true;
  }

  // Reads until the server closes or Timeout passes; Closed tells which.
  std::string ReadUntilClosed(std::chrono::milliseconds Timeout, bool* Closed = nullptr) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + Timeout;
    bool closed = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (Closed) *Closed = closed;
    return out;
  }

 private:
  int FFd = -1;
  bool FConnected = false;
};

// A peer server that accepts one connection on 127.0.0.1, writes Reply
// after the first request bytes came, and keeps the connection open for
// HoldMs before it closes.
class TRawServer {
 public:
  TRawServer(std::string Reply, int HoldMs) : FReply(std::move(Reply)), FHoldMs(HoldMs) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 4);
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] {
      const int c = ::accept(FFd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      if (::recv(c, buf, sizeof buf, 0) > 0 && !FReply.empty()) ::send(c, FReply.data(), FReply.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(FHoldMs));
      ::close(c);
    });
  }
  ~TRawServer() {
    ::shutdown(FFd, SHUT_RDWR);
    FThread.join();
    ::close(FFd);
  }
  int Port() const { return FPort; }

 private:
  std::string FReply;
  int FHoldMs;
  int FFd = -1;
  int FPort = 0;
  std::thread FThread;
};

}  // namespace csv_test
