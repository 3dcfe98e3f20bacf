// USER DuplicateUser between two real servers on one port number, bound to
// 127.0.0.1 and 127.0.0.2, each with its own USER.IB: the copy keeps the
// source's time stamp, is sent again only when the source is newer, and
// goes only to the servers the configuration names for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/Simultaneous.h"
#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

class UserDuplicate : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = ServerTcpPort();
    for (int i = 0; i < 2; ++i) {
      CastraServer::Options o = UserOptions(MakeUserDb(scratch_, i == 0 ? "one" : "two"));
      o.BindAddress = i == 0 ? "127.0.0.1" : "127.0.0.2";
      o.Port = port;
      if (i == 0) {
        // The replication destination is named for DuplicateUser; so is a
        // host that does not answer.
        o.Settings["Class/Transfer/DestinationHost"] = "127.0.0.2";
        o.Settings["Class/User/DuplicateHostList"] = "127.0.0.4";
      }
      server_[i] = std::make_unique<CastraServer>(o);
      server_[i]->Start();
    }
    for (auto& s : server_) ASSERT_TRUE(s->WaitModule("USER", "ONLINE")) << s->StderrText();
  }
  kovel::Lines Call(int Server, const std::string& Command, const Fields& Elements = {},
                    const std::vector<std::string>& Attrs = {}, const Fields& User = {}) {
    return server_[Server]->Call(Request(Command, Elements, Attrs, User));
  }
  kovel::Lines Duplicate(const std::string& Host, const std::string& LastUpdate = "") {
    return Call(0, "DuplicateUser", {{"UID", "U1"}, {"HostName", Host}, {"LastUpdate", LastUpdate}});
  }

  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> server_[2];
};

TEST_F(UserDuplicate, CopiesCarryTheSourceStampAndGoOnlyWhenNewer) {
  kovel::Lines created = Call(0, "CreateUser", {}, {}, UserDoc("U1", "tanaka"));
  ASSERT_EQ(ReplyResult(created), "Success") << ErrorOf(created);
  const std::string stamp = ReplyNode(created, "LastUpdate");

  ASSERT_EQ(Outcome(Duplicate("127.0.0.2", stamp)), "Success||");
  kovel::Lines there = Call(1, "GetUser", {{"UID", "U1"}});
  ASSERT_EQ(ReplyResult(there), "Success") << ErrorOf(there);
  EXPECT_EQ(ReplyNode(there, "LastUpdate"), stamp);
  EXPECT_EQ(DocText(there, "Document/User/Login/LoginName"), "tanaka");

  // Not newer: nothing is sent, the destination's journal stays.
  const std::string journal = ReplyNode(Call(1, "CheckChangeJournal"), "ChangeJournal");
  ASSERT_EQ(Outcome(Duplicate("127.0.0.2")), "Success||");
  EXPECT_EQ(ReplyNode(Call(1, "CheckChangeJournal"), "ChangeJournal"), journal);

  sleep(1);
  kovel::Lines replaced = Call(0, "ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka2"));
  ASSERT_EQ(ReplyResult(replaced), "Success");
  EXPECT_EQ(Outcome(Duplicate("127.0.0.2", stamp)), "Fail|timestamp mismatch error, recordUID = U1|ERR01001");
  ASSERT_EQ(Outcome(Duplicate("127.0.0.2")), "Success||");
  there = Call(1, "GetUser", {{"UID", "U1"}});
  EXPECT_EQ(ReplyNode(there, "LastUpdate"), ReplyNode(replaced, "LastUpdate"));
  EXPECT_EQ(DocText(there, "Document/User/Login/LoginName"), "tanaka2");
}

// Terminals log the user in and out on the destination; then the user
// manager changes the user's password on the source. The logins did not
// move the destination's stamp, so the change is newer and DuplicateUser
// copies it; the destination keeps its own login times.
TEST_F(UserDuplicate, AChangeIsCopiedAfterLoginsOnTheDestination) {
  ASSERT_EQ(ReplyResult(Call(0, "CreateUser", {}, {}, UserDoc("U1", "tanaka"))), "Success");
  ASSERT_EQ(Outcome(Duplicate("127.0.0.2")), "Success||");
  ASSERT_TRUE(server_[1]->WaitModule("SESSION", "ONLINE"));

  std::atomic<int> logins{0};
  BusyClients terminals(4, [&](int) -> std::string {
    kovel::Lines in = Call(1, "LoginUser", {{"LoginName", "tanaka"}, {"Password", "any"}});
    if (ReplyResult(in) != "Success") return Outcome(in);
    ++logins;
    kovel::Lines out = Call(1, "LogoutUser", {{"SessionToken", ReplyNode(in, "NewSessionToken")}});
    return ReplyResult(out) == "Success" ? "" : Outcome(out);
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(terminals.Stop(), std::vector<std::string>{});
  ASSERT_GT(logins.load(), 4);
  const std::string loggedIn = DocText(Call(1, "GetUser", {{"UID", "U1"}}), "Document/User/Login/LastLoginTimeStamp");
  ASSERT_NE(loggedIn, "");

  // The change, as the tool bar makes it.
  kovel::Lines read = Call(0, "GetUser", {{"UID", "U1"}});
  kovel::Lines changed = server_[0]->Call(ReplaceRead(read, "U1", {{"Login/EncryptedPassword", "ENCODED-NEW"}}));
  ASSERT_EQ(ReplyResult(changed), "Success") << ErrorOf(changed);
  ASSERT_EQ(Outcome(Duplicate("127.0.0.2")), "Success||");

  kovel::Lines there = Call(1, "GetUser", {{"UID", "U1"}});
  EXPECT_EQ(DocText(there, "Document/User/Login/EncryptedPassword"), "ENCODED-NEW");
  EXPECT_EQ(ReplyNode(there, "LastUpdate"), ReplyNode(changed, "LastUpdate"));
  EXPECT_EQ(DocText(there, "Document/User/Login/LastLoginTimeStamp"), loggedIn);
  EXPECT_EQ(Outcome(Call(1, "LoginUser", {{"LoginName", "tanaka"}, {"Password", "any"}})),
            "Fail|incorrect password, user = tanaka|ERR02004");
}

TEST_F(UserDuplicate, RefusesWhatIsNotNamedOrNotThere) {
  ASSERT_EQ(ReplyResult(Call(0, "CreateUser", {}, {}, UserDoc("U1", "tanaka"))), "Success");
  EXPECT_EQ(Outcome(Call(0, "DuplicateUser", {{"HostName", "127.0.0.2"}})), "Fail|UID parameter error|");
  EXPECT_EQ(Outcome(Call(0, "DuplicateUser", {{"UID", "U1"}})), "Fail|HostName parameter error|");
  EXPECT_EQ(Outcome(Duplicate("127.0.0.3")),
            "Fail|destination host is not permitted, host = 127.0.0.3 (User/DuplicateHostList, "
            "Transfer/DestinationHost)|ERR01001");
  EXPECT_EQ(Outcome(Duplicate("127.0.0.4")), "Fail|could not connect to server. [127.0.0.4]|ERR01001");
  EXPECT_EQ(Outcome(Call(0, "DuplicateUser", {{"UID", "U2"}, {"HostName", "127.0.0.2"}})),
            "Fail|detafolder query error, recordUID = U2|ERR01001");
  // Nothing reached the other server.
  EXPECT_EQ(ReplyResult(Call(1, "GetUser", {{"UID", "U1"}})), "Fail");
}

}  // namespace
