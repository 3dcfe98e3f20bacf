// A step that must still run after the user's Cancel (TKOVELBoundedScope):
// the user's Cancel does not reach its exchanges, a peer that never answers
// holds it only until the bound, and the user's Cancel is current again
// once the step has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kovel/KOVELCancel.h"
#include "kovel/KOVELClient.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// One exchange with the peer on Port: its result code (KC_NOANSWER or an
// abort's failure when nothing answers).
int Exchange(int Port) {
  try {
    kovel::TKOVELClient client("127.0.0.1", Port);
    kovel::Lines reply;
    return client.CryptSendMessage({"<Message>", "</Message>"}, reply);
  } catch (const std::exception&) {
    return -100;  // not even connected
  }
}

TEST(KOVELBoundedScope, RunsPastTheUsersCancelAndEndsAtItsBound) {
  const kovel::TKOVELClientWaits before = kovel::GetKOVELClientWaits();
  kovel::TKOVELClientWaits waits = before;
  waits.AnswerWaitMs = 60000;  // the answer wait alone would hold it a minute
  kovel::SetKOVELClientWaits(waits);
  castra_test::SilentPeer silent;
  ASSERT_TRUE(silent.Ok());
  kovel::TKOVELCancel user;
  kovel::TKOVELCancelScope scope(user);
  user.Cancel();  // the user has stopped the work
  ASSERT_TRUE(kovel::CurrentKOVELCancelled());
  EXPECT_EQ(Exchange(silent.Port()), -100) << "the user's Cancel stops a new exchange at once";
  {
    // The bound counts from the scope's making: the time is taken before
    // it, or a pause of this thread after it would shorten what is seen.
    const auto start = Clock::now();
    kovel::TKOVELBoundedScope bounded(std::chrono::milliseconds(300));
    EXPECT_FALSE(kovel::CurrentKOVELCancelled()) << "the step that must follow still runs";
    EXPECT_NE(Exchange(silent.Port()), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(bounded.Expired());
    EXPECT_TRUE(kovel::CurrentKOVELCancelled()) << "the step's own cancel fired at the bound";
  }
  EXPECT_EQ(kovel::CurrentKOVELCancel(), &user);
  kovel::SetKOVELClientWaits(before);
}

TEST(KOVELBoundedScope, AStepThatEndsInTimeIsNotStopped) {
  kovel::TKOVELBoundedScope bounded(std::chrono::seconds(30));
  EXPECT_FALSE(kovel::CurrentKOVELCancelled());
  EXPECT_FALSE(bounded.Expired());
  // Leaving the scope ends its timer at once, not after the bound (the
  // test would last 30 s otherwise).
}

}  // namespace
