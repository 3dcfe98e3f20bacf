// The stores' own locks: a table's gate (additions side by side, a
// deletion alone and before later additions) and the per-name locks of the
// string lists, with their bounded waits.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/data/NameLocks.h"
#include "Castra/data/StoreGate.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

std::string Failure(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// What threads did, in order.
class TEvents {
 public:
  void Add(const std::string& E) {
    std::lock_guard<std::mutex> lk(FLock);
    FEvents.push_back(E);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lk(FLock);
    return FEvents;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// Waits until Cond holds (at most 5 s).
bool Eventually(const std::function<bool()>& Cond) {
  for (int i = 0; i < 500; ++i) {
    if (Cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return Cond();
}

TEST(StoreGate, AdditionsPassSideBySideAndADeletionWaitsForThemThenGoesBeforeLaterOnes) {
  TStoreGate gate;
  TEvents events;
  // Two additions hold the gate at once.
  auto first = std::make_unique<TStoreGate::Hold>(&gate, false, 1000);
  auto second = std::make_unique<TStoreGate::Hold>(&gate, false, 1000);
  std::atomic<bool> deleting{false}, adding{false};
  std::thread deletion([&] {
    deleting = true;
    TStoreGate::Hold hold(&gate, true, 5000);
    events.Add("delete");
    std::this_thread::sleep_for(50ms);
    events.Add("delete done");
  });
  ASSERT_TRUE(Eventually([&] { return deleting.load(); }));
  std::this_thread::sleep_for(50ms);
  // An addition that comes while the deletion waits waits behind it.
  std::thread later([&] {
    adding = true;
    TStoreGate::Hold hold(&gate, false, 5000);
    events.Add("later add");
  });
  ASSERT_TRUE(Eventually([&] { return adding.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events.Get().empty());
  first.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events.Get().empty()) << "the deletion went while an addition was in flight";
  second.reset();
  deletion.join();
  later.join();
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"delete", "delete done", "later add"}));
}

TEST(StoreGate, WaitsEndAfterTheirBoundAndAGivenUpDeletionHoldsNothingOff) {
  TStoreGate gate;
  {
    TStoreGate::Hold addition(&gate, false, 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(&gate, true, 200); }), "WaitForSingleObject() timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The deletion gave up: additions pass again at once.
    EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(&gate, false, 0); }), "");
  }
  {
    TStoreGate::Hold deletion(&gate, true, 1000);
    EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(&gate, false, 100); }), "WaitForSingleObject() timeout");
    EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(&gate, true, 100); }), "WaitForSingleObject() timeout");
  }
  // Nothing is left held; a null gate holds nothing.
  EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(&gate, true, 0); }), "");
  EXPECT_EQ(Failure([&] { TStoreGate::Hold hold(nullptr, true, 0); }), "");
}

TEST(NameLocks, OneNameTakesTurnsOtherNamesPassBesideAndNothingStaysBehind) {
  TNameLocks locks;
  TEvents events;
  {
    TNameLocks::Hold a(&locks, "a", 1000);
    // Another name passes at once; the same name waits out its bound.
    EXPECT_EQ(Failure([&] { TNameLocks::Hold b(&locks, "b", 0); }), "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure([&] { TNameLocks::Hold again(&locks, "a", 200); }), "WaitForSingleObject() timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    std::thread waiter([&] {
      TNameLocks::Hold hold(&locks, "a", 5000);
      events.Add("second");
    });
    std::this_thread::sleep_for(50ms);
    events.Add("first done");
    a.Leave();
    waiter.join();
  }
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"first done", "second"}));
  EXPECT_EQ(locks.Size(), 0u);

  // Many threads on a few names: the holders of one name never overlap.
  std::atomic<int> inside[3] = {0, 0, 0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 9; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        TNameLocks::Hold hold(&locks, "n" + std::to_string(t % 3), 5000);
        if (++inside[t % 3] > 1) overlap = true;
        std::this_thread::yield();
        --inside[t % 3];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(locks.Size(), 0u);
}

// Whether thread Tid of this process sleeps in the kernel (state "S").
// A thread started to take a lock that another holds, with nothing else
// holding a lock it needs on its way, sleeps only once it waits in line.
bool Asleep(pid_t Tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "tid (name) S ...": the state follows the name's closing parenthesis.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Starts Body on a thread that takes a name held by another, and returns
// once the thread waits for it.
std::thread Waiting(const std::function<void()>& Body) {
  auto tid = std::make_shared<std::atomic<pid_t>>(0);
  std::thread t([tid, Body] {
    *tid = static_cast<pid_t>(::syscall(SYS_gettid));
    Body();
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((*tid == 0 || !Asleep(*tid)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(*tid != 0 && Asleep(*tid)) << "the thread never waited";
  return t;
}

// Threads pressing on one name are served in the order they came; one that
// gives up at the head of the line holds back nobody behind it.
TEST(NameLocks, WaitersAreServedFirstComeFirst) {
  TNameLocks locks;
  TEvents events;
  std::vector<std::thread> waiters;
  {
    TNameLocks::Hold held(&locks, "a", 1000);
    std::thread first = Waiting([&] { events.Add(Failure([&] { TNameLocks::Hold h(&locks, "a", 300); })); });
    for (int i = 1; i <= 4; ++i) {
      waiters.push_back(Waiting([&, i] {
        TNameLocks::Hold h(&locks, "a", 10000);
        events.Add("w" + std::to_string(i));
      }));
    }
    first.join();
    // The one that gave up was first in line; those behind it still wait.
    EXPECT_EQ(events.Get(), std::vector<std::string>{"WaitForSingleObject() timeout"});
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"WaitForSingleObject() timeout", "w1", "w2", "w3", "w4"}));
  EXPECT_EQ(locks.Size(), 0u);
}

}  // namespace

namespace {

// A recursive lock lets its holder take the name again (a nested request
// on the same thread); another thread waits until the outermost hold ends.
TEST(NameLocks, ARecursiveLockPassesItsHolderAndFreesTheNameAfterTheOutermostHold) {
  TNameLocks locks(true);
  std::atomic<bool> taken{false};
  std::thread other;
  {
    TNameLocks::Hold outer(&locks, "u", 1000);
    {
      TNameLocks::Hold inner(&locks, "u", 0);
      TNameLocks::Hold innermost(&locks, "u", 0);
    }
    other = std::thread([&] {
      TNameLocks::Hold hold(&locks, "u", 5000);
      taken = true;
    });
    // The inner holds have ended; the name is still the outer hold's.
    std::string refused;
    std::thread([&] { refused = Failure([&] { TNameLocks::Hold h(&locks, "u", 100); }); }).join();
    EXPECT_EQ(refused, "WaitForSingleObject() timeout");
    EXPECT_FALSE(taken.load());
  }
  other.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(locks.Size(), 0u);
}

}  // namespace
