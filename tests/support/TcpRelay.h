// Test support: a TCP relay on 127.0.0.1 in front of a real server (the
// local database server, say). Every connection made to the relay's port
// is passed on to the target. A test can hold the bytes in both directions
// (Pause, Resume), so that a client stands inside a call for as long as
// the test likes, or cut every relayed connection (CutAll), as a broken
// network does. Only the relay's own connections are touched. The relay
// records what its clients sent (Accepted, ClientBytes): a test shows with
// it that a call sent nothing.
//
// HoldReplies is for the protocol's exchanges: the target's first line
// on each connection (its "OK" to the command line, ended by a zero byte)
// passes, so the client sends its request and the server carries it out,
// but whatever the target sends after it (the reply) is held until
// HoldReplies(false).
// WaitHeld tells when a reply is being held: the server has answered.
#pragma once

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace castra_test {

class TcpRelay {
 public:
  // ListenPort 0: a free port of the system's choice.
  TcpRelay(std::string TargetHost, int TargetPort, int ListenPort = 0)
      : FTargetHost(std::move(TargetHost)), FTargetPort(std::to_string(TargetPort)) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (FListen >= 0) setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(ListenPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        pipe2(FWake, O_CLOEXEC) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }

  ~TcpRelay() {
    {
      std::lock_guard<std::mutex> lk(FLock);
      FStop = true;
    }
    Wake();
    FThread.join();
    for (auto& p : FPairs) Close(p);
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
  }

  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return FPort; }

  // The connections taken so far, and every byte the clients sent, in the
  // order it was passed on.
  std::size_t Accepted() const {
    std::lock_guard<std::mutex> lk(FRecordLock);
    return FAccepted;
  }
  std::string ClientBytes() const {
    std::lock_guard<std::mutex> lk(FRecordLock);
    return FClientBytes;
  }

  // Bytes stay where they are until Resume.
  void Pause() { Set([this] { FPaused = true; }); }
  void Resume() { Set([this] { FPaused = false; }); }

  // On: every connection's reply (what the target sends after its first
  // line) is held. Off: held replies pass on.
  void HoldReplies(bool On) {
    Set([this, On] {
      FHoldReplies = On;
      FPassLeft = 0;
      if (!On) FHeld = 0;
    });
  }

  // As HoldReplies(true), but the next Count connections made to the relay
  // get their replies all the same (a client that sends other requests
  // before the one under test).
  void HoldRepliesAfter(int Count) {
    Set([this, Count] {
      FHoldReplies = true;
      FPassLeft = Count;
    });
  }

  // Waits up to Ms for a held reply; true when one is held.
  bool WaitHeld(int Ms) {
    std::unique_lock<std::mutex> lk(FLock);
    return FDone.wait_for(lk, std::chrono::milliseconds(Ms), [this] { return FHeld > 0; });
  }

  // Closes both ends of every relayed connection; returns once they are
  // closed. New connections are relayed as before.
  void CutAll() {
    std::unique_lock<std::mutex> lk(FLock);
    FCut = true;
    lk.unlock();
    Wake();
    lk.lock();
    FDone.wait(lk, [this] { return !FCut; });
  }

 private:
  struct Pair {
    int Client;
    int Target;
    bool LinePassed = false;  // the target's first line has gone to the client
    bool Held = false;        // the target's reply waits in the relay
    bool Passed = false;      // its reply passes although replies are held
  };

  template <class F>
  void Set(F f) {
    {
      std::lock_guard<std::mutex> lk(FLock);
      f();
    }
    Wake();
  }

  void Wake() {
    char c = 1;
    (void)!write(FWake[1], &c, 1);
  }

  static void Close(Pair& p) {
    shutdown(p.Client, SHUT_RDWR);
    shutdown(p.Target, SHUT_RDWR);
    close(p.Client);
    close(p.Target);
  }

  int ConnectTarget() const {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(FTargetHost.c_str(), FTargetPort.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
      fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(list);
    return fd;
  }

  // Passes what From has to To; false when From ended or failed. What a
  // client sent (Record) is kept.
  bool Pass(int From, int To, bool Record) {
    char buf[65536];
    ssize_t n = read(From, buf, sizeof buf);
    if (n <= 0) return false;
    if (Record) {
      std::lock_guard<std::mutex> lk(FRecordLock);
      FClientBytes.append(buf, static_cast<size_t>(n));
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(To, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return false;
      off += w;
    }
    return true;
  }

  // Passes what Target has up to and including its first line ending (the
  // protocol ends its lines with a zero byte, others with "\n"); false
  // when Target ended or failed.
  static bool PassLine(Pair& p) {
    char buf[512];
    ssize_t n = recv(p.Target, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) return false;
    const char* nl = nullptr;
    for (ssize_t i = 0; i < n && nl == nullptr; ++i) {
      if (buf[i] == '\0' || buf[i] == '\n') nl = buf + i;
    }
    if (nl != nullptr) n = nl - buf + 1;
    n = read(p.Target, buf, static_cast<size_t>(n));
    if (n <= 0) return false;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(p.Client, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return false;
      off += w;
    }
    if (nl != nullptr) p.LinePassed = true;
    return true;
  }

  void Run() {
    for (;;) {
      bool paused, hold;
      {
        std::lock_guard<std::mutex> lk(FLock);
        if (FStop) return;
        if (FCut) {
          for (auto& p : FPairs) Close(p);
          FPairs.clear();
          FCut = false;
          FDone.notify_all();
        }
        paused = FPaused;
        hold = FHoldReplies;
      }
      if (!hold) {
        for (auto& p : FPairs) p.Held = false;
      }
      std::vector<pollfd> fds = {{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
      if (!paused) {
        for (const auto& p : FPairs) {
          fds.push_back({p.Client, POLLIN, 0});
          // A held reply stays in the target's socket.
          fds.push_back({p.Target, static_cast<short>(p.Held ? 0 : POLLIN), 0});
        }
      }
      if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
      if (fds[0].revents != 0) {
        char drain[64];
        (void)!read(FWake[0], drain, sizeof drain);
        continue;  // the state changed: look again
      }
      if (fds[1].revents & POLLIN) {
        int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          {
            std::lock_guard<std::mutex> lk(FRecordLock);
            ++FAccepted;
          }
          int target = ConnectTarget();
          if (target < 0) {
            close(client);
          } else {
            FPairs.push_back({client, target});
            std::lock_guard<std::mutex> lk(FLock);
            if (FHoldReplies && FPassLeft > 0) {
              FPairs.back().Passed = true;
              --FPassLeft;
            }
          }
        }
      }
      std::vector<Pair> kept;
      for (size_t i = 0, f = 2; i < FPairs.size(); ++i) {
        Pair p = FPairs[i];
        bool alive = true;
        if (!paused && f + 1 < fds.size()) {
          if (fds[f].revents != 0) alive = Pass(p.Client, p.Target, true);
          if (alive && fds[f + 1].revents != 0) {
            if (!hold || p.Passed) {
              alive = Pass(p.Target, p.Client, false);
            } else if (!p.LinePassed) {
              alive = PassLine(p);
            } else if (!p.Held) {
              p.Held = true;
              std::lock_guard<std::mutex> lk(FLock);
              ++FHeld;
              FDone.notify_all();
            }
          }
          f += 2;
        }
        if (alive) {
          kept.push_back(p);
        } else {
          Close(p);
        }
      }
      FPairs = std::move(kept);
    }
  }

  std::string FTargetHost;
  std::string FTargetPort;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FStop = false;
  bool FPaused = false;
  bool FCut = false;
  bool FHoldReplies = false;
  int FHeld = 0;             // replies held since HoldReplies(true)
  int FPassLeft = 0;         // connections still to come whose replies pass
  std::vector<Pair> FPairs;  // the relay thread's own
  mutable std::mutex FRecordLock;
  std::size_t FAccepted = 0;
  std::string FClientBytes;
};

}  // namespace castra_test
