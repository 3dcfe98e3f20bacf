// USER's delayed writes with a pool of one session: a DelayCommit or
// DelayRollback sent again after its Success, a late one after the pool's
// check has rolled the write back, one from before a restart -- each is
// refused and never finishes another client's delayed write, not even one
// of the same user (support/DelayFinishCases.h).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/DelayFinishCases.h"
#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

constexpr int kDelayTimeOut = 5;

class UserLateFinish : public UserServerFixture {
 protected:
  void SetUp() override {
    StartServer({{"Class/User/SessionPool", "1"}, {"Class/User/DelayTimeOut", std::to_string(kDelayTimeOut)}});
  }
};

// Clients A and B each replace user U1 with a delayed write of their own
// telephone number; each busy client its own user.
TEST_F(UserLateFinish, EachFinishNamesItsOwnDelayedWrite) {
  const kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  for (int c = 0; c < 4; ++c) {
    const std::string n = std::to_string(c);
    Create(UserDoc("UC" + n, "client" + n));
  }
  TDelayedWrites w;
  w.Service = "USER";
  w.PoolModule = "IBPSessionPool";
  w.Checker = "TimeOutChecker";
  w.Write = [&](const std::string& Client, const std::string& Value) {
    const std::string uid = Client.size() == 1 ? "U1" : "U" + Client;
    const std::string login = Client.size() == 1 ? "tanaka" : "client" + Client.substr(1);
    return Call("ReplaceUser", {{"UID", uid}}, {"transaction=delay"}, UserDoc(uid, login, {{"Account/Tel", Value}}));
  };
  w.Finish = [](const kovel::Lines& Written) {
    return Fields{{"UsedDB", ReplyNode(Written, "UsedDB")},
                  {"Mode", ReplyNode(Written, "Mode")},
                  {"UID", ReplyNode(Written, "UID")},
                  {"DataFolder", ReplyNode(Written, "DataFolder")}};
  };
  w.Stored = [&](const std::string&, const std::string& Value) {
    return DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel") == Value;
  };
  ExpectEachFinishNamesItsOwnDelayedWrite(*server_, w, std::chrono::seconds(kDelayTimeOut));
  // The forgotten write's pending file went with the time-out's clean-up,
  // the others' with their finishes and the stop.
  EXPECT_FALSE(Exists(ReplyNode(created, "DataFolder") + "/_U1.xml"));
}

}  // namespace
