// The reply hand-over through SESSION's global parameters: the waiting
// side, the receiving side, turns per wait key, wakes that are never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Castra/devices/ReplyHandOver.h"
#include "Castra/session/UserSessionMod.h"
#include "support/TestSupport.h"

using namespace castra::devices;
using namespace std::chrono_literals;

namespace {

// Each test runs AwaitReply on the global parameters of a session started just for it, while a
// device thread, or the callback that sends the question, plays the answering side. The two sides
// meet in the wait key, the reply key and the named event of one TReplyWait.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    session.Startup(castra::TSessionSettings(), "NVAppService");
    store = session.GlobalParams();
  }
  void TearDown() override { session.Shutdown(); }

  // The receive thread's part, with the wake.
  void Deliver(const TReplyWait& w, const std::string& value) {
    // The reply goes into the store before the pulse, so a waiter that wakes finds it there.
    HandOverReply(*store, w.WaitKey, w.ReplyKey, value);
    TReplySignal::Pulse(w.EventName);
  }

  castra::TUserSessionMod session;
  std::shared_ptr<TGlobalParams> store;
};

// The wait lasts slices times sliceMs, 5 x 100 = 500 ms by default. The keys differ per port but
// the event name does not, so a pulse for one port also reaches waiters on another.
TReplyWait Wait(const std::string& port, int slices = 5, int sliceMs = 100) {
  return {"STRING_STORE_REPLY_" + port, "STRING_REPLY_FRAME_" + port, "HandOverTestEvent", slices, sliceMs};
}

TEST_F(HandOver, AnAnswerEndsTheWaitAndIsTakenOnce) {
  TReplyWait w = Wait("COM1");
  std::thread device;
  TReplyResult r = AwaitReply(*store, w, [&] {
    // The thread starts inside the callback but lives in the outer variable, so it can be joined
    // once AwaitReply has returned.
    device = std::thread([&] {
      std::this_thread::sleep_for(30ms);
      Deliver(w, "answer");
    });
  });
  device.join();
  EXPECT_EQ(r.Outcome, TReplyOutcome::Answered);
  EXPECT_EQ(r.Reply, "answer");
  // Both keys are gone.
  EXPECT_EQ(store->Get(w.WaitKey, false), "");
  EXPECT_EQ(store->Get(w.ReplyKey, false), "");
}

TEST_F(HandOver, AnAnswerThatComesBeforeTheWaitIsNotLost) {
  // The device answers while the question is still being written: the
  // waiter never sleeps on a wake it missed.
  TReplyWait w = Wait("COM1", 1, 5000);
  auto t0 = std::chrono::steady_clock::now();
  TReplyResult r = AwaitReply(*store, w, [&] { Deliver(w, "early"); });
  EXPECT_EQ(r.Outcome, TReplyOutcome::Answered);
  EXPECT_EQ(r.Reply, "early");
  // The single slice lasts 5000 ms, so a missed wake would show as a wait far over 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(HandOver, WakesForOtherKeysDoNotShortenTheWait) {
  TReplyWait w = Wait("COM1", 3, 100);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      // Pulses the event about every 2 ms without touching either key.
      TReplySignal::Pulse(w.EventName);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::atomic<int> slices{0};
  auto t0 = std::chrono::steady_clock::now();
  TReplyResult r = AwaitReply(*store, w, [] {}, [&](int) { ++slices; });
  auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  other.join();
  EXPECT_EQ(r.Outcome, TReplyOutcome::TimedOut);
  EXPECT_EQ(slices, 3);
  // Three full slices of 100 ms. If each foreign pulse used up a slice, the wait would end after a
  // few milliseconds.
  EXPECT_GE(took, 300ms);
  // A query that gave up leaves its wait key: a late answer is kept under
  // the reply key.
  EXPECT_EQ(store->Get(w.WaitKey, false), "1");
}

TEST_F(HandOver, QueriesOfOneKeyTakeTurnsAndEachGetsItsOwnAnswer) {
  TReplyWait w = Wait("COM1");
  // A device that answers each question with its own text, a little later.
  auto ask = [&](const std::string& q) {
    std::thread device;
    TReplyResult r = AwaitReply(*store, w, [&] {
      device = std::thread([&, q] {
        std::this_thread::sleep_for(50ms);
        // Both questions share one reply key, so the answers could cross if the two waits
        // overlapped.
        Deliver(w, "re:" + q);
      });
    });
    device.join();
    return r.Reply;
  };
  auto a = std::async(std::launch::async, ask, "a");
  auto b = std::async(std::launch::async, ask, "b");
  EXPECT_EQ(a.get(), "re:a");
  EXPECT_EQ(b.get(), "re:b");
}

TEST_F(HandOver, AQueryWaitsForItsTurnOnlySoLong) {
  TReplyWait w = Wait("COM2", 2, 200);
  w.TurnWaitMs = 50;
  auto first = std::async(std::launch::async, [&] { return AwaitReply(*store, w, [] {}).Outcome; });
  // Gives the first query time to take the turn. It holds it for 2 x 200 = 400 ms, while the
  // second gives up after 50 ms.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(castra_test::ErrorOf([&] { AwaitReply(*store, w, [] {}); }),
            "STRING_STORE_REPLY_COM2: another query is still waiting for its reply");
  EXPECT_EQ(first.get(), TReplyOutcome::TimedOut);
}

TEST_F(HandOver, ALostDeviceEndsTheWaitAtOnce) {
  TReplyWait w = Wait("COM3", 5, 1000);
  std::atomic<bool> lost{false};
  std::thread device;
  auto t0 = std::chrono::steady_clock::now();
  TReplyResult r = AwaitReply(
      *store, w,
      [&] {
        device = std::thread([&] {
          std::this_thread::sleep_for(30ms);
          // The flag is set before the pulse, so the woken waiter already sees the loss.
          lost = true;
          TReplySignal::Pulse(w.EventName);
        });
      },
      {}, [&] { return lost.load(); });
  device.join();
  EXPECT_EQ(r.Outcome, TReplyOutcome::Aborted);
  // One slice alone is 1000 ms, so the wait must end inside the first.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(HandOver, TheReceiverStoresOnlyWhatIsAwaited) {
  // No wait key is set yet, so the reply is turned down and nothing is stored.
  EXPECT_FALSE(HandOverReply(*store, "SYSEX_STORE_REPLY_COM1_71", "SYSEX_REPLY_FRAME_COM1_71", "F071F7"));
  EXPECT_EQ(store->Get("SYSEX_REPLY_FRAME_COM1_71", false), "");
  store->Set("SYSEX_STORE_REPLY_COM1_71", "1");
  // Keys are compared without letter case.
  EXPECT_TRUE(HandOverReply(*store, "sysex_store_reply_com1_71", "SYSEX_REPLY_FRAME_COM1_71", "F071F7"));
  // Accepting a reply uses up the wait key, even when it was named in other letter case.
  EXPECT_EQ(store->Get("SYSEX_STORE_REPLY_COM1_71", false), "");
  EXPECT_EQ(store->Get("SYSEX_REPLY_FRAME_COM1_71", true), "F071F7");
}

}  // namespace
