// USER's delayed writes on the real server: a write marked
// transaction="delay" stays invisible until DelayCommit, leaves nothing
// after DelayRollback, and a DelayCommit or DelayRollback finishes only the
// change its delayed write recorded. Also the reply cache of GetUser, seen over
// TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Simultaneous.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

class UserDelay : public UserServerFixture {
 protected:
  // The elements that finish a delayed write, from its reply.
  static Fields Finish(const kovel::Lines& Delayed) {
    return {{"UsedDB", ReplyNode(Delayed, "UsedDB")},
            {"Mode", ReplyNode(Delayed, "Mode")},
            {"UID", ReplyNode(Delayed, "UID")},
            {"DataFolder", ReplyNode(Delayed, "DataFolder")}};
  }
  std::string Journal() { return ReplyNode(Call("CheckChangeJournal"), "ChangeJournal"); }
  std::vector<std::string> Listed() { return Column(Call("SearchUser", {}, {"uid_only=yes"}), "UID"); }
};

TEST_F(UserDelay, DelayedCreateIsInvisibleUntilDelayCommit) {
  const std::string journal = Journal();
  kovel::Lines delayed = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U1", "tanaka"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  const std::string folder = ReplyNode(delayed, "DataFolder");
  EXPECT_EQ(ReplyNode(delayed, "Mode"), "Create");
  EXPECT_TRUE(Exists(folder + "/_U1.xml"));
  EXPECT_FALSE(Exists(folder + "/U1.xml"));
  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "U1"}})), "Fail|detafolder query error, recordUID = U1|ERR01001");
  EXPECT_TRUE(Listed().empty());

  kovel::Lines committed = Call("DelayCommit", Finish(delayed));
  ASSERT_EQ(ReplyResult(committed), "Success") << ErrorOf(committed);
  EXPECT_EQ(ReplyNode(committed, "UsedDB"), ReplyNode(delayed, "UsedDB"));
  EXPECT_TRUE(Exists(folder + "/U1.xml"));
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "U1"}})), "Success");
  EXPECT_EQ(Listed(), std::vector<std::string>{"U1"});
  EXPECT_TRUE(Logged("DelayCommit: DataFile will be created. data file = " + folder + "/U1.xml"));
  // Delayed writes leave the journal alone.
  EXPECT_EQ(Journal(), journal);
  // The write is finished: finishing it twice is refused by the pool.
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(delayed))),
            "Fail|Session is not reserved. IDX = " + ReplyNode(delayed, "UsedDB") + "|ERR01001");
}

TEST_F(UserDelay, DelayRollbackLeavesNeitherRowNorFile) {
  kovel::Lines delayed = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U1", "tanaka"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  const std::string folder = ReplyNode(delayed, "DataFolder");
  kovel::Lines rolled = Call("DelayRollback", Finish(delayed));
  ASSERT_EQ(ReplyResult(rolled), "Success") << ErrorOf(rolled);
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  EXPECT_FALSE(Exists(folder + "/U1.xml"));
  EXPECT_EQ(Outcome(Call("LastUpdateDocument", {{"UID", "U1"}})), "Fail|record not found or db-error|ERR01001");
  EXPECT_TRUE(Listed().empty());
  // The UID is free again, and so is the login name.
  Create(UserDoc("U1", "tanaka"));
}

