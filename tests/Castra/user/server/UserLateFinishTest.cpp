// USER's delayed writes that their clients forget, with a pool of one
// session: a late DelayCommit or DelayRollback after the pool's check has
// rolled the write back -- the first, a retry, a clean-up -- is refused and
// never finishes another client's delayed write, not even one of the same
// user that the session's record cannot tell from it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/DelayFinishCases.h"
#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

constexpr int kDelayTimeOut = 6;

class UserLateFinish : public UserServerFixture {
 protected:
  void SetUp() override {
    StartServer({{"Class/User/SessionPool", "1"}, {"Class/User/DelayTimeOut", std::to_string(kDelayTimeOut)}});
  }
};

// Clients A and B each replace user U1 with a delayed write of their own
// telephone number.
TEST_F(UserLateFinish, ALateFinishNeverFinishesAnotherClientsDelayedWrite) {
  const kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  TForgottenWrite w;
  w.Service = "USER";
  w.PoolModule = "IBPSessionPool";
  w.Checker = "TimeOutChecker";
  w.DelayTimeOut = std::chrono::seconds(kDelayTimeOut);
  w.Write = [&](const std::string& Client) {
    return Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "tanaka", {{"Account/Tel", Client}}));
  };
  w.Finish = [](const kovel::Lines& Written) {
    return Fields{{"UsedDB", ReplyNode(Written, "UsedDB")},
                  {"Mode", ReplyNode(Written, "Mode")},
                  {"UID", ReplyNode(Written, "UID")},
                  {"DataFolder", ReplyNode(Written, "DataFolder")}};
  };
  w.Immediate = [&] { return Call("LastUpdateDocument", {{"UID", "U1"}}); };
  w.Stored = [&](const std::string& Client) {
    return DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel") == Client;
  };
  ExpectForgottenWriteFinishesNothingElse(*server_, w);
  // The forgotten write's pending file went with the time-out's clean-up,
  // B's with its commit.
  EXPECT_FALSE(Exists(ReplyNode(created, "DataFolder") + "/_U1.xml"));
}

}  // namespace
