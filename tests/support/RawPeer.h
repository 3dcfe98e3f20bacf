// A raw TCP peer of the protocol's listener for wire-level cases, and one
// message exchange of request bytes exactly as a test gives them (which no
// client of ours would send).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kovel/KOVELWire.h"

namespace castra_test {

// A raw TCP peer for wire-level cases; from, when given, is the local
// address it connects from (127.0.0.2 stands for a second host).
class RawPeer {
 public:
  RawPeer(const std::string& host, int port, const std::string& from = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &b.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // A control line: the text and its zero byte.
  void SendLine(const std::string& text) { Send(text + std::string(1, '\0')); }
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }

  // Bytes that arrive within ms (stops early at a zero byte when line is
  // set). "" when nothing came.
  std::string Receive(int ms, bool line = true) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!ReadableBefore(end)) break;
      char c;
      ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      if (line && c == '\0') break;
      got.push_back(c);
    }
    return got;
  }
  // Exactly n bytes (fewer when the connection ends or ms pass).
  std::string ReceiveBytes(std::size_t n, int ms = 5000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (got.size() < n) {
      if (!ReadableBefore(end)) break;
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  // Whether the other end closed the connection (seen by a receive).
  bool Closed() const { return closed_; }
  // True when the peer closes the connection within ms with nothing sent.
  bool ClosedSilently(int ms) {
    std::string rest = Receive(ms, false);
    return rest.empty() && closed_;
  }

 private:
  // True when a byte can be read before the deadline.
  bool ReadableBefore(std::chrono::steady_clock::time_point end) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  int fd_ = -1;
  bool closed_ = false;
};

// One message exchange: Plain (request bytes as they stand) encrypted for
// Cipher and sent with Command ("MSG:", "SMG:", "USS:") to Host:Port, from
// the address From when given. The listener's answer to the bytes: an
// error answer ("E6"), or "OK" with the reply's plaintext in Reply.
inline std::string RawMessage(const std::string& Host, int Port, const std::string& Command,
                              kovel::TransportCipher Cipher, const std::string& Plain, std::string& Reply,
                              const std::string& From = "") {
  std::string wire;
  if (!kovel::TransportEncrypt(Cipher, Plain, wire)) return "not encrypted";
  RawPeer peer(Host, Port, From);
  if (!peer.ok()) return "not connected";
  peer.SendLine(Command + std::to_string(wire.size()));
  std::string answer = peer.Receive(5000);
  if (answer != "OK") return "first answer " + answer;
  peer.Send(wire);
  answer = peer.Receive(30000);
  if (answer.rfind("OK:", 0) != 0) return answer;
  peer.SendLine("OK");
  const std::string bytes = peer.ReceiveBytes(std::stoul(answer.substr(3)), 30000);
  if (!kovel::TransportDecrypt(Cipher, bytes, Reply)) return "reply not decrypted";
  return "OK";
}

}  // namespace castra_test