TEST_F(UserDelay, ForgedFinishTouchesNothingButTheSessionsOwnChange) {
  kovel::Lines other = Create(UserDoc("V1", "victim"));
  const std::string victimFile = ReplyNode(other, "DataFolder") + "/V1.xml";
  kovel::Lines delayed = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U1", "tanaka"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  const std::string idx = ReplyNode(delayed, "UsedDB");
  const std::string folder = ReplyNode(delayed, "DataFolder");

  const std::string refused = "Fail|delayed transaction mismatch, IDX = " + idx +
                              ": the session holds another change|ERR01001";
  const std::vector<Fields> forged = {
      {{"UsedDB", idx}, {"Mode", "Delete"}, {"UID", "V1"}, {"DataFolder", ReplyNode(other, "DataFolder")}},
      {{"UsedDB", idx}, {"Mode", "Create"}, {"UID", "V1"}, {"DataFolder", folder}},
      {{"UsedDB", idx}, {"Mode", "Create"}, {"UID", "U1"}, {"DataFolder", scratch_.Dir()}},
      {{"UsedDB", idx}, {"Mode", "DBOnly"}},
  };
  for (const char* command : {"DelayCommit", "DelayRollback"}) {
    for (const Fields& f : forged) {
      EXPECT_EQ(Outcome(Call(command, f)), refused) << command << " " << f[1].second;
    }
  }
  // Nothing moved: the victim is whole, the delayed create still pending
  // and invisible.
  EXPECT_TRUE(Exists(victimFile));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "V1"}})), "Success");
  EXPECT_TRUE(Exists(folder + "/_U1.xml"));
  EXPECT_EQ(Listed(), std::vector<std::string>{"V1"});
  // A number that names no open delayed write (here a request's that
  // ended) is the pool's to refuse.
  const std::string free = ReplyNode(other, "UsedDB");
  EXPECT_EQ(Outcome(Call("DelayCommit", {{"UsedDB", free}, {"Mode", "Delete"}, {"UID", "V1"},
                                         {"DataFolder", ReplyNode(other, "DataFolder")}})),
            "Fail|Session is not reserved. IDX = " + free + "|ERR01001");
  EXPECT_TRUE(Exists(victimFile));
  // Its holder finishes it.
  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(delayed))), "Success");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"U1", "V1"}));
}

TEST_F(UserDelay, FinishParameterChecks) {
  kovel::Lines groups = Call("UpdateUserGroup", {{"UID", "U9"}}, {"transaction=delay"}, {}, {"g1"});
  ASSERT_EQ(ReplyResult(groups), "Success") << ErrorOf(groups);
  EXPECT_TRUE(Column(Call("ListAllGroup"), "Group").empty());
  const std::string idx = ReplyNode(groups, "UsedDB");
  struct Case {
    Fields elements;
    std::string outcome;
  };
  const Case cases[] = {
      {{{"UsedDB", idx}, {"Mode", "dbonly"}}, "Fail|invalid transaction mode|ERR01001"},
      {{{"UsedDB", idx}, {"Mode", "Create"}, {"UID", "U9"}}, "Fail|UID/DataFolder parameter not found|ERR01001"},
      {{{"UsedDB", "x"}, {"Mode", "DBOnly"}}, "Fail|invalid session index|ERR01001"},
      {{{"UsedDB", "-1"}, {"Mode", "DBOnly"}}, "Fail||ERR01001"},
      {{{"UsedDB", "99"}, {"Mode", "DBOnly"}}, "Fail|Session is not reserved. IDX = 99|ERR01001"},
      {{{"UsedDB", idx}, {"Mode", "DBOnly"}}, "Success||"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(Call("DelayCommit", c.elements)), c.outcome);
  EXPECT_EQ(Column(Call("ListAllGroup"), "Group"), std::vector<std::string>{"g1"});
}

TEST_F(UserDelay, DelayedReplaceAndDeleteAndFailedDelayedWrites) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string file = ReplyNode(created, "DataFolder") + "/U1.xml";
  sleep(1);
  kovel::Lines delayed = Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "renamed"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  EXPECT_EQ(ReplyNode(delayed, "Mode"), "Update");
  // Readers still see the committed user.
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LoginName"), "tanaka");
  EXPECT_EQ(Column(Call("SearchUser", {{"LoginName", "renamed"}}), "UID"), std::vector<std::string>{});
  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(delayed))), "Success");
  EXPECT_EQ(RecordText(file, "User/Login/LoginName"), "renamed");
  EXPECT_EQ(ReplyNode(Call("GetUser", {{"UID", "U1"}}), "LastUpdate"), ReplyNode(delayed, "LastUpdate"));

  kovel::Lines deleting = Call("DeleteUser", {{"UID", "U1"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(deleting), "Success") << ErrorOf(deleting);
  ASSERT_EQ(ReplyResult(Call("DelayRollback", Finish(deleting))), "Success");
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "U1"}})), "Success");
  deleting = Call("DeleteUser", {{"UID", "U1"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(deleting))), "Success");
  EXPECT_FALSE(Exists(file));

  // Failed delayed writes give their sessions back: more failures than the
  // pool has sessions, then as many delayed writes as it has.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Outcome(Call("CreateUser", {}, {"transaction=delay", "timestamp=bad"}, UserDoc("U2", "x"))),
              "Fail|'bad' is not a valid date and time|ERR01001");
    EXPECT_EQ(ReplyResult(Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U2", ""))), "Fail");
  }
  std::vector<kovel::Lines> open;
  for (int i = 0; i < 4; ++i) {
    std::string uid = "W" + std::to_string(i);
    open.push_back(Call("CreateUser", {}, {"transaction=delay"}, UserDoc(uid, "w" + uid)));
    ASSERT_EQ(ReplyResult(open.back()), "Success") << i << ": " << ErrorOf(open.back());
  }
  for (const auto& d : open) EXPECT_EQ(ReplyResult(Call("DelayRollback", Finish(d))), "Success");
}

