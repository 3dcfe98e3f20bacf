// The per-process registry of named mutexes and events.

#include "platform/sync/NamedObjects.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::WaitResult;

// Waits (bounded) until n threads wait on the event.
void AwaitWaiters(const char* name, std::size_t n) {
  for (int i = 0; i < 5000 && platform::NamedEventWaiters(name) < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(platform::NamedEventWaiters(name), n);
}

using castra_test::OnOtherThread;

TEST(NamedObjects, ObjectLivesWhileAnyHandleIsOpen) {
  EXPECT_FALSE(platform::NamedMutexExists("reg.m"));
  {
    NamedMutex a("reg.m");
    NamedMutex b("reg.m");
    NamedMutex moved(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    b.Close();
    EXPECT_TRUE(platform::NamedMutexExists("reg.m"));
  }
  EXPECT_FALSE(platform::NamedMutexExists("reg.m"));

  // Mutexes and events keep separate names.
  NamedEvent ev("reg.m");
  EXPECT_TRUE(platform::NamedEventExists("reg.m"));
  EXPECT_FALSE(platform::NamedMutexExists("reg.m"));
}

TEST(NamedObjects, MutexIsRecursiveAndOwnedByThread) {
  NamedMutex m("own.m");
  ASSERT_EQ(m.Wait(0), WaitResult::Signalled);
  ASSERT_EQ(m.Wait(0), WaitResult::Signalled);  // the owner enters again

  auto otherTries = [] {
    NamedMutex h("own.m");
    return h.Wait(0);
  };
  EXPECT_EQ(OnOtherThread(otherTries), WaitResult::TimedOut);
  EXPECT_FALSE(OnOtherThread([] { return NamedMutex("own.m").Release(); }));

  EXPECT_TRUE(m.Release());
  EXPECT_EQ(OnOtherThread(otherTries), WaitResult::TimedOut);  // still entered once
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());  // released as often as entered: no more
  EXPECT_EQ(OnOtherThread(otherTries), WaitResult::Signalled);
  m.Release();
}

TEST(NamedObjects, MutexOfAnEndedOwnerIsTakenOver) {
  // The other thread takes the mutex, closes its handle and ends without
  // releasing: the object outlives its handles, and the ending gives it up.
  std::promise<void> taken, done;
  std::thread owner([&] {
    NamedMutex h("abandon.m");
    h.Wait(0);
    h.Close();
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_TRUE(platform::NamedMutexExists("abandon.m"));
  NamedMutex m("abandon.m");
  EXPECT_EQ(m.Wait(0), WaitResult::TimedOut);
  done.set_value();
  EXPECT_EQ(m.Wait(10000), WaitResult::Signalled);
  owner.join();
  EXPECT_TRUE(m.Release());
  m.Close();
  EXPECT_FALSE(platform::NamedMutexExists("abandon.m"));
}

TEST(NamedObjects, ClosedHandlesFail) {
  NamedMutex m;
  EXPECT_EQ(m.Wait(0), WaitResult::Failed);
  EXPECT_FALSE(m.Release());
  NamedEvent e;
  EXPECT_EQ(e.Wait(0), WaitResult::Failed);
  EXPECT_FALSE(e.Set());
  EXPECT_FALSE(e.Reset());
}

TEST(NamedObjects, EventIsManualResetAndCreatedClear) {
  NamedEvent e("ev.manual");
  EXPECT_EQ(e.Wait(0), WaitResult::TimedOut);
  ASSERT_TRUE(e.Set());
  EXPECT_EQ(e.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(e.Wait(0), WaitResult::Signalled);  // a wait does not clear it
  ASSERT_TRUE(e.Reset());
  EXPECT_EQ(e.Wait(0), WaitResult::TimedOut);
}

TEST(NamedObjects, EventEndsWithItsLastHandle) {
  NamedEvent("ev.gone").Set();
  EXPECT_FALSE(platform::NamedEventExists("ev.gone"));
  NamedEvent e("ev.gone");
  EXPECT_EQ(e.Wait(0), WaitResult::TimedOut);  // the set went with the object
}

TEST(NamedObjects, SetReleasesWaitersEvenIfResetAtOnce) {
  std::vector<std::future<WaitResult>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [] {
      NamedEvent e("ev.pulse");
      return e.Wait(10000);
    }));
  AwaitWaiters("ev.pulse", 3);
  NamedEvent e("ev.pulse");
  e.Set();
  e.Reset();  // before the waiters could look: they must still count the set
  for (auto& w : waiters) EXPECT_EQ(w.get(), WaitResult::Signalled);
}

TEST(NamedObjects, TimedWaitsExpire) {
  NamedMutex held("to.m");
  ASSERT_EQ(held.Wait(0), WaitResult::Signalled);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(OnOtherThread([] { return NamedMutex("to.m").Wait(60); }), WaitResult::TimedOut);
  NamedEvent e("to.e");
  EXPECT_EQ(e.Wait(60), WaitResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(120));
  held.Release();
}

}  // namespace
