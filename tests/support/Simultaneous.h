// Helpers of the tests of requests sent at the same moment by clients of
// their own: running them together, and telling the database's words in a
// reply from the service's.
#pragma once

#include <functional>
#include <latch>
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