// A user document edited by hand while a delayed write of it is open is
// not written over by its DelayCommit: the write is rolled back, its
// pending file goes, the reply says so and names the file, and the hand
// edit stays and is served. A record made by hand where a delayed create
// would put its file is kept the same way. What a person adds beside the
// User element stays through later replaces.
TEST_F(UserDelay, AHandEditDuringADelayedWriteIsNeverWrittenOver) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string folder = ReplyNode(created, "DataFolder");
  const std::string file = folder + "/U1.xml";
  const std::string stamp = ReplyNode(Call("GetUser", {{"UID", "U1"}}), "LastUpdate");
  const std::string journal = Journal();
  sleep(1);
  kovel::Lines delayed = Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "renamed"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);

  std::string edited = ReadFile(file);
  edited.replace(edited.find("tanaka-name"), 11, "edited-name");
  edited.insert(edited.find("</Document>"), "  <Note>by hand</Note>\n");
  castra_test::WriteFileBytes(file, edited);
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(delayed))),
            "Fail|datafile was changed on disk during the delayed write, it is rolled back and the file is kept as "
            "it is. file = " + file + "|ERR01001");
  EXPECT_TRUE(Logged("DelayCommit:*WARNING* the data file was changed on disk during the delayed write; the write is "
                     "rolled back. data file = " + file));
  EXPECT_EQ(ReadFile(file), edited);
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(DocText(got, "Document/User/Account/Name"), "edited-name");
  EXPECT_EQ(DocText(got, "Document/User/Login/LoginName"), "tanaka");
  EXPECT_EQ(ReplyNode(got, "LastUpdate"), stamp);
  EXPECT_EQ(Column(Call("SearchUser", {{"LoginName", "renamed"}}), "UID"), std::vector<std::string>{});
  // The session is back in the pool, the write's finish is over.
  EXPECT_EQ(ReplyResult(Call("DelayRollback", Finish(delayed))), "Fail");
  EXPECT_EQ(Journal(), journal);

  // A replace now is made from the file as edited: the note beside User stays.
  ASSERT_EQ(ReplyResult(Call(ReplaceRead(got, "U1", {{"Account/Tel", "1"}}))), "Success");
  EXPECT_EQ(RecordText(file, "Note"), "by hand");
  EXPECT_EQ(RecordText(file, "User/Account/Name"), "edited-name");

  // A delayed create whose data file someone makes meanwhile.
  kovel::Lines creating = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U2", "suzuki"));
  ASSERT_EQ(ReplyResult(creating), "Success") << ErrorOf(creating);
  const std::string made = ReplyNode(creating, "DataFolder") + "/U2.xml";
  castra_test::WriteFileBytes(made, "made by hand");
  EXPECT_EQ(ReplyResult(Call("DelayCommit", Finish(creating))), "Fail");
  EXPECT_EQ(ReadFile(made), "made by hand");
  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "U2"}})), "Fail|detafolder query error, recordUID = U2|ERR01001");
}

