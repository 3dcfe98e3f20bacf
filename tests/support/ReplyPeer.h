// A peer in the server's place for the reply cases: a listener on
// 127.0.0.1 that takes message exchanges ("MSG:", "USG:", "SMG:", "USS:")
// one connection at a time, keeps each request's plaintext and answers
// with the reply bytes the test's function gives for it, exactly as given
// (which no server of ours would send). An empty reply is announced as 0
// bytes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KOVELWire.h"
#include "support/TestSupport.h"

namespace castra_test {

class ReplyPeer {
 public:
  // The reply plaintext for a request plaintext.
  using TAnswer = std::function<std::string(const std::string& Request)>;

  explicit ReplyPeer(TAnswer Answer) : FAnswer(std::move(Answer)) {
    FListen = ListenTcp("127.0.0.1", FPort);
    if (FListen >= 0) FThread = std::thread([this] { Run(); });
  }
  ~ReplyPeer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) ::close(FListen);
  }
  ReplyPeer(const ReplyPeer&) = delete;
  ReplyPeer& operator=(const ReplyPeer&) = delete;

  bool Ok() const { return FListen >= 0; }
  int Port() const { return FPort; }
  // The plaintext of every request received, in order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FMu);
    return FRequests;
  }

 private:
  static bool Readable(int Fd, int Ms) {
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, Ms) > 0;
  }
  static bool SendLine(int Fd, const std::string& Text) {
    const std::string line = Text + std::string(1, '\0');
    return ::send(Fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  // A line up to its zero byte; "" when none came within the wait.
  static std::string ReadLine(int Fd) {
    std::string line;
    char c;
    while (Readable(Fd, 5000) && ::recv(Fd, &c, 1, 0) == 1 && c != '\0') line.push_back(c);
    return line;
  }
  static bool ReadBytes(int Fd, std::size_t N, std::string& Out) {
    char buf[65536];
    while (Out.size() < N && Readable(Fd, 5000)) {
      const ssize_t r = ::recv(Fd, buf, std::min(sizeof buf, N - Out.size()), 0);
      if (r <= 0) return false;
      Out.append(buf, static_cast<std::size_t>(r));
    }
    return Out.size() == N;
  }

  void Run() {
    while (!FStop) {
      if (!Readable(FListen, 50)) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Exchange(fd);
      ::close(fd);
    }
  }

  void Exchange(int Fd) {
    const std::string command = ReadLine(Fd);
    const std::string prefix = command.substr(0, 4);
    kovel::TransportCipher cipher;
    if (prefix == "MSG:" || prefix == "USG:") {
      cipher = kovel::TransportCipher::None;
    } else if (prefix == "SMG:") {
      cipher = kovel::TransportCipher::RC2;
    } else if (prefix == "USS:") {
      cipher = kovel::TransportCipher::BlowFish;
    } else {
      return;
    }
    std::string wire, plain, reply, replyWire;
    if (!SendLine(Fd, "OK") || !ReadBytes(Fd, std::stoul(command.substr(4)), wire) ||
        !kovel::TransportDecrypt(cipher, wire, plain))
      return;
    {
      std::lock_guard<std::mutex> lock(FMu);
      FRequests.push_back(plain);
    }
    reply = FAnswer(plain);
    if (reply.empty()) {
      SendLine(Fd, "OK:0");
      return;
    }
    if (!kovel::TransportEncrypt(cipher, reply, replyWire)) return;
    if (!SendLine(Fd, "OK:" + std::to_string(replyWire.size())) || ReadLine(Fd) != "OK") return;
    ::send(Fd, replyWire.data(), replyWire.size(), MSG_NOSIGNAL);
    // Let the client read to the end before the connection goes.
    char c;
    while (Readable(Fd, 2000) && ::recv(Fd, &c, 1, 0) == 1) {
    }
  }

  TAnswer FAnswer;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FMu;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

}  // namespace castra_test
