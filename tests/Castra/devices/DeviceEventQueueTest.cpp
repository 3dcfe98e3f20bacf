// The device-event queue: bounded workers, bounded waiting with logged
// drops, turns between sources, and the stop of a source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/devices/DeviceEventQueue.h"

using castra::devices::TDeviceEventQueue;
using namespace std::chrono_literals;

namespace {

// Jobs are posted to the queue under a source, and each source reports its drops to a LogSink.
// Several tests first occupy the single worker with a job that spins on a release flag, so that
// later posts stay waiting and the counts are exact. They then set the flag and call WaitIdle
// before reading what the jobs wrote. The log function keeps a bare pointer to its sink, which
// must be alive whenever the queue logs; Take returns a copy and leaves the lines in place.
struct LogSink {
  std::mutex M;
  std::vector<std::string> Lines;
  TDeviceEventQueue::TLogFn Fn() {
    return [this](const std::string& t) {
      std::lock_guard<std::mutex> lk(M);
      Lines.push_back(t);
    };
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lk(M);
    return Lines;
  }
};

TEST(DeviceEventQueue, ABurstRunsEveryJobOnAtMostTheWorkers) {
  TDeviceEventQueue q(4);
  LogSink log;
  auto src = q.AddSource("COM1", log.Fn());
  std::atomic<int> ran{0}, now{0}, most{0};
  for (int i = 0; i < 2000; i++) {
    ASSERT_TRUE(q.Post(*src, 10, "SERIAL_STRING", [&] {
      int n = ++now;
      int m = most.load();
      // Raises most to n unless another job has already stored something higher. A failed exchange
      // reloads m, so with n = 3 and m = 2 the loop ends either by storing 3 or on seeing 3 or
      // more.
      while (n > m && !most.compare_exchange_weak(m, n)) {
      }
      // The short sleep makes jobs overlap, so that more than one worker has reason to run.
      std::this_thread::sleep_for(50us);
      --now;
      ++ran;
    }));
  }
  // The jobs capture these locals by reference, so the counters are final only once the queue is
  // idle.
  ASSERT_TRUE(q.WaitIdle(30s));
  EXPECT_EQ(ran, 2000);
  EXPECT_LE(most, 4);
  EXPECT_LE(q.PeakThreads(), 4);
  EXPECT_EQ(q.Dropped(*src), 0u);
  EXPECT_TRUE(log.Take().empty());
}

TEST(DeviceEventQueue, AFullSourceDropsAndLogsARunningCount) {
  TDeviceEventQueue::TLimits limits;
  limits.PerSource = 10;
  TDeviceEventQueue q(1, limits);
  LogSink log;
  auto src = q.AddSource("COM2", log.Fn());
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  auto job = [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++ran;
  };
  // One job runs (held), ten wait, the rest are dropped.
  ASSERT_TRUE(q.Post(*src, 1, "SERIAL_RAW", job));
  while (q.Waiting() != 0) std::this_thread::sleep_for(1ms);
  // The held job has left the waiting line, so it takes none of the ten places: 1 running and 10
  // waiting make 11 accepted, and 40 of the 51 posts are dropped.
  int accepted = 1;
  for (int i = 0; i < 50; i++) accepted += q.Post(*src, 1, "SERIAL_RAW", job) ? 1 : 0;
  EXPECT_EQ(accepted, 11);
  EXPECT_EQ(q.Dropped(*src), 40u);
  auto lines = log.Take();
  ASSERT_GE(lines.size(), 1u);
  // The drops of one burst are told at once, not one line each.
  EXPECT_LT(lines.size(), 5u);
  EXPECT_NE(lines[0].find("COM2: device event queue full"), std::string::npos) << lines[0];
  // The first line is written at the first drop, so its count is 1 however many follow.
  EXPECT_NE(lines[0].find("SERIAL_RAW dropped; 1 dropped so far"), std::string::npos) << lines[0];
  release = true;
  ASSERT_TRUE(q.WaitIdle(10s));
  EXPECT_EQ(ran, 11);
  // Room again: jobs are taken, and a later overflow is told afresh with
  // the count so far.
  EXPECT_TRUE(q.Post(*src, 1, "SERIAL_RAW", job));
  ASSERT_TRUE(q.WaitIdle(10s));
}

TEST(DeviceEventQueue, TheByteBudgetBoundsAllSourcesTogether) {
  TDeviceEventQueue::TLimits limits;
  limits.Bytes = 1000;
  TDeviceEventQueue q(1, limits);
  LogSink log;
  auto a = q.AddSource("COM1", log.Fn());
  auto b = q.AddSource("COM2", log.Fn());
  std::atomic<bool> release{false};
  auto hold = [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  };
  // The held job is posted with 0 bytes, leaving the whole budget of 1000 to the posts below.
  ASSERT_TRUE(q.Post(*a, 0, "x", hold));
  while (q.Waiting() != 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(q.Post(*a, 600, "x", [] {}));
  // COM2 has nothing waiting, yet 600 + 600 exceeds the shared 1000. The 400 that follows brings
  // the total to exactly 1000 and is taken, so the limit is inclusive.
  EXPECT_FALSE(q.Post(*b, 600, "x", [] {}));
  EXPECT_TRUE(q.Post(*b, 400, "x", [] {}));
  EXPECT_NE(log.Take().at(0).find("bytes waiting"), std::string::npos);
  release = true;
  ASSERT_TRUE(q.WaitIdle(10s));
}

TEST(DeviceEventQueue, SourcesTakeTurnsAndKeepTheirOwnOrder) {
  TDeviceEventQueue q(1);
  LogSink log;
  auto busy = q.AddSource("COM1", log.Fn());
  auto quiet = q.AddSource("COM2", log.Fn());
  std::mutex m;
  std::vector<std::string> order;
  std::atomic<bool> release{false};
  ASSERT_TRUE(q.Post(*busy, 1, "x", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  while (q.Waiting() != 0) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 5; i++) {
    q.Post(*busy, 1, "x", [&, i] {
      std::lock_guard<std::mutex> lk(m);
      order.push_back("busy" + std::to_string(i));
    });
  }
  // Posted last, after five busy jobs, so a single first-in, first-out line would run it sixth.
  q.Post(*quiet, 1, "x", [&] {
    std::lock_guard<std::mutex> lk(m);
    order.push_back("quiet");
  });
  release = true;
  ASSERT_TRUE(q.WaitIdle(10s));
  // The quiet port's one event does not wait behind the busy port's five.
  ASSERT_EQ(order.size(), 6u);
  // Either source may have the first turn once the worker is freed, so position 0 or 1 is
  // accepted.
  EXPECT_LE(std::find(order.begin(), order.end(), "quiet") - order.begin(), 1);
  std::vector<std::string> busyOnly;
  for (auto& o : order) {
    if (o != "quiet") busyOnly.push_back(o);
  }
  EXPECT_EQ(busyOnly, (std::vector<std::string>{"busy0", "busy1", "busy2", "busy3", "busy4"}));
}

TEST(DeviceEventQueue, RemovingASourceDropsItsWaitingJobsAndWaitsForTheRunningOne) {
  TDeviceEventQueue q(1);
  LogSink log;
  auto src = q.AddSource("COM5", log.Fn());
  std::atomic<bool> started{false}, finished{false};
  std::atomic<int> later{0};
  q.Post(*src, 1, "x", [&] {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  // With one worker asleep in the first job, these three can only wait. The test goes on once that
  // job has started; otherwise it too could be dropped and the log would count four.
  for (int i = 0; i < 3; i++) q.Post(*src, 1, "x", [&] { ++later; });
  while (!started) std::this_thread::sleep_for(1ms);
  // The bound of 5000 is well above the 200 ms job, so removal is expected to return true with
  // finished already set.
  EXPECT_TRUE(q.RemoveSource(*src, 5000));
  EXPECT_TRUE(finished);
  EXPECT_EQ(later, 0);
  EXPECT_FALSE(q.Post(*src, 1, "x", [&] { ++later; }));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "COM5: 3 waiting device events dropped at stop");
}

TEST(DeviceEventQueue, EveryLinkSharesOneQueue) {
  auto a = TDeviceEventQueue::Shared(3);
  auto b = TDeviceEventQueue::Shared(7);
  EXPECT_EQ(a.get(), b.get());
  // The limit asked for first stands: 3 is kept and the later 7 changes nothing.
  EXPECT_EQ(b->MaxWorkers(), 3);
}

}  // namespace