// A delayed write keeps its record's row locked until it is finished. A
// write of the same record beside it tries again for a moment and is then
// refused in the service's words -- so is a login of that user, at its
// document step -- and nothing waits for good. Readers see the committed
// document meanwhile; once finished, the delayed change is what is stored
// and the record takes writes again.
TEST_F(UserDelay, AWriteBesideADelayedOneIsRefusedInTheServicesWords) {
  Create(UserDoc("U1", "tanaka"));
  Create(UserDoc("U2", "sato"));
  const std::string busy = "Fail|record is being changed by another transaction, recordUID = U1|ERR01001";
  kovel::Lines delayed =
      Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "tanaka", {{"Account/Tel", "delayed"}}));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  kovel::Lines groups = Call("UpdateUserGroup", {{"UID", "U1"}}, {"transaction=delay"}, {}, {"held"});
  ASSERT_EQ(ReplyResult(groups), "Success") << ErrorOf(groups);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka", {{"Account/Tel", "beside"}}))),
            busy);
  EXPECT_EQ(Outcome(Call("DeleteUser", {{"UID", "U1"}})), busy);
  EXPECT_EQ(Outcome(Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"beside"})), busy);
  EXPECT_EQ(Outcome(Call("LoginUser", {{"LoginName", "tanaka"}, {"Password", ""}})), "Fail|ReplaceUser failed|ERR02009");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The login read the document again at each try; it said once that the
  // user has no password.
  ASSERT_TRUE(Logged("LoginUser:*EXCEPTION* ReplaceUser failed, user = tanaka"));
  const auto lines = server_->Log().Messages("USER");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "LoginUser:*WARNING* the user has no password; any password is accepted, user = tanaka"),
            1);
  // Other users and the readers go on.
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U2"}}, {}, UserDoc("U2", "sato"))), "Success||");
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel"), "");

  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(delayed))), "Success");
  ASSERT_EQ(ReplyResult(Call("DelayRollback", Finish(groups))), "Success");
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel"), "delayed");
  EXPECT_EQ(Outcome(Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"after"})), "Success||");
  EXPECT_EQ(Column(Call("ListGroupFromUser", {{"UID", "U1"}}), "Group"), std::vector<std::string>{"after"});
  ASSERT_EQ(Outcome(Call("LoginUser", {{"LoginName", "tanaka"}, {"Password", ""}})).substr(0, 8), "Success|");
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel"), "delayed");

  // A login name a delayed create holds is that create's until it ends.
  kovel::Lines naming = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U3", "held"));
  ASSERT_EQ(ReplyResult(naming), "Success") << ErrorOf(naming);
  EXPECT_EQ(Outcome(Call("CreateUser", {}, {}, UserDoc("U4", "held"))),
            "Fail|record is being changed by another transaction, LoginName = held|ERR01001");
  ASSERT_EQ(ReplyResult(Call("DelayRollback", Finish(naming))), "Success");
  Create(UserDoc("U4", "held"));
  for (const std::string& line : server_->Log().Messages("USER")) EXPECT_FALSE(DatabaseWords(line)) << line;
  EXPECT_TRUE(Logged("UpdateDocument:*WARNING* refused: record is being changed by another transaction, recordUID = U1"));
}

// Sixteen ReplaceUser and sixteen LoginUser of one user at once, beside a
// delayed write of that user left open: each is answered within seconds,
// with the service's refusal (the login: its step's), or the text of a
// lock not obtained -- none waits behind the others' retries.
TEST_F(UserDelay, WritersQueuedBehindABusyRecordAreAllAnsweredWithinSeconds) {
  Create(UserDoc("U1", "tanaka"));
  kovel::Lines delayed =
      Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "tanaka", {{"Account/Tel", "delayed"}}));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);

  std::vector<std::chrono::milliseconds> took(32);
  const std::vector<kovel::Lines> replies = AtOnce(32, [&](int i) {
    const auto start = std::chrono::steady_clock::now();
    kovel::Lines r = i < 16 ? Call("ReplaceUser", {{"UID", "U1"}}, {},
                                   UserDoc("U1", "tanaka", {{"Account/Tel", "beside" + std::to_string(i)}}))
                            : Call("LoginUser", {{"LoginName", "tanaka"}, {"Password", ""}});
    took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return r;
  });
  const std::set<std::string> replaceAnswers = {
      "Fail|record is being changed by another transaction, recordUID = U1|ERR01001",
      "Fail|WaitForSingleObject() timeout|ERR01001"};
  const std::set<std::string> loginAnswers = {"Fail|ReplaceUser failed|ERR02009",
                                              "Fail|WaitForSingleObject() timeout|ERR02003"};
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ((i < 16 ? replaceAnswers : loginAnswers).count(Outcome(replies[i])), 1u) << i << ": " << Outcome(replies[i]);
    EXPECT_LT(took[i], std::chrono::seconds(10)) << i;
  }
  ASSERT_EQ(ReplyResult(Call("DelayRollback", Finish(delayed))), "Success");
  // The record takes writes and logins again.
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka"))), "Success||");
  EXPECT_EQ(ReplyResult(Call("LoginUser", {{"LoginName", "tanaka"}, {"Password", ""}})), "Success");
}

