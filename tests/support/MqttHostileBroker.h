// A broker that a test drives byte by byte: it listens on a free port of
// 127.0.0.1, accepts one client at a time, reads the client's packets and
// sends whatever the test hands it -- malformed packets, huge lengths, a
// stream that ends inside a packet, acknowledgements late or never.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace castra_test {

class MqttHostileBroker {
 public:
  using Bytes = std::vector<std::uint8_t>;

  MqttHostileBroker() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 16);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~MqttHostileBroker() {
    Close();
    ::close(FListen);
  }
  MqttHostileBroker(const MqttHostileBroker&) = delete;
  MqttHostileBroker& operator=(const MqttHostileBroker&) = delete;

  int Port() const { return FPort; }

  // Takes the next client; false when none came in time.
  bool Accept(int TimeoutMs = 5000) {
    Close();
    pollfd p{FListen, POLLIN, 0};
    if (::poll(&p, 1, TimeoutMs) != 1) return false;
    FConn = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(FConn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FIn.clear();
    return FConn >= 0;
  }

  // The client's next whole packet; nullopt at a time-out or the end of
  // its stream.
  std::optional<Bytes> ReadPacket(int TimeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      if (FIn.size() >= 2) {
        std::size_t len = 0, mul = 1, i = 1;
        bool whole = false;
        for (; i < FIn.size() && i <= 4; ++i) {
          len += (FIn[i] & 0x7F) * mul;
          mul *= 128;
          if ((FIn[i] & 0x80) == 0) {
            whole = true;
            break;
          }
        }
        if (whole && FIn.size() >= i + 1 + len) {
          Bytes packet(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(i + 1 + len));
          FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(i + 1 + len));
          return packet;
        }
      }
      if (!Fill(until)) return std::nullopt;
    }
  }

  // Reads packets until one of that type comes; nullopt when none did.
  std::optional<Bytes> ReadPacketOfType(int Type, int TimeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      auto p = ReadPacket(static_cast<int>(left));
      if (!p) return std::nullopt;
      if (((*p)[0] >> 4) == Type) return p;
    }
  }

  bool Send(const Bytes& B) {
    std::size_t done = 0;
    while (done < B.size()) {
      ssize_t n = ::send(FConn, B.data() + done, B.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The usual start: takes the client, reads its CONNECT and answers
  // CONNACK with ReturnCode. False when any step failed.
  bool AcceptConnect(int ReturnCode = 0) {
    if (!Accept()) return false;
    auto c = ReadPacket();
    if (!c || ((*c)[0] >> 4) != 1) return false;
    return Send({0x20, 0x02, 0x00, static_cast<std::uint8_t>(ReturnCode)});
  }

  // Waits until the client has closed its end (its stream ends).
  bool WaitPeerClosed(int TimeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Fill(until)) {
    }
    return FEof;
  }

  // Closes the accepted connection.
  void Close() {
    if (FConn >= 0) ::close(FConn);
    FConn = -1;
    FEof = false;
  }
  // Ends the sending half only: the client sees the end of the stream.
  void ShutdownWrite() { ::shutdown(FConn, SHUT_WR); }

  // A PUBLISH as a broker sends it.
  static Bytes Publish(const std::string& Topic, const std::string& Payload, int QoS, int ID,
                       bool Dup = false, bool Retain = false) {
    Bytes body;
    body.push_back(static_cast<std::uint8_t>(Topic.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(Topic.size() & 0xFF));
    body.insert(body.end(), Topic.begin(), Topic.end());
    if (QoS > 0) {
      body.push_back(static_cast<std::uint8_t>(ID >> 8));
      body.push_back(static_cast<std::uint8_t>(ID & 0xFF));
    }
    body.insert(body.end(), Payload.begin(), Payload.end());
    Bytes out{static_cast<std::uint8_t>(0x30 | (Dup ? 8 : 0) | (QoS << 1) | (Retain ? 1 : 0))};
    std::size_t len = body.size();
    do {
      std::uint8_t d = len % 128;
      len /= 128;
      if (len > 0) d |= 0x80;
      out.push_back(d);
    } while (len > 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // A packet of a type and a message ID alone (PUBACK, PUBREL, ...).
  static Bytes IDPacket(std::uint8_t First, int ID) {
    return {First, 0x02, static_cast<std::uint8_t>(ID >> 8), static_cast<std::uint8_t>(ID & 0xFF)};
  }
  // The message ID of a packet that carries one right after its length.
  static int IDOf(const Bytes& P) { return (P[2] << 8) | P[3]; }

 private:
  // Reads what is there (waiting until Until); false at the end of the
  // stream or the time-out.
  bool Fill(std::chrono::steady_clock::time_point Until) {
    if (FConn < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{FConn, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
    std::uint8_t buf[4096];
    ssize_t n = ::recv(FConn, buf, sizeof buf, 0);
    if (n <= 0) {
      FEof = true;
      return false;
    }
    FIn.insert(FIn.end(), buf, buf + n);
    return true;
  }

  int FListen = -1;
  int FConn = -1;
  int FPort = 0;
  bool FEof = false;
  Bytes FIn;
};

// A listener on 127.0.0.1 whose queue is full: a connect to it waits out
// its time, as one to a host that does not answer.
class MqttStalledListener {
 public:
  MqttStalledListener() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 0);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    for (int i = 0; i < 8; ++i) {
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      FFillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~MqttStalledListener() {
    for (int f : FFillers) ::close(f);
    ::close(FListen);
  }
  MqttStalledListener(const MqttStalledListener&) = delete;
  MqttStalledListener& operator=(const MqttStalledListener&) = delete;
  int Port() const { return FPort; }

 private:
  int FListen = -1;
  int FPort = 0;
  std::vector<int> FFillers;
};

}  // namespace castra_test
