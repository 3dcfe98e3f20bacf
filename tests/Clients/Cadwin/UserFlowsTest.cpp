// The user manager's flows without its windows, against the real server
// (USER and COUNTER on Firebird, BASIC): what each stores, where a refusal
// of the server ends it and what it leaves locked, and Cancel of the step
// in flight against a server that accepts and never answers (SIGSTOP), or
// behind a relay that holds the server's reply (the request was carried
// out): the lock goes in the same wait, and the outcome says what may
// have changed and whether the lock may stay.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Clients/Cadwin/UserFlows.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/LostReply.h"
#include "support/NoNewThreads.h"
#include "support/FirebirdScratch.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

using cadwin::TFlowOutcome;
using cadwin::TUserFlows;
using castra::ui::TRequestRunner;
using castra_test::CastraServer;
using user_test::Fields;

namespace {

const char* const kOperator = "USER-FLOW-OPERATOR";
// A stamp no record holds (stamps have whole seconds: one read just before
// a change may still match it).
const char* const kOldStamp = "2000/01/01 00:00:00";

// A new user's Document as the editor builds it: the typed user ID and an
// empty EncryptedPassword.
castra::client::TUserRecord NewRecord(const std::string& UID, const std::string& Login) {
  castra::client::TUserRecord r{std::make_shared<pugi::xml_document>()};
  pugi::xml_node user = r.Doc->append_child("Document").append_child("User");
  pugi::xml_node account = user.append_child("Account");
  account.append_child("UID").text().set(UID.c_str());
  account.append_child("UserID").text().set("typed");
  account.append_child("Name").text().set(Login.c_str());
  user.append_child("Permission").append_child("AllowLogin").text().set("Yes");
  pugi::xml_node login = user.append_child("Login");
  login.append_child("LoginName").text().set(Login.c_str());
  login.append_child("EncryptedPassword");
  user.append_child("History").append_child("List");
  return r;
}

}  // namespace

class UserFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firebird_ = new castra_test::FirebirdScratch();
    CastraServer::Options o;
    user_test::AddUserAndCounter(o, *firebird_);
    server_ = new CastraServer(o);
    server_->Start();
    for (const char* m : {"USER", "COUNTER"}) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete firebird_;
    firebird_ = nullptr;
  }
  void SetUp() override { flows_.SetServer({server_->Host(), server_->Port()}, kOperator); }
  void TearDown() override { server_->Thaw(); }

  static void StoreUser(const std::string& UID, const std::vector<std::string>& Groups = {}) {
    const kovel::Lines r = server_->Call(
        user_test::Request("CreateUser", {{"LogText", "seed"}}, {}, user_test::UserDoc(UID, "login-" + UID)));
    ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::Outcome(r);
    if (Groups.empty()) return;
    kovel::Lines req = user_test::Request("UpdateUserGroup", {{"UID", UID}});
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node records = d.document_element().append_child("List").append_child("Records");
    for (const std::string& g : Groups) records.append_child("Group").text().set(g.c_str());
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(kovel::SaveLines(d))), "Success");
  }
  // The stored row's field ("<no user>" when there is none).
  static std::string FieldOf(const std::string& UID, const std::string& Name) {
    for (const Fields& row : user_test::Rows(server_->Call("USER", "SearchUser", {{"UID", UID}}))) {
      return user_test::Field(row, Name);
    }
    return "<no user>";
  }
  static std::string LockOf(const std::string& UID) { return FieldOf(UID, "LockInfo"); }
  static std::string StampOf(const std::string& UID) { return FieldOf(UID, "LastUpdate"); }
  static void LockAs(const std::string& Owner, const std::string& UID) {
    ASSERT_EQ(castra_test::ReplyResult(server_->Call("USER", "LockUser", {{"UID", UID}, {"LockInfo", Owner}})),
              "Success");
  }
  static std::vector<std::string> StoredGroups(const std::string& UID) {
    std::vector<std::string> out;
    for (const Fields& row :
         user_test::Rows(server_->Call("USER", "ListGroupFromUser", {{"UID", UID}}, {"maxlist=1000"}))) {
      out.push_back(row.at(0).second);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Stored(const std::string& UID, const char* Path) {
    const kovel::Lines r = server_->Call("USER", "GetUser", {{"UID", UID}});
    pugi::xml_document d;
    kovel::LoadLines(d, r);
    return kovel::FindPath(d, std::string("Document/User/") + Path).text().get();
  }

  static castra_test::FirebirdScratch* firebird_;
  static CastraServer* server_;
  TRequestRunner runner_{nullptr};
  TUserFlows flows_;
};

castra_test::FirebirdScratch* UserFlows::firebird_ = nullptr;
CastraServer* UserFlows::server_ = nullptr;

TEST_F(UserFlows, EachFlowStoresWhatItWasGivenAndLeavesNoLock) {
  // Add: the user ID from the server's counter, the password encoded, the groups.
  StoreUser("USER-F-SEED", {"Seed"});
  cadwin::TNewUser added;
  added.AutoUserID = true;
  added.SetPassword = true;
  added.Password = "pw&<1>";
  added.Record = NewRecord("USER-F-ADD", "flow-add");
  added.Groups = {"Seed", "New & <one>"};
  const auto add = flows_.AddUser(runner_, added);
  ASSERT_TRUE(add.Done()) << add.Step << add.Text;
  EXPECT_EQ(add.Value, "USER-F-ADD");
  EXPECT_TRUE(add.LogLines.empty());
  EXPECT_EQ(Stored("USER-F-ADD", "Account/UserID"), "00001");
  EXPECT_FALSE(Stored("USER-F-ADD", "Login/EncryptedPassword").empty());
  EXPECT_EQ(StoredGroups("USER-F-ADD"), (std::vector<std::string>{"New & <one>", "Seed"}));

  // Modify: opened with the lock, the record and every list; saved with a
  // new password, the comment (stored escaped) and a new group set; the
  // lock goes.
  const std::string oldPassword = Stored("USER-F-ADD", "Login/EncryptedPassword");
  auto opened = flows_.OpenUser(runner_, "USER-F-ADD", StampOf("USER-F-ADD"));
  ASSERT_TRUE(opened.Done()) << opened.Step << opened.Text;
  EXPECT_EQ(LockOf("USER-F-ADD"), kOperator);
  EXPECT_TRUE(opened.Value.Masters.Notices.empty());
  EXPECT_TRUE(opened.Value.Masters.Groups.contains("Seed"));
  EXPECT_EQ(opened.Value.Groups.size(), 2);
  pugi::xml_node user = opened.Value.Record.User();
  ASSERT_TRUE(user);
  user.child("Account").child("Name").text().set("renamed & co");
  cadwin::TUserChange change;
  change.UID = "USER-F-ADD";
  change.LastUpdate = StampOf("USER-F-ADD");
  change.LogText = "why & how";  // as typed: the request escapes it
  change.Record = opened.Value.Record;
  change.SetPassword = true;
  change.Password = "other";
  change.Groups = {"Seed"};
  const TFlowOutcome saved = flows_.SaveUser(runner_, change);
  ASSERT_TRUE(saved.Done()) << saved.Step << saved.Text;
  EXPECT_EQ(LockOf("USER-F-ADD"), "");
  EXPECT_EQ(Stored("USER-F-ADD", "Account/Name"), "renamed & co");
  {
    pugi::xml_document d;
    kovel::LoadLines(d, server_->Call("USER", "GetUser", {{"UID", "USER-F-ADD"}}));
    const pugi::xml_node history = kovel::FindPath(d, "Document/User/History/List");
    EXPECT_EQ(std::string(history.last_child().child("Log").text().get()), "why @#38; how");
  }
  EXPECT_NE(Stored("USER-F-ADD", "Login/EncryptedPassword"), oldPassword);
  EXPECT_EQ(StoredGroups("USER-F-ADD"), std::vector<std::string>{"Seed"});

  // Delete: the lock before the question, then the removal; and both at once.
  StoreUser("USER-F-DEL1");
  StoreUser("USER-F-DEL2");
  ASSERT_TRUE(flows_.LockForRemoval(runner_, "USER-F-DEL1", StampOf("USER-F-DEL1")).Done());
  EXPECT_EQ(LockOf("USER-F-DEL1"), kOperator);
  EXPECT_TRUE(flows_.RemoveUser(runner_, "USER-F-DEL1", StampOf("USER-F-DEL1")).Done());
  EXPECT_TRUE(flows_.LockAndRemove(runner_, "USER-F-DEL2", StampOf("USER-F-DEL2")).Done());
  EXPECT_EQ(LockOf("USER-F-DEL1"), "<no user>");
  EXPECT_EQ(LockOf("USER-F-DEL2"), "<no user>");

  // Force-unlock: another operator's lock.
  LockAs("other", "USER-F-SEED");
  EXPECT_TRUE(flows_.ForceUnlock(runner_, "USER-F-SEED").Done());
  EXPECT_EQ(LockOf("USER-F-SEED"), "");
}

TEST_F(UserFlows, AReleaseWithoutAThreadForItsBoundStillRunsAndTheSaveIsDone) {
  // The machine makes the wait's thread, then no more: the release after
  // the stored change has no timer of its own and is bounded by its
  // request's own time-outs. The save is told as done, never as failed,
  // and the lock goes.
  StoreUser("USER-F-BOUND");
  auto opened = flows_.OpenUser(runner_, "USER-F-BOUND", StampOf("USER-F-BOUND"));
  ASSERT_TRUE(opened.Done()) << opened.Step << opened.Text;
  ASSERT_EQ(LockOf("USER-F-BOUND"), kOperator);
  opened.Value.Record.User().child("Account").child("Name").text().set("bounded");
  cadwin::TUserChange change;
  change.UID = "USER-F-BOUND";
  change.LastUpdate = StampOf("USER-F-BOUND");
  change.Record = opened.Value.Record;
  std::optional<castra_test::NoNewThreads> none;
  TRequestRunner::SetWorkerStart([&](std::function<void()> Body) {
    std::thread worker(std::move(Body));
    none.emplace();
    return worker;
  });
  const TFlowOutcome saved = flows_.SaveUser(runner_, change);
  none.reset();
  TRequestRunner::SetWorkerStart({});
  EXPECT_TRUE(saved.Done()) << saved.Step << " " << saved.Text;
  EXPECT_EQ(Stored("USER-F-BOUND", "Account/Name"), "bounded");
  EXPECT_EQ(LockOf("USER-F-BOUND"), "");
}

TEST_F(UserFlows, ARefusalEndsTheFlowAtItsStepAndTheLockTakenIsReleased) {
  StoreUser("USER-F-TAKEN");
  StoreUser("USER-F-HELD");
  LockAs("other", "USER-F-HELD");
  StoreUser("USER-F-MOD", {"Keep"});
  StoreUser("USER-F-RM");
  const std::string name = Stored("USER-F-MOD", "Account/Name");

  struct TCase {
    const char* Name;
    std::function<TFlowOutcome()> Run;
    const char* Step;
    const char* Text;
    const char* ErrorLine;  // the step's own log line, "" for none
    const char* UID;        // whose lock is looked at afterwards
    const char* Lock;
    bool Conflict = false;  // refused for another session's change
  };
  const TCase cases[] = {
      // The counter and the encoder answered; the record's UID is taken.
      {"add, UID taken",
       [&] {
         cadwin::TNewUser u;
         u.AutoUserID = true;
         u.SetPassword = true;
         u.Password = "pw";
         u.Record = NewRecord("USER-F-TAKEN", "flow-dup");
         return static_cast<TFlowOutcome>(flows_.AddUser(runner_, u));
       },
       "CreateUser", " (Cadwin-ADDUSER-003)", "ADDUSER:*ERROR* CreateUser failed.Command failed, ", "USER-F-TAKEN",
       ""},
      {"open, held by another",
       [&] { return static_cast<TFlowOutcome>(flows_.OpenUser(runner_, "USER-F-HELD", StampOf("USER-F-HELD"))); },
       "LockUser", " (Cadwin-MODUSER-001)", "", "USER-F-HELD", "other"},
      {"open, changed since it was listed",
       [&] { return static_cast<TFlowOutcome>(flows_.OpenUser(runner_, "USER-F-MOD", kOldStamp)); }, "LockUser",
       " (Cadwin-MODUSER-001)", "", "USER-F-MOD", ""},
      // Locked and read with the row's stamp; stored with an old one.
      {"save, changed meanwhile",
       [&] {
         auto opened = flows_.OpenUser(runner_, "USER-F-MOD", StampOf("USER-F-MOD"));
         EXPECT_TRUE(opened.Done()) << opened.Text;
         EXPECT_EQ(LockOf("USER-F-MOD"), kOperator);
         opened.Value.Record.User().child("Account").child("Name").text().set("never stored");
         cadwin::TUserChange c;
         c.UID = "USER-F-MOD";
         c.LastUpdate = kOldStamp;
         c.Record = opened.Value.Record;
         c.Groups = {};
         return flows_.SaveUser(runner_, c);
       },
       "ReplaceUser", " (Cadwin-MODUSER-004)", "MODUSER:*ERROR* ReplaceUser failed.Command failed, ", "USER-F-MOD",
       "", true},
      // Locked and read; meanwhile another session of the operator let it
      // go and another operator took it.
      {"save, lock taken meanwhile",
       [&] {
         auto opened = flows_.OpenUser(runner_, "USER-F-MOD", StampOf("USER-F-MOD"));
         EXPECT_TRUE(opened.Done()) << opened.Text;
         EXPECT_TRUE(flows_.ReleaseUser(runner_, "USER-F-MOD", "MODUSER", "006").Done());
         LockAs("other", "USER-F-MOD");
         cadwin::TUserChange c;
         c.UID = "USER-F-MOD";
         c.LastUpdate = StampOf("USER-F-MOD");
         c.Record = opened.Value.Record;
         return flows_.SaveUser(runner_, c);
       },
       // The lock's release is refused too (it is another's): the save's
       // refusal is what failed.
       "ReplaceUser", " (Cadwin-MODUSER-004)", "MODUSER:*ERROR* ReplaceUser failed.Command failed, ", "USER-F-MOD",
       "other", true},
      {"remove, changed meanwhile",
       [&] {
         EXPECT_TRUE(flows_.LockForRemoval(runner_, "USER-F-RM", StampOf("USER-F-RM")).Done());
         return flows_.RemoveUser(runner_, "USER-F-RM", kOldStamp);
       },
       "DeleteUser", " (Cadwin-REMUSER-002)", "REMUSER:*ERROR* DeleteUser failed.Command failed, ", "USER-F-RM", ""},
      {"remove, held by another", [&] { return flows_.LockAndRemove(runner_, "USER-F-HELD", StampOf("USER-F-HELD")); },
       "LockUser", " (Cadwin-REMUSER-001)", "", "USER-F-HELD", "other"},
      {"force-unlock, no such user", [&] { return flows_.ForceUnlock(runner_, "USER-F-NONE"); }, "UnlockUser",
       " (Cadwin-UNLOCKUSER-001)", "", "USER-F-NONE", "<no user>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFlowOutcome o = c.Run();
    ASSERT_TRUE(o.Failed());
    EXPECT_EQ(o.Step, c.Step);
    EXPECT_EQ(o.Text, c.Text);
    EXPECT_EQ(o.Left, "");
    EXPECT_EQ(cadwin::IsConflict(o), c.Conflict);
    ASSERT_FALSE(o.LogLines.empty());
    if (*c.ErrorLine != '\0') EXPECT_EQ(o.LogLines.front().rfind(c.ErrorLine, 0), 0u) << o.LogLines.front();
    const std::string place = std::string(c.Text).substr(9, std::string(c.Text).find('-', 9) - 9);
    EXPECT_EQ(o.LogLines.back(), place + ":*EXCEPTION* " + c.Text);
    EXPECT_EQ(LockOf(c.UID), c.Lock);
  }
  // Nothing of the refused changes was stored.
  EXPECT_EQ(Stored("USER-F-MOD", "Account/Name"), name);
  EXPECT_EQ(StoredGroups("USER-F-MOD"), std::vector<std::string>{"Keep"});
  EXPECT_NE(LockOf("USER-F-RM"), "<no user>");
  ASSERT_TRUE(flows_.ForceUnlock(runner_, "USER-F-MOD").Done());
}

TEST_F(UserFlows, CancelStopsTheStepInFlightAndSaysWhetherTheLockIsStillHeld) {
  StoreUser("USER-F-C1");
  StoreUser("USER-F-C2");
  StoreUser("USER-F-C3");
  const std::string stamp = StampOf("USER-F-C1");
  // The release after a Cancel meets the stopped server too: it ends at
  // its bound and the outcome says the lock may stay.
  flows_.ReleaseBound = std::chrono::milliseconds(300);
  // Run sends nothing but the flow's requests: the server is stopped then.
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;  // against the live server
    std::function<TFlowOutcome()> Run;
    const char* Step;
    QString Shows;
    bool LockHeld;
    const char* UID;  // whose lock is looked at afterwards
    const char* Lock;
  };
  cadwin::TFlowResult<cadwin::TOpenedUser> opened;
  const TCase cases[] = {
      {"add", [] {},
       [&] {
         cadwin::TNewUser u;
         u.AutoUserID = true;
         u.Record = NewRecord("USER-F-CADD", "flow-cadd");
         return static_cast<TFlowOutcome>(flows_.AddUser(runner_, u));
       },
       "GetCounterValue", QStringLiteral("ユーザーIDを取得しています..."), false, "USER-F-CADD", "<no user>"},
      {"open", [] {},
       [&] { return static_cast<TFlowOutcome>(flows_.OpenUser(runner_, "USER-F-C1", stamp)); },
       "LockUser", QStringLiteral("ユーザーをロックしています..."), false, "USER-F-C1", ""},
      {"save",
       [&] {
         opened = flows_.OpenUser(runner_, "USER-F-C2", StampOf("USER-F-C2"));
         ASSERT_TRUE(opened.Done());
       },
       [&] {
         cadwin::TUserChange c;
         c.UID = "USER-F-C2";
         c.Record = opened.Value.Record;
         return flows_.SaveUser(runner_, c);
       },
       "ReplaceUser", QStringLiteral("ユーザー情報を保存しています..."), true, "USER-F-C2", kOperator},
      {"remove",
       [&] { ASSERT_TRUE(flows_.LockForRemoval(runner_, "USER-F-C3", StampOf("USER-F-C3")).Done()); },
       [&] { return flows_.RemoveUser(runner_, "USER-F-C3", ""); }, "DeleteUser",
       QStringLiteral("ユーザーを削除しています..."), true, "USER-F-C3", kOperator},
      {"force-unlock", [] {}, [&] { return flows_.ForceUnlock(runner_, "USER-F-C1"); }, "UnlockUser",
       QStringLiteral("ロックを強制解除しています..."), false, "USER-F-C1", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    server_->Freeze();
    castra_test::BusyCancel cancel({}, {}, c.Shows);
    const TFlowOutcome o = c.Run();
    const qint64 afterCancel = cancel.SincePress();
    server_->Thaw();
    ASSERT_TRUE(cancel.Pressed()) << "no busy box with Cancel";
    // The wait ends at once, or once the release's bound has passed: well
    // inside the client's minute of waiting for an answer.
    EXPECT_LT(afterCancel, 10000) << "Cancel ends the wait";
    EXPECT_EQ(cancel.Step(), c.Shows);
    EXPECT_TRUE(o.Cancelled());
    EXPECT_EQ(o.Step, c.Step);
    EXPECT_EQ(o.Left, c.LockHeld ? cadwin::LockLeftText : "");
    EXPECT_FALSE(o.MayHaveChanged()) << "nothing reached the stopped server";
    EXPECT_TRUE(o.LogLines.empty());
    EXPECT_EQ(LockOf(c.UID), c.Lock);
  }
  // What the box then tells: a force unlock ends the lock left.
  for (const char* uid : {"USER-F-C2", "USER-F-C3"}) {
    SCOPED_TRACE(uid);
    EXPECT_TRUE(flows_.ForceUnlock(runner_, uid).Done());
    EXPECT_EQ(LockOf(uid), "");
  }
}

TEST_F(UserFlows, ACancelAfterTheServerDidTheWriteSaysSoAndStillReleasesTheLock) {
  StoreUser("USER-F-H1");
  StoreUser("USER-F-H2");
  StoreUser("USER-F-H3");
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  TUserFlows held;
  held.SetServer({"127.0.0.1", relay.Port()}, kOperator);
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;  // the replies still pass
    std::function<TFlowOutcome()> Run;
    const char* Step;
    std::function<void()> Check;  // what the server holds now
  };
  cadwin::TFlowResult<cadwin::TOpenedUser> opened;
  const TCase cases[] = {
      {"add", [] {},
       [&] {
         cadwin::TNewUser u;
         u.Record = NewRecord("USER-F-HADD", "flow-hadd");
         return static_cast<TFlowOutcome>(held.AddUser(runner_, u));
       },
       "CreateUser", [&] { EXPECT_EQ(LockOf("USER-F-HADD"), ""); }},
      {"save",
       [&] {
         opened = held.OpenUser(runner_, "USER-F-H1", StampOf("USER-F-H1"));
         ASSERT_TRUE(opened.Done()) << opened.Text;
         opened.Value.Record.User().child("Account").child("Name").text().set("stored while held");
       },
       [&] {
         cadwin::TUserChange c;
         c.UID = "USER-F-H1";
         c.LastUpdate = StampOf("USER-F-H1");
         c.Record = opened.Value.Record;
         return held.SaveUser(runner_, c);
       },
       "ReplaceUser",
       [&] {
         EXPECT_EQ(Stored("USER-F-H1", "Account/Name"), "stored while held");
         EXPECT_EQ(LockOf("USER-F-H1"), "") << "released after the Cancel, in the same wait";
       }},
      {"remove",
       [&] { ASSERT_TRUE(held.LockForRemoval(runner_, "USER-F-H2", StampOf("USER-F-H2")).Done()); },
       [&] { return held.RemoveUser(runner_, "USER-F-H2", StampOf("USER-F-H2")); }, "DeleteUser",
       [&] { EXPECT_EQ(LockOf("USER-F-H2"), "<no user>"); }},
      {"force-unlock", [&] { LockAs("other", "USER-F-H3"); },
       [&] { return held.ForceUnlock(runner_, "USER-F-H3"); }, "UnlockUser",
       [&] { EXPECT_EQ(LockOf("USER-F-H3"), ""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    relay.HoldReplies(true);
    castra_test::BusyCancel cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    const TFlowOutcome o = c.Run();
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_TRUE(o.Cancelled());
    EXPECT_EQ(o.Step, c.Step);
    EXPECT_TRUE(o.MayHaveChanged()) << "the write reached the server";
    EXPECT_EQ(o.Left, "");
    EXPECT_TRUE(o.LogLines.empty());
    c.Check();
  }
}

TEST_F(UserFlows, AWriteWithoutAReplyMayHaveRunAndTheLockItMayLeaveIsSaid) {
  StoreUser("USER-F-N1");
  StoreUser("USER-F-N2");
  LockAs("other", "USER-F-N2");
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  TUserFlows held;
  held.SetServer({"127.0.0.1", relay.Port()}, kOperator);
  held.ReleaseBound = std::chrono::milliseconds(300);
  struct TCase {
    const char* Name;
    std::function<TFlowOutcome()> Run;
    bool ServerStops;  // once it has answered; else the link breaks
    const char* Step;
    const char* Left;
    std::function<void()> Check;
  };
  cadwin::TFlowResult<cadwin::TOpenedUser> opened;
  const TCase cases[] = {
      // The server stops once it stored the record: the release that
      // follows meets it stopped, and the lock may stay.
      {"save, the server stopped",
       [&] {
         opened = held.OpenUser(runner_, "USER-F-N1", StampOf("USER-F-N1"));
         EXPECT_TRUE(opened.Done()) << opened.Text;
         opened.Value.Record.User().child("Account").child("Name").text().set("stored, no reply");
         cadwin::TUserChange c;
         c.UID = "USER-F-N1";
         c.LastUpdate = StampOf("USER-F-N1");
         c.Record = opened.Value.Record;
         relay.HoldReplies(true);
         return held.SaveUser(runner_, c);
       },
       true, "ReplaceUser", cadwin::LockLeftText,
       [&] {
         EXPECT_EQ(Stored("USER-F-N1", "Account/Name"), "stored, no reply");
         EXPECT_EQ(LockOf("USER-F-N1"), kOperator) << "what the outcome says may stay";
       }},
      {"force-unlock, the link broke",
       [&] {
         relay.HoldReplies(true);
         return held.ForceUnlock(runner_, "USER-F-N2");
       },
       false, "UnlockUser", "", [&] { EXPECT_EQ(LockOf("USER-F-N2"), ""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::LostReply lost(relay, *server_, c.ServerStops);
    const TFlowOutcome o = c.Run();
    lost.Answer();
    ASSERT_TRUE(lost.Lost());
    // Never a failure: it may have run, and the log says so.
    EXPECT_TRUE(o.Unanswered());
    EXPECT_EQ(o.Step, c.Step);
    EXPECT_EQ(o.Left, c.Left);
    EXPECT_FALSE(o.Error.empty());
    ASSERT_EQ(o.LogLines.size(), 1u);
    EXPECT_EQ(o.LogLines[0].find("*EXCEPTION*"), std::string::npos) << o.LogLines[0];
    EXPECT_NE(o.LogLines[0].find(std::string(c.Step) + " got no reply after it was sent"), std::string::npos)
        << o.LogLines[0];
    c.Check();
  }
  ASSERT_TRUE(flows_.ForceUnlock(runner_, "USER-F-N1").Done());
}