// Delayed writes that no client finishes (a user manager that died between
// its write and its commit) take USER's sessions only until the pool's
// time-out check has rolled them back, here after a few seconds.
class UserForgottenDelay : public UserDelay {
 protected:
  static constexpr int kSessions = 10;
  void SetUp() override {
    StartServer({{"Class/User/SessionPool", std::to_string(kSessions)}, {"Class/User/DelayTimeOut", "4"}});
  }
};

TEST_F(UserForgottenDelay, RolledBackWritesGiveTheirSessionsBackAndRefuseTheirLateFinish) {
  std::vector<kovel::Lines> forgotten;
  for (int i = 0; i < kSessions; ++i) {
    const std::string uid = "F" + std::to_string(i);
    forgotten.push_back(Call("CreateUser", {}, {"transaction=delay"}, UserDoc(uid, "f" + std::to_string(i))));
    ASSERT_EQ(ReplyResult(forgotten.back()), "Success") << uid << ": " << ErrorOf(forgotten.back());
    ASSERT_TRUE(Exists(ReplyNode(forgotten.back(), "DataFolder") + "/_" + uid + ".xml"));
  }
  // Every session is held: USER can serve nobody.
  EXPECT_EQ(Outcome(Call("LastUpdateDocument", {{"UID", "F0"}})),
            "Fail|WaitForSingleObject() timeout|ERR01001");

  for (int i = 0; i < kSessions; ++i) {
    ASSERT_TRUE(server_->Log().WaitForLine("IBPSessionPool",
                                           "TimeOutChecker: session released. ID = " + std::to_string(i) +
                                               ", IDX = " + ReplyNode(forgotten[i], "UsedDB"),
                                           1, std::chrono::seconds(20)))
        << i;
  }
  // USER answers again, for reads and writes.
  Create(UserDoc("N1", "n1"));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "N1"}})), "Success");

  // A late finish is refused by its own text, each time it comes.
  const std::string late = "Fail|Delayed transaction was rolled back after its time-out. IDX = ";
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(forgotten[3]))),
            late + ReplyNode(forgotten[3], "UsedDB") + "|ERR01001");
  EXPECT_EQ(Outcome(Call("DelayRollback", Finish(forgotten[4]))),
            late + ReplyNode(forgotten[4], "UsedDB") + "|ERR01001");
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(forgotten[3]))),
            late + ReplyNode(forgotten[3], "UsedDB") + "|ERR01001");
  EXPECT_EQ(Outcome(Call("DelayRollback", Finish(forgotten[3]))),
            late + ReplyNode(forgotten[3], "UsedDB") + "|ERR01001");

  // Nothing of the forgotten writes is stored: no row, no file, and their
  // UIDs and login names are free.
  for (int i = 0; i < kSessions; ++i) {
    const std::string uid = "F" + std::to_string(i);
    const std::string folder = ReplyNode(forgotten[i], "DataFolder");
    EXPECT_TRUE(Logged("TimeOutChecker: PendingFile will be deleted. pending file = " + folder + "/_" + uid + ".xml"));
    EXPECT_EQ(Outcome(Call("GetUser", {{"UID", uid}})),
              "Fail|detafolder query error, recordUID = " + uid + "|ERR01001");
    EXPECT_FALSE(Exists(folder + "/" + uid + ".xml")) << uid;
    EXPECT_FALSE(Exists(folder + "/_" + uid + ".xml")) << uid;
  }
  EXPECT_EQ(Listed(), std::vector<std::string>{"N1"});
  Create(UserDoc("F0", "f0"));

  // A delayed write takes a session at once, and no late finish meets it:
  // each is still refused as late.
  kovel::Lines delayed = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("D1", "d1"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(Outcome(Call("DelayCommit", Finish(forgotten[i]))),
              late + ReplyNode(forgotten[i], "UsedDB") + "|ERR01001")
        << i;
  }
  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(delayed))), "Success");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"D1", "F0", "N1"}));
}

