// USER's delayed writes that their clients forget, with a pool of one
// session: a late DelayCommit after the pool's check has rolled the write
// back is refused and never finishes another client's delayed write.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

class UserLateFinish : public UserServerFixture {
 protected:
  void SetUp() override { StartServer({{"Class/User/SessionPool", "1"}, {"Class/User/DelayTimeOut", "4"}}); }
  // The elements that finish a delayed write, from its reply.
  static Fields Finish(const kovel::Lines& Delayed) {
    return {{"UsedDB", ReplyNode(Delayed, "UsedDB")},
            {"Mode", ReplyNode(Delayed, "Mode")},
            {"UID", ReplyNode(Delayed, "UID")},
            {"DataFolder", ReplyNode(Delayed, "DataFolder")}};
  }
};

// While the forgotten client's late finish may still come, another
// client's delayed write is refused as when the pool is full, and requests
// that finish within themselves are served; once the late finish has been
// refused, the other write gets the session and only its own finish ends
// it.
TEST_F(UserLateFinish, ALateFinishNeverFinishesAnotherClientsDelayedWrite) {
  kovel::Lines forgotten = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("F1", "forgotten"));
  ASSERT_EQ(ReplyResult(forgotten), "Success") << ErrorOf(forgotten);
  ASSERT_EQ(ReplyNode(forgotten, "UsedDB"), "0");
  ASSERT_TRUE(server_->Log().WaitForLine("IBPSessionPool", "TimeOutChecker: session released. ID = 0", 1,
                                         std::chrono::seconds(30)));

  EXPECT_EQ(Outcome(Call("CreateUser", {}, {"transaction=delay"}, UserDoc("B1", "other"))),
            "Fail|WaitForSingleObject() timeout|ERR01001");
  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "F1"}})), "Fail|detafolder query error, recordUID = F1|ERR01001");

  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(forgotten))),
            "Fail|Delayed transaction was rolled back after its time-out. IDX = 0|ERR01001");
  kovel::Lines other = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("B1", "other"));
  ASSERT_EQ(ReplyResult(other), "Success") << ErrorOf(other);
  EXPECT_EQ(ReplyNode(other, "UsedDB"), "0");
  kovel::Lines committed = Call("DelayCommit", Finish(other));
  ASSERT_EQ(ReplyResult(committed), "Success") << ErrorOf(committed);

  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "B1"}})), "Success");
  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "F1"}})), "Fail|detafolder query error, recordUID = F1|ERR01001");
  const std::string folder = ReplyNode(forgotten, "DataFolder");
  EXPECT_FALSE(Exists(folder + "/F1.xml"));
  EXPECT_TRUE(Exists(ReplyNode(other, "DataFolder") + "/B1.xml"));
}

}  // namespace
