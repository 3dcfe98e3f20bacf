// Named locks and named events, met from several threads.

#include "kovel/NamedLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kovel/NamedLockGuard.h"
#include "support/TestSupport.h"

namespace {

using namespace kovel;
using namespace std::chrono_literals;

using castra_test::OnOtherThread;

// Enter on another thread; whether it got the lock (then left again).
bool OtherThreadEnters(const char* name, long long waitMs) {
  // Ownership belongs to a thread: tried on the caller's own thread, a lock it holds would simply
  // be entered again.
  return OnOtherThread([&] {
    XmtMutexHandle h;
    if (!XmtEnterCriticalSession(name, h, waitMs)) {
      EXPECT_FALSE(h.IsOpen());  // a time-out closes the handle
      return false;
    }
    XmtLeaveCriticalSession(h);
    return true;
  });
}

// Waits until n threads are blocked on the event, polling up to 5000 times with a 1 ms sleep. A
// set made earlier would miss those that had not begun to wait.
void AwaitWaiters(const char* name, std::size_t n) {
  for (int i = 0; i < 5000 && platform::NamedEventWaiters(name) < n; ++i)
    std::this_thread::sleep_for(1ms);
  // The loop also ends with more than n waiters, which fails here. A failed ASSERT leaves only
  // this helper, and the calling test goes on.
  ASSERT_EQ(platform::NamedEventWaiters(name), n);
}

TEST(NamedLocks, ZeroWaitOnAHeldLockFailsAtOnce) {
  XmtMutexHandle h;
  ASSERT_TRUE(XmtEnterCriticalSession("lk.zero", h, 1000));
  EXPECT_FALSE(OtherThreadEnters("lk.zero", 0));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(OtherThreadEnters("lk.zero", 80));
  // Only the lower bound is checked, as a busy machine may stretch the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms);
  XmtLeaveCriticalSession(h);
  EXPECT_TRUE(OtherThreadEnters("lk.zero", 0));
  EXPECT_FALSE(platform::NamedMutexExists("lk.zero"));  // no name left behind
}

// The waiter reads the flag right after it enters, so a true value means it did not get in while
// the lock was still held.
TEST(NamedLocks, ForeverWaitEndsWhenTheLockIsLeft) {
  XmtMutexHandle h;
  ASSERT_TRUE(XmtEnterCriticalSession("lk.forever", h, -1));
  std::atomic<bool> left{false};
  auto waiter = std::async(std::launch::async, [&] {
    XmtMutexHandle w;
    const bool got = XmtEnterCriticalSession("lk.forever", w, -1);
    const bool afterLeave = left.load();
    XmtLeaveCriticalSession(w);
    return got && afterLeave;
  });
  // A waiter thread that has not started yet would time out here too; the flag covers that case.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  // Set before the leave: the other way round, the waiter could enter and still read false.
  left = true;
  XmtLeaveCriticalSession(h);
  EXPECT_TRUE(waiter.get());
}

// Each enter takes its own handle on the same lock. Two enters and one leave keep other threads
// out; the second leave lets them in.
TEST(NamedLocks, OwnerReentersAndLeavesAsOftenAsEntered) {
  XmtMutexHandle outer, inner;
  ASSERT_TRUE(XmtEnterCriticalSession("lk.reenter", outer, 0));
  ASSERT_TRUE(XmtEnterCriticalSession("lk.reenter", inner, 0));  // at once, no wait
  XmtLeaveCriticalSession(inner);
  EXPECT_FALSE(inner.IsOpen());
  EXPECT_FALSE(OtherThreadEnters("lk.reenter", 0));  // entered once more
  XmtLeaveCriticalSession(outer);
  EXPECT_TRUE(OtherThreadEnters("lk.reenter", 0));
}

// Covers two cases: a handle that was never opened, and an open handle in a thread that does not
// own the lock.
TEST(NamedLocks, LeaveWithoutOwnershipRaises) {
  XmtMutexHandle closed;
  EXPECT_THROW(
      {
        try {
          XmtLeaveCriticalSession(closed);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "ReleaseMutex() failed");
          // Thrown again so that EXPECT_THROW still sees the exception once its text is checked.
          throw;
        }
      },
      std::runtime_error);

  XmtMutexHandle h;
  ASSERT_TRUE(XmtEnterCriticalSession("lk.foreign", h, 0));
  EXPECT_TRUE(OnOtherThread([] {
    XmtMutexHandle other("lk.foreign");  // open, but not owned here
    try {
      XmtLeaveCriticalSession(other);
    } catch (const std::runtime_error&) {
      return true;
    }
    return false;
  }));
  // The refused leave took nothing from this thread, which still owns the lock and can leave it.
  XmtLeaveCriticalSession(h);
}

TEST(NamedLocks, GuardRaisesTheWaitTexts) {
  XmtMutexHandle h;
  ASSERT_TRUE(XmtEnterCriticalSession("lk.guard", h, 0));
  const std::string timeout = OnOtherThread([] {
    try {
      NamedLockGuard g("lk.guard", 20);
    } catch (const ENamedLockError& e) {
      return std::string(e.what());
    }
    return std::string("entered");
  });
  // The text tells a wait that ran out from one that could not start, as with the closed lock
  // below.
  EXPECT_EQ(timeout, "WaitForSingleObject() timeout");
  XmtLeaveCriticalSession(h);

  platform::NamedMutex offline;  // a module that never opened its lock
  try {
    NamedLockGuard g(offline, 1000);
    ADD_FAILURE() << "entered a closed lock";
  } catch (const ENamedLockError& e) {
    EXPECT_STREQ(e.what(), "WaitForSingleObject() failed");
  }

  // This handle stays open after the guard is gone, so the lock becomes free by the guard's
  // release and not by closing the handle.
  platform::NamedMutex kept("lk.guard");
  {
    NamedLockGuard g(kept, 1000);
    EXPECT_FALSE(OtherThreadEnters("lk.guard", 0));
  }
  EXPECT_TRUE(OtherThreadEnters("lk.guard", 0));  // released at scope end
}

TEST(NamedEvents, WaitIgnoresASetMadeBeforeIt) {
  platform::NamedEvent keep("ev.before");  // keeps the event, and its set, alive
  XmtSetEvent("ev.before");
  // Shows that the set did reach the event, so the time-out below is not due to a lost set.
  EXPECT_EQ(keep.Wait(0), platform::WaitResult::Signalled);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(XmtWaitEvent("ev.before", 60));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
}

// The event exists only while some handle is open, so the one opened afterwards is new and starts
// unset.
TEST(NamedEvents, SetWithNoOpenHandleIsLost) {
  XmtSetEvent("ev.lost");
  EXPECT_FALSE(platform::NamedEventExists("ev.lost"));
  platform::NamedEvent e("ev.lost");
  EXPECT_EQ(e.Wait(0), platform::WaitResult::TimedOut);
}

TEST(NamedEvents, OneSetReleasesEveryWaiter) {
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(
        std::async(std::launch::async, [] { return XmtWaitEvent("ev.all", 10000); }));
  // All three must be waiting before the set, since a later waiter would ignore it and return
  // false after 10 seconds.
  AwaitWaiters("ev.all", 3);
  XmtSetEvent("ev.all");
  for (auto& w : waiters) EXPECT_TRUE(w.get());
  // Every waiter has returned by now and closed its handle, so the name is gone.
  EXPECT_FALSE(platform::NamedEventExists("ev.all"));
}

}  // namespace