// A forgotten delayed write of a user whose turn is busy all the while:
// sixteen writers of the user's groups keep meeting a second delayed write
// (of the groups). The time-out's clean-up of the first write's pending
// file does not wait for that turn on the server's main loop, so the
// second write is rolled back on time, and the clean-up is done as soon as
// it gets the turn -- never given up. Each writer beside is answered
// within seconds.
TEST_F(UserForgottenDelay, TheTimeOutsCleanUpWaitsOffTheMainLoopAndIsNeverGivenUp) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string pending = ReplyNode(created, "DataFolder") + "/_U1.xml";
  kovel::Lines first =
      Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "tanaka", {{"Account/Tel", "forgotten"}}));
  ASSERT_EQ(ReplyResult(first), "Success") << ErrorOf(first);
  ASSERT_TRUE(Exists(pending));
  // In a later pass of the check than the first (DelayTimeOut 4 s, a pass
  // every 2 s).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kovel::Lines second = Call("UpdateUserGroup", {{"UID", "U1"}}, {"transaction=delay"}, {}, {"held"});
  ASSERT_EQ(ReplyResult(second), "Success") << ErrorOf(second);
  const auto secondAt = std::chrono::steady_clock::now();

  BusyClients writers(16, [&](int t) -> std::string {
    const auto start = std::chrono::steady_clock::now();
    kovel::Lines r = Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"w" + std::to_string(t)});
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return "slow: " + Outcome(r);
    const std::string outcome = Outcome(r);
    if (ReplyResult(r) == "Success" ||
        outcome == "Fail|record is being changed by another transaction, recordUID = U1|ERR01001" ||
        outcome == "Fail|WaitForSingleObject() timeout|ERR01001") {
      return "";
    }
    return outcome;
  });
  const std::string released = "TimeOutChecker: session released. ID = ";
  // The first write (on the first session) is rolled back and its pending
  // file goes while the writers go on.
  EXPECT_TRUE(server_->Log().WaitForLine("IBPSessionPool", released + "0, IDX = " + ReplyNode(first, "UsedDB"), 1,
                                         std::chrono::seconds(20)));
  EXPECT_TRUE(server_->Log().WaitFor("TimeOutChecker: PendingFile will be deleted. pending file = " + pending,
                                     std::chrono::seconds(20)));
  // The second (on the second session) is rolled back on time: 4 s and one
  // pass after it was made, with room for a slow machine, but no main loop
  // held up.
  const bool secondReleased = server_->Log().WaitForLine(
      "IBPSessionPool", released + "1, IDX = " + ReplyNode(second, "UsedDB"), 1, std::chrono::seconds(25));
  EXPECT_TRUE(secondReleased);
  EXPECT_LT(std::chrono::steady_clock::now() - secondAt, std::chrono::seconds(12));
  EXPECT_EQ(writers.Stop(), std::vector<std::string>{});

  EXPECT_FALSE(Exists(pending));
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel"), "");
  const std::string late = "Fail|Delayed transaction was rolled back after its time-out. IDX = ";
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(first))), late + ReplyNode(first, "UsedDB") + "|ERR01001");
  EXPECT_EQ(Outcome(Call("DelayCommit", Finish(second))), late + ReplyNode(second, "UsedDB") + "|ERR01001");
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka"))), "Success||");
}

// GetUser replies come from the reply cache while the user does not
// change: the cached reply is handed back as it was stored, its message
// id included. A change of the user drops it.
TEST_F(UserDelay, GetUserIsServedFromTheCacheUntilTheUserChanges) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string file = ReplyNode(created, "DataFolder") + "/U1.xml";
  auto msgId = [](const kovel::Lines& r) { return DocText(r, "Header/MsgID"); };
  kovel::Lines first = Call("GetUser", {{"UID", "U1"}});
  ASSERT_EQ(ReplyResult(first), "Success");
  kovel::Lines second = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(msgId(second), msgId(first));
  EXPECT_EQ(second, first);

  sleep(1);
  ASSERT_EQ(ReplyResult(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka2"))), "Success");
  kovel::Lines third = Call("GetUser", {{"UID", "U1"}});
  EXPECT_NE(msgId(third), msgId(first));
  EXPECT_EQ(DocText(third, "Document/User/Login/LoginName"), "tanaka2");

  // A delayed replace: a read in between caches the committed document,
  // and the DelayCommit drops it.
  sleep(1);
  kovel::Lines delayed = Call("ReplaceUser", {{"UID", "U1"}}, {"transaction=delay"}, UserDoc("U1", "tanaka3"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LoginName"), "tanaka2");
  ASSERT_EQ(ReplyResult(Call("DelayCommit", Finish(delayed))), "Success");
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LoginName"), "tanaka3");

  // A failed read is never kept.
  kovel::Lines cached = Call("GetUser", {{"UID", "U2"}});
  EXPECT_EQ(ReplyResult(cached), "Fail");
  Create(UserDoc("U2", "sato"));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "U2"}})), "Success");
}

}  // namespace
