// Helpers of the tests of requests sent at the same moment by clients of
// their own: running them together once or over and over, and telling the
// database's words in a reply from the service's.
#pragma once

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KovelTools.h"

namespace castra_test {

// Request(i) for each i below Clients, each on a thread (and a connection)
// of its own, all released at once; the replies in the order of i.
inline std::vector<kovel::Lines> AtOnce(int Clients, const std::function<kovel::Lines(int)>& Request) {
  std::vector<kovel::Lines> replies(Clients);
  std::latch start(Clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = Request(i);
    });
  }
  for (auto& t : threads) t.join();
  return replies;
}

// Clients threads (each a client of its own), every one running Round(i)
// again and again until Stop. Round returns "" for a round that went as
// it should, else what went wrong; Stop gives those texts back.
class BusyClients {
 public:
  BusyClients(int Clients, std::function<std::string(int)> Round) : FRound(std::move(Round)) {
    for (int i = 0; i < Clients; ++i) {
      FThreads.emplace_back([this, i] {
        while (!FStop) {
          std::string odd = FRound(i);
          if (odd.empty()) continue;
          std::lock_guard<std::mutex> lk(FLock);
          FOdd.push_back(std::move(odd));
        }
      });
    }
  }
  ~BusyClients() { Stop(); }
  BusyClients(const BusyClients&) = delete;
  BusyClients& operator=(const BusyClients&) = delete;

  // Ends the rounds (each client finishes the one it is in).
  std::vector<std::string> Stop() {
    FStop = true;
    for (auto& t : FThreads) {
      if (t.joinable()) t.join();
    }
    std::lock_guard<std::mutex> lk(FLock);
    return FOdd;
  }

 private:
  std::function<std::string(int)> FRound;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::string> FOdd;
  std::vector<std::thread> FThreads;
};

// True when Text speaks with Firebird's words (a lock conflict, a unique
// index) rather than the service's own.
inline bool DatabaseWords(const std::string& Text) {
  for (const char* words : {"deadlock", "concurrent update", "lock conflict", "duplicate value", "unique index",
                            "UNIQUE KEY", "UX_USERS"}) {
    if (Text.find(words) != std::string::npos) return true;
  }
  return false;
}

}  // namespace castra_test
