// Helpers of the client library tests: a scratch folder, a scripted peer
// that answers one chunked download ("GTE:") the way a test wants, and
// a server started with the short client waits of these tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kovel/KOVELClient.h"
#include "kovel/KOVELWire.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace client_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "castra-client-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = t;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
  const fs::path& Path() const { return FPath; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(FPath)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path FPath;
};

// Short waits, so that a peer that stays silent costs seconds, not minutes.
inline void UseShortClientWaits() {
  kovel::TKOVELClientWaits w;
  w.AnswerWaitMs = 2000;
  w.ReplyWaitMs = 5000;
  w.IOTimeoutMs = 2000;
  w.ConnectRetryMs = 10;
  kovel::SetKOVELClientWaits(w);
}

// A suite that shares one real server, started with the short waits and
// SESSION online; the server only serves, so its tests cannot disturb
// each other.
class SharedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseShortClientWaits();
    server_ = new castra_test::CastraServer();
    server_->Start();
    server_->WaitModule("SESSION", "ONLINE");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline castra_test::CastraServer* server_ = nullptr;
};

// One answer of the peer: a control line (sent with its zero byte) and,
// when Payload is set, the bytes it sends after the client's "OK". The
// line kStall sends nothing and waits until the client goes away.
inline const std::string kStall = "<stall>";
struct TFrame {
  std::string Line;
  std::optional<std::string> Payload;
};

// The enciphered form of Plain, as a chunk travels.
inline std::string Enciphered(const std::string& Plain) {
  std::string wire;
  if (!kovel::TransportEncrypt(kovel::TransportCipher::RC2, Plain, wire))
    throw std::runtime_error("encrypt failed");
  return wire;
}

// A listener on 127.0.0.1 that takes one connection, reads its command
// line, plays Frames and closes. Command() is the line it read.
class GtePeer {
 public:
  explicit GtePeer(std::vector<TFrame> Frames) : FFrames(std::move(Frames)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 1);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~GtePeer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  // Waits until the peer is done; the command line it read.
  std::string Command() {
    if (FThread.joinable()) FThread.join();
    return FCommand;
  }

 private:
  bool Wait(int Fd, int Ms) {
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, Ms) > 0;
  }
  void Serve() {
    while (!FStop && !Wait(FListen, 50)) {
    }
    if (FStop) return;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char c;
    while (Wait(fd, 3000) && ::recv(fd, &c, 1, 0) == 1 && c != '\0') FCommand.push_back(c);
    for (const TFrame& f : FFrames) {
      if (f.Line == kStall) {
        while (Wait(fd, 10000) && ::recv(fd, &c, 1, 0) == 1) {
        }
        break;
      }
      const std::string line = f.Line + std::string(1, '\0');
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      if (!f.Payload) continue;
      std::string ok;
      while (ok.size() < 2 && Wait(fd, 3000) && ::recv(fd, &c, 1, 0) == 1) ok.push_back(c);
      if (ok != "OK") break;
      ::send(fd, f.Payload->data(), f.Payload->size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the connection goes.
    while (Wait(fd, 3000) && ::recv(fd, &c, 1, 0) == 1) {
    }
    ::close(fd);
  }

  std::vector<TFrame> FFrames;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::string FCommand;
  std::thread FThread;
};

}  // namespace client_test
