// The request files of the client programs against one real server with
// USER, COUNTER, CONVERT, SESSION, SCRIPT and MASTERS online: what each request
// sends reaches the service, and its typed reply holds what the service
// answered; a failure keeps the server's words.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ConvertRequests.h"
#include "Clients/common/CounterRequests.h"
#include "Clients/common/MastersRequests.h"
#include "Clients/common/ScriptRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/UserRequests.h"
#include "ClientTestSupport.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/XmlLines.h"
#include "support/FirebirdScratch.h"
#include "support/HostsEquiv.h"
#include "support/SessionCalls.h"
#include "support/UserCalls.h"

using namespace castra::client;

namespace {

// Calls the typed request functions of the client programs against one real server and checks each
// reply, often also what the server holds afterwards. The server, its scratch databases and two
// Lua scripts live for the whole suite, so sessions, users and masters made by one test are still
// there for the next. Tests therefore use names and UIDs of their own, search for their rows or
// compare counts. Replies separate two failures: a server that refuses gives Ok false with
// Answered true, while a port nobody listens on gives Answered false. Some steps call the server
// directly, to prepare data or to see it as stored.
class RequestFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The waits are set for the client library as a whole and not per link, so this one call
    // covers the requests of all tests here. It comes first so that nothing runs with the longer
    // waits.
    client_test::UseShortClientWaits();
    firebird_ = new castra_test::FirebirdScratch();
    castra_test::CastraServer::Options o;
    // The scratch databases must exist before the options are filled, since the options carry
    // their file paths. The options in turn must be complete before the server is made from them.
    user_test::AddUserAndCounter(o, *firebird_);
    const std::string convert = firebird_->File("CONVERT.IB");
    ASSERT_EQ(castra_test::FirebirdScratch::DbInit(convert), 0);
    o.Settings["Class/Convert/AutoOnline"] = "True";
    o.Settings["Class/Convert/DatabaseFile"] = convert;
    server_ = new castra_test::CastraServer(o);
    server_->Start();
    // The tests send their requests without a retry of their own, so each of the six modules has
    // to be online before the first test starts. The server's error output is added to the
    // failure, as it is the quickest way to see why one did not come up.
    for (const char* m : {"USER", "COUNTER", "CONVERT", "SESSION", "SCRIPT", "MASTERS"})
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();
    // The folder below Scripts becomes part of the script's name: Scripts/kit/echo.lua is listed
    // and run as "kit/echo". The files are written while the server already runs, so it has to
    // find them without a restart.
    const std::filesystem::path scripts = std::filesystem::path(server_->ConfigFolder()) / "Scripts" / "kit";
    std::filesystem::create_directories(scripts);
    // Answers each parameter with one result whose name has "got " in front: the parameter k with
    // the value "あ" comes back as "got k" with "あ". Lua's pairs() promises no order, so the
    // results can't be compared as a list.
    castra_test::WriteFileBytes(scripts / "echo.lua",
                                "for k, v in pairs(g_params) do script_result(g_taskid, 'got ' .. k, v) end\n");
    // Has no end of its own, so its task stays active until it is killed; the test of the task
    // list relies on that.
    castra_test::WriteFileBytes(scripts / "loop.lua", "while true do\n  wait_time(200)\nend\n");
  }
  static void TearDownTestSuite() {
    // The server goes before the scratch databases, because it was started on files inside them.
    // Deleting a null pointer does nothing, so this also holds when the setup stopped before the
    // server was made.
    delete server_;
    server_ = nullptr;
    delete firebird_;
    firebird_ = nullptr;
  }

  // Reads the port from the running server, so it may be called only after SetUpTestSuite has
  // started it.
  static TServerLink Link() { return {"127.0.0.1", server_->Port()}; }
  // A port nobody listens on, kept so for the whole program.
  static TServerLink Closed() {
    // Made at the first call and kept until the program ends, so the port stays reserved between
    // calls and no other socket of the machine can turn up behind it.
    static castra_test::ClosedTcpPort nobody;
    return {"127.0.0.1", nobody.Port()};
  }

  // Pointers, so that both objects are made in SetUpTestSuite and not while the program loads, and
  // so that the order in which they go is fixed by TearDownTestSuite.
  static castra_test::FirebirdScratch* firebird_;
  static castra_test::CastraServer* server_;
};

castra_test::FirebirdScratch* RequestFiles::firebird_ = nullptr;
castra_test::CastraServer* RequestFiles::server_ = nullptr;

TEST_F(RequestFiles, SessionsAreCertifiedListedAndDeleted) {
  // The session is made by a direct call, so that the requests tested below start from a token
  // they did not make themselves. The "&" in the login name has to survive the way to the server
  // and back.
  const std::string token = session_test::NewSession(
      *server_, {{"LoginName", "kit-a&b"}, {"UserUID", "U-kit"}, {"TerminalName", "pc-kit"}});
  ASSERT_FALSE(token.empty());
  std::string error;
  EXPECT_EQ(SessionState(Link(), token, error), TSessionState::Certified);
  EXPECT_EQ(error, "");

  for (bool shortList : {true, false}) {
    const auto list = ListAllSessions(Link(), shortList);
    ASSERT_TRUE(list.Ok) << list.Error;
    // The row is searched by its token and not by its place, because sessions of other tests may
    // stand in the same list. The assertion after it must stop the test, since the end iterator
    // can't be read.
    auto row = std::find_if(list.Value.begin(), list.Value.end(),
                            [&](const TSessionRow& r) { return r.SessionToken == token; });
    ASSERT_NE(row, list.Value.end());
    if (shortList) continue;  // the tokens only
    EXPECT_EQ(row->LoginName, "kit-a&b");
    EXPECT_EQ(row->TerminalName, "pc-kit");
    EXPECT_FALSE(row->SessionStart.empty());
  }

  EXPECT_TRUE(DeleteSession(Link(), token).Ok);
  // An unknown token and an unreachable server are different states: Unknown means that the server
  // answered and does not hold the token, Failed that no answer came. CertifySession tells both
  // simply as not Ok.
  struct Case {
    const char* Name;
    TServerLink Link;
    std::string Token;
    TSessionState State;
  } cases[] = {
      {"deleted", Link(), token, TSessionState::Unknown},
      {"never made", Link(), "0123456789abcdef", TSessionState::Unknown},
      {"empty", Link(), "", TSessionState::Unknown},
      {"no server", Closed(), token, TSessionState::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SessionState(c.Link, c.Token, error), c.State);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CertifySession(c.Link, c.Token).Ok);
  }
  const auto gone = ListAllSessions(Link(), false);
  for (const TSessionRow& r : gone.Value) EXPECT_NE(r.SessionToken, token);
}

TEST_F(RequestFiles, ScriptsAreListedRunAndStopped) {
  const auto scripts = SelectAllScript(Link());
  ASSERT_TRUE(scripts.Ok) << scripts.Error;
  std::set<std::string> names(scripts.Value.begin(), scripts.Value.end());
  EXPECT_TRUE(names.count("kit/echo")) << "got " << scripts.Value.size() << " names";

  // Keys and values that need the protocol's escaping come back whole.
  const auto run = ExecuteScript(Link(), "kit/echo", {{"a&b", "x<y>\"z\""}, {"k", "あ"}});
  ASSERT_TRUE(run.Ok) << run.Error;
  // Compared as a set because the script walks its parameters in no fixed order.
  std::set<std::pair<std::string, std::string>> got(run.Value.begin(), run.Value.end());
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{"got a&b", "x<y>\"z\""}, {"got k", "あ"}}));

  // A script that does not exist is the server's refusal, hence Answered. Comparing rfind(text, 0)
  // with 0 checks that the message begins with the text; what follows it is left open.
  const auto missing = ExecuteScript(Link(), "kit/missing", {});
  EXPECT_FALSE(missing.Ok);
  EXPECT_TRUE(missing.Answered);
  EXPECT_EQ(missing.Error.rfind("Command failed, ", 0), 0u) << missing.Error;

  // The loop script does not end, so this call can succeed only by returning while the script
  // still runs. That is the difference from ExecuteScript, which brings the script's results back.
  ASSERT_TRUE(ForkExecuteScript(Link(), "kit/loop", {}).Ok);
  std::string task;
  // The task may not be in the list yet when the fork returns, so it is looked for up to 250 times
  // with 20 ms between, about 5 seconds and the time of the calls. The task's ID is learned from
  // the row whose script name contains "loop".
  for (int i = 0; i < 250 && task.empty(); ++i) {
    const auto active = JobRoster(Link(), true);
    ASSERT_TRUE(active.Ok) << active.Error;
    for (const TTaskRow& r : active.Value) {
      if (r.ScriptName.find("loop") != std::string::npos) task = r.TaskID;
    }
    if (task.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(task.empty());
  // Asked while the loop script still runs: with false the list holds the idle states beside that
  // active task, so it must have more than one row.
  const auto every = JobRoster(Link(), false);
  ASSERT_TRUE(every.Ok);
  EXPECT_GT(every.Value.size(), 1u) << "idle pool states as well";

  // An Ok here says that the request was taken, not that the task is gone, so its end is awaited
  // with the same limit of 250 rounds. Each round assumes the end and takes it back if a row still
  // has the task's ID.
  ASSERT_TRUE(KillTask(Link(), task).Ok);
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    ended = true;
    for (const TTaskRow& r : JobRoster(Link(), true).Value) ended = ended && r.TaskID != task;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
}

TEST_F(RequestFiles, TheServerTellsOfItself) {
  const auto info = GetServerInfo(Link());
  ASSERT_TRUE(info.Ok) << info.Error;
  EXPECT_FALSE(info.Value.ProgramFolder.empty());
  EXPECT_FALSE(info.Value.Version.empty());
  EXPECT_FALSE(info.Value.StartupTime.empty());
  const auto name = GetServerName(Link());
  ASSERT_TRUE(name.Ok) << name.Error;
  EXPECT_FALSE(name.Value.empty());

  std::string local;
  // The encoding must give the same text here and on the server, as passwords encoded on this side
  // are stored in user records and later checked by the server.
  ASSERT_TRUE(kovel::NVEncodeString("secret", local));
  const auto encoded = EncodeString(Link(), "secret");
  ASSERT_TRUE(encoded.Ok);
  EXPECT_EQ(encoded.Value, local);

  // A file without a version mark has an empty version; a missing one is refused.
  const std::string plain = info.Value.ProgramFolder + "/kit-plain.bin";
  // Server and test share one machine, so a file written here into the server's program folder can
  // be named to the server by the same path.
  castra_test::WriteFileBytes(plain, "no mark here");
  const auto version = FileVersion(Link(), plain);
  ASSERT_TRUE(version.Ok) << version.Error;
  EXPECT_EQ(version.Value, "");
  const auto missing = FileVersion(Link(), info.Value.ProgramFolder + "/kit-missing.bin");
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.ServerError, "TargetFile not found");

  // Without a server every one fails with the reason, and its value stays empty.
  const auto none = GetServerInfo(Closed());
  // This text comes from the client side, as there was no server to answer. The value must be left
  // empty, so that a caller can't mistake old or partial data for an answer.
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Error, "could not open socket(client)");
  EXPECT_TRUE(none.Value.ProgramFolder.empty());
}

TEST_F(RequestFiles, AUserLogsInIsLockedAndLogsOut) {
  std::string pw;
  ASSERT_TRUE(kovel::NVEncodeString("kit-pass", pw));
  // The stored password is the encoded one, while LoginUser below is given the plain text.
  ASSERT_EQ(castra_test::ReplyResult(server_->Call(user_test::Request(
                "CreateUser", {}, {}, user_test::UserDoc("UKIT", "kituser", {{"Login/EncryptedPassword", pw}})))),
            "Success");

  // The refused login comes before the first good one on purpose: PrevLoginTimeStamp must still be
  // empty afterwards, so a wrong password does not count as a login.
  EXPECT_FALSE(LoginUser(Link(), "kituser", "wrong", "Farrow").Ok);
  const auto login = LoginUser(Link(), "kituser", "kit-pass", "Farrow");
  ASSERT_TRUE(login.Ok) << login.Error;
  EXPECT_EQ(login.Value.UID, "UKIT");
  EXPECT_EQ(login.Value.LoginName, "kituser");
  EXPECT_EQ(login.Value.SessionToken.size(), 16u);
  EXPECT_FALSE(login.Value.LoginTimeStamp.empty());
  EXPECT_EQ(login.Value.PrevLoginTimeStamp, "") << "the first login";
  EXPECT_TRUE(CertifySession(Link(), login.Value.SessionToken).Ok);
  const auto again = LoginUser(Link(), "kituser", "kit-pass", "Farrow");
  ASSERT_TRUE(again.Ok) << again.Error;
  // The second login reports the stamp of the first. The check compares the two stamps with each
  // other and not with the clock, so it holds even when both logins fall into the same second.
  EXPECT_EQ(again.Value.PrevLoginTimeStamp, login.Value.LoginTimeStamp);
  EXPECT_TRUE(LogoutUser(Link(), "kituser", again.Value.SessionToken).Ok);

  // "kituse" is the beginning of an existing name and must still count as absent: the whole name
  // is compared here, unlike in SearchUsers, which matches a part. A name that is free is an
  // answer with Ok true and Value false, not a failure.
  struct Case {
    const char* Name;
    bool Exists;
  } names[] = {{"kituser", true}, {"kituse", false}, {"nobody", false}};
  for (const Case& c : names) {
    const auto exists = LoginNameExists(Link(), c.Name);
    ASSERT_TRUE(exists.Ok) << c.Name << ": " << exists.Error;
    EXPECT_EQ(exists.Value, c.Exists) << c.Name;
  }

  // One owner holds the lock; another cannot take it, nor free it without force.
  EXPECT_TRUE(LockUser(Link(), "owner-1", "UKIT", "").Ok);
  // The empty last argument is the place of the record's stamp; without one the lock is given
  // regardless of the record's age. Then owner-2 is refused, frees the lock of owner-1 by force,
  // takes it, and gives back its own without force, so UKIT ends unlocked.
  const auto taken = LockUser(Link(), "owner-2", "UKIT", "");
  EXPECT_FALSE(taken.Ok);
  EXPECT_TRUE(taken.Answered);
  EXPECT_FALSE(UnlockUser(Link(), "owner-2", "UKIT", "", false).Ok);
  EXPECT_TRUE(UnlockUser(Link(), "owner-2", "UKIT", "", true).Ok);
  EXPECT_TRUE(LockUser(Link(), "owner-2", "UKIT", "").Ok);
  EXPECT_TRUE(UnlockUser(Link(), "owner-2", "UKIT", "", false).Ok);

  EXPECT_TRUE(LogoutUser(Link(), "kituser", login.Value.SessionToken).Ok);
  EXPECT_FALSE(CertifySession(Link(), login.Value.SessionToken).Ok);
  EXPECT_FALSE(LogoutUser(Closed(), "kituser", login.Value.SessionToken).Ok);
}

TEST_F(RequestFiles, CountersAndPostCodes) {
  const auto first = NewUserID(Link());
  const auto second = NewUserID(Link());
  ASSERT_TRUE(first.Ok) << first.Error;
  ASSERT_TRUE(second.Ok) << second.Error;
  EXPECT_NE(first.Value, second.Value) << "every call takes a number";

  // Three records with the same PostCode5 "987" and the PostCode7 9870000 to 9870002. A search for
  // the short code must find three, one for 9870001 just one.
  for (int i = 0; i < 3; ++i) {
    pugi::xml_document d;
    kovel::LoadLines(d, kovel::TSubRequest("CONVERT", "UpdatePostCode").Lines());
    pugi::xml_node pc = d.document_element().append_child("Document").append_child("PostCode");
    const std::pair<const char*, std::string> fields[] = {
        {"UID", "KIT" + std::to_string(i)}, {"PostCode5", "987"}, {"PostCode7", "987000" + std::to_string(i)},
        {"LongAddressName", "北海道札幌市" + std::to_string(i)}, {"LongAddressKana", "ﾎｯｶｲﾄﾞｳ"}};
    for (const auto& [n, v] : fields) pc.append_child(n).text().set(v.c_str());
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(kovel::SaveLines(d))), "Success");
  }
  const auto found = SearchPostCode(Link(), "987", "", "", "");
  ASSERT_TRUE(found.Ok) << found.Error;
  EXPECT_FALSE(found.Value.CutOff);
  ASSERT_EQ(found.Value.Addresses.size(), 3u);
  // The codes are gathered in a set, as no order is promised. Reading the first address below is
  // still sound, because the count of three was asserted and the three records share one
  // LongAddressKana.
  std::set<std::string> codes;
  for (const TPostAddress& a : found.Value.Addresses) codes.insert(a.PostCode7);
  EXPECT_EQ(codes, (std::set<std::string>{"9870000", "9870001", "9870002"}));
  EXPECT_EQ(found.Value.Addresses[0].LongAddressKana, "ﾎｯｶｲﾄﾞｳ");
  EXPECT_TRUE(SearchPostCode(Link(), "", "9870001", "", "").Value.Addresses.size() == 1u);
}

TEST_F(RequestFiles, UserRecordsTheirGroupsAndTheListsOfUser) {
  pugi::xml_document doc;
  pugi::xml_node user = doc.append_child("Document").append_child("User");
  pugi::xml_node account = user.append_child("Account");
  const std::pair<const char*, const char*> fields[] = {{"UID", "UREC"},          {"UserID", "42"},
                                                        {"Name", "rec & <co>"},   {"Department", "R&D <1>"},
                                                        {"Section", "Night"},     {"WebProxyAppServer", "wp-1"}};
  for (const auto& [n, v] : fields) account.append_child(n).text().set(v);
  user.append_child("Login").append_child("LoginName").text().set("recuser");
  const auto created = CreateUser(Link(), "first", doc.document_element());
  ASSERT_TRUE(created.Ok) << created.Error;
  EXPECT_EQ(created.Value, "UREC");

  // The group set is replaced whole; a limit below it cuts the list and says so.
  ASSERT_TRUE(UpdateUserGroup(Link(), "UREC", {"g&1", "g2", "g<3>"}).Ok);
  const auto cut = ListUserGroups(Link(), "UREC", 2);
  ASSERT_TRUE(cut.Ok) << cut.Error;
  EXPECT_TRUE(cut.Value.CutOff);
  EXPECT_EQ(cut.Value.Names.size(), 2u);
  const auto whole = ListUserGroups(Link(), "UREC", 10);
  EXPECT_FALSE(whole.Value.CutOff);
  EXPECT_EQ(std::set<std::string>(whole.Value.Names.begin(), whole.Value.Names.end()),
            (std::set<std::string>{"g&1", "g2", "g<3>"}));
  // A shorter set must drop the groups that are missing from it, so "g&1" and "g<3>" go and "g2"
  // stays. The Groups list further down looks for that "g2".
  ASSERT_TRUE(UpdateUserGroup(Link(), "UREC", {"g2"}).Ok);
  EXPECT_EQ(ListUserGroups(Link(), "UREC", 10).Value.Names, std::vector<std::string>{"g2"});

  // Each expected entry is a value this test put on UREC. It is searched for and the lists aren't
  // compared whole, because users of other tests may add entries of their own.
  struct Master {
    TUserMaster Which;
    const char* Holds;
  } masters[] = {{TUserMaster::Departments, "R&D <1>"},
                 {TUserMaster::Sections, "Night"},
                 {TUserMaster::WebProxyAppServers, "wp-1"},
                 {TUserMaster::Groups, "g2"}};
  for (const Master& m : masters) {
    SCOPED_TRACE(m.Holds);
    const auto list = ListMaster(Link(), m.Which);
    ASSERT_TRUE(list.Ok) << list.Error;
    EXPECT_NE(std::find(list.Value.Names.begin(), list.Value.Names.end(), m.Holds), list.Value.Names.end());
  }

  // The search matches a part of the login name and gives the row's keys.
  auto rowOf = [&] {
    // The row is read anew at each use, since its stamp and lock change with the steps below. If
    // the search does not give exactly one row, an empty row is returned, so the checks on its
    // fields fail instead of reading past the end.
    const auto found = SearchUsers(Link(), {{"LoginName", "recuse"}});
    EXPECT_TRUE(found.Ok) << found.Error;
    return found.Value.Rows.size() == 1 ? found.Value.Rows[0] : TUserRow{};
  };
  ASSERT_TRUE(LockUser(Link(), "owner-r", "UREC", rowOf().LastUpdate).Ok);
  // Read after the lock was taken, so that LockInfo shows the owner and LastUpdate is the stamp
  // the replacement below has to match.
  const TUserRow row = rowOf();
  EXPECT_EQ(row.UID, "UREC");
  EXPECT_EQ(row.Name, "rec & <co>");
  EXPECT_EQ(row.LockInfo, "owner-r");
  EXPECT_FALSE(row.LastUpdate.empty());

  // The record read once, changed and written back; a stamp that is not
  // the stored one is refused (stamps have whole seconds: one read just
  // before a change may still match, so an old one stands for it).
  const std::string old = "2000/01/01 00:00:00";
  const auto read = GetUser(Link(), "UREC");
  ASSERT_TRUE(read.Ok) << read.Error;
  EXPECT_EQ(std::string(read.Value.User().child("Account").child("Department").text().get()), "R&D <1>");
  // A pugi node is a handle to the document, so this changes the record held by read although read
  // itself is const. The changed document is then sent whole.
  read.Value.User().child("Account").child("Name").text().set("renamed");
  ASSERT_TRUE(ReplaceUser(Link(), "UREC", row.LastUpdate, "why & how", "owner-r", read.Value.Document()).Ok);
  EXPECT_EQ(std::string(GetUser(Link(), "UREC").Value.User().child("Account").child("Name").text().get()), "renamed");
  // Lock owner and document are the same as in the accepted call; the stamp is the old one, so the
  // refusal can be laid to it.
  const auto stale = ReplaceUser(Link(), "UREC", old, "", "owner-r", read.Value.Document());
  EXPECT_FALSE(stale.Ok);
  EXPECT_TRUE(stale.Answered);
  EXPECT_NE(stale.ServerError.find("timestamp mismatch"), std::string::npos) << stale.ServerError;
  // Deleting needs both the stored stamp and the owner of the lock. The first call has the right
  // owner with an old stamp, the second the right stamp with another owner, the third both. It
  // also frees the login name "recuser", which the next test gives to UPWD.
  EXPECT_FALSE(DeleteUser(Link(), "UREC", old, "owner-r").Ok);
  EXPECT_FALSE(DeleteUser(Link(), "UREC", rowOf().LastUpdate, "owner-other").Ok);
  EXPECT_TRUE(DeleteUser(Link(), "UREC", rowOf().LastUpdate, "owner-r").Ok);

  // A record that is not there.
  const auto gone = GetUser(Link(), "UREC");
  EXPECT_FALSE(gone.Ok);
  EXPECT_TRUE(gone.Answered);
  EXPECT_FALSE(gone.Value.Doc);
  EXPECT_FALSE(GetUser(Closed(), "UREC").Answered);
}

TEST_F(RequestFiles, AUserRecordIsReadChangedAndWrittenBack) {
  std::string pw;
  ASSERT_TRUE(kovel::NVEncodeString("rec-pass", pw));
  ASSERT_EQ(castra_test::ReplyResult(server_->Call(user_test::Request(
                "CreateUser", {}, {},
                user_test::UserDoc("UPWD", "recuser",
                                   {{"Login/EncryptedPassword", pw}, {"Permission/AdminTask", "Yes"},
                                    {"Permission/Cadwin", "yes"}, {"Account/KanjiName", "山田 <&>"}})))),
            "Success");

  const auto user = GetUser(Link(), "UPWD");
  // The accessors read the record's document: "Yes" allows AdminTask, "yes" does not allow Cadwin,
  // and Vesper, which was not set here, is not allowed either.
  ASSERT_TRUE(user.Ok) << user.Error;
  EXPECT_EQ(user.Value.UID, "UPWD");
  EXPECT_EQ(user.Value.LoginName(), "recuser");
  EXPECT_EQ(user.Value.EncryptedPassword(), pw);
  EXPECT_TRUE(user.Value.HasLogin());
  EXPECT_FALSE(user.Value.LastUpdate.empty());
  EXPECT_TRUE(user.Value.Allows("AdminTask"));
  EXPECT_FALSE(user.Value.Allows("Cadwin")) << "only \"Yes\" allows";
  EXPECT_FALSE(user.Value.Allows("Vesper"));

  // A new password written back: the login takes it, the rest stays.
  std::string next;
  ASSERT_TRUE(kovel::NVEncodeString("rec-next", next));
  TUserRecord changed = user.Value;
  changed.SetEncryptedPassword(next);
  // This form is given no UID, stamp or lock owner apart from the record itself, so the record
  // must come from GetUser and not be put together by hand.
  ASSERT_TRUE(ReplaceUser(Link(), changed, "パスワード変更").Ok);
  EXPECT_FALSE(LoginUser(Link(), "recuser", "rec-pass", "Farrow").Ok);
  EXPECT_TRUE(LoginUser(Link(), "recuser", "rec-next", "Farrow").Ok);
  const auto again = GetUser(Link(), "UPWD");
  ASSERT_TRUE(again.Ok);
  EXPECT_EQ(again.Value.EncryptedPassword(), next);
  EXPECT_TRUE(again.Value.Allows("AdminTask"));
  // DocumentText gives the document as XML, so the stored name "山田 <&>" shows up with its three
  // markup characters written as entities.
  EXPECT_NE(again.Value.DocumentText().find("山田 &lt;&amp;&gt;"), std::string::npos) << again.Value.DocumentText();

  // Refusals keep the server's words.
  const auto missing = GetUser(Link(), "NO-SUCH");
  EXPECT_FALSE(missing.Ok);
  EXPECT_TRUE(missing.Answered);
  // With the lock held by another owner, the short form of ReplaceUser must be refused. The lock
  // is taken off by force at the end so that UPWD is not left locked for later tests.
  EXPECT_TRUE(LockUser(Link(), "someone", "UPWD", "").Ok);
  const auto locked = ReplaceUser(Link(), again.Value, "locked");
  EXPECT_FALSE(locked.Ok);
  EXPECT_TRUE(locked.Answered);
  EXPECT_FALSE(locked.ServerError.empty());
  EXPECT_TRUE(UnlockUser(Link(), "someone", "UPWD", "", true).Ok);
}

// The texts a user record keeps escaped for the protocol (the e-mail
// addresses and the history's comments) are given and read plain; the
// server stores them escaped, and a record read and written back keeps
// them byte for byte.
TEST_F(RequestFiles, AUsersEscapedTextsArePlainHereAndStoredEscaped) {
  // Each sample has to contain something the protocol escapes; the check that the escaped text
  // differs guards this, as a sample without it would pass even if nothing were escaped.
  const std::string markup[] = {"a&b@example.jp", "運用係 <ops@example.jp>", "\"q\" 'a' [1] 100% *", "tab\there"};
  // What the server holds of UID: the texts of the stored record.
  auto stored = [&](const std::string& UID) {
    // Asks the server directly, because GetUser gives these texts plain and would hide how they
    // are stored. Loading the XML already undoes the entities of XML itself, so what remains to
    // compare is the protocol's own escaping.
    pugi::xml_document doc;
    kovel::LoadLines(doc, server_->Call(user_test::Request("GetUser", {{"UID", UID}})));
    const pugi::xml_node user = doc.document_element().child("Document").child("User");
    std::vector<std::string> logs;
    for (pugi::xml_node item : user.child("History").child("List").children("Item"))
      logs.push_back(item.child("Log").text().get());
    // The texts are copied into strings since the document they point into ends with this call.
    return std::tuple(std::string(user.child("Account").child("EMail").text().get()),
                      std::string(user.child("Account").child("MailCommandReply").text().get()), logs);
  };
  for (std::size_t i = 0; i < std::size(markup); ++i) {
    const std::string& text = markup[i];
    SCOPED_TRACE(text);
    const std::string uid = "UESC" + std::to_string(i);
    pugi::xml_document doc;
    pugi::xml_node account = doc.append_child("Document").append_child("User").append_child("Account");
    account.append_child("UID").text().set(uid.c_str());
    account.append_child("EMail").text().set(text.c_str());
    account.append_child("MailCommandReply").text().set(("reply " + text).c_str());
    account.append_child("Name").text().set(text.c_str());  // a text kept as it is
    doc.document_element().child("User").append_child("Login").append_child("LoginName").text().set(
        ("esc-user-" + std::to_string(i)).c_str());
    const auto created = CreateUser(Link(), "made " + text, doc.document_element());
    ASSERT_TRUE(created.Ok) << created.Error;
    const std::string escaped = kovel::XmtReplaceXMLText(text, true);
    ASSERT_NE(escaped, text);
    // The words "reply " and "made " contain nothing to escape, so the escaped whole is the same
    // as the word followed by the escaped sample.
    EXPECT_EQ(stored(uid), std::tuple(escaped, "reply " + escaped, std::vector<std::string>{"made " + escaped}));

    // Read plain; the texts kept as they are stay so.
    auto read = GetUser(Link(), uid);
    ASSERT_TRUE(read.Ok) << read.Error;
    const pugi::xml_node user = read.Value.User();
    EXPECT_EQ(std::string(user.child("Account").child("EMail").text().get()), text);
    EXPECT_EQ(std::string(user.child("Account").child("MailCommandReply").text().get()), "reply " + text);
    EXPECT_EQ(std::string(user.child("Account").child("Name").text().get()), text);
    EXPECT_EQ(std::string(user.child("History").child("List").child("Item").child("Log").text().get()),
              "made " + text);

    // Written back unchanged (a new password, as Farrow does): what was
    // stored stays byte for byte, and the new comment joins it escaped.
    TUserRecord changed = read.Value;
    // A record that is read plain and written back must be escaped exactly once. Escaping it
    // twice, or not at all, would change the stored address, although only the password was
    // touched. The history keeps its order, the new comment last.
    changed.SetEncryptedPassword("x");
    ASSERT_TRUE(ReplaceUser(Link(), changed, "again " + text).Ok);
    EXPECT_EQ(stored(uid), std::tuple(escaped, "reply " + escaped,
                                      std::vector<std::string>{"made " + escaped, "again " + escaped}));
    // Written back as an editor does, with a lock and a changed address.
    ASSERT_TRUE(LockUser(Link(), "owner-e", uid, "").Ok);
    // Read again after the lock and the earlier replacement, so that LastUpdate is the current
    // stamp; the record read before is out of date.
    read = GetUser(Link(), uid);
    ASSERT_TRUE(read.Ok) << read.Error;
    read.Value.User().child("Account").child("EMail").text().set(("new " + text).c_str());
    ASSERT_TRUE(ReplaceUser(Link(), uid, read.Value.LastUpdate, "third", "owner-e", read.Value.Document()).Ok);
    EXPECT_EQ(std::get<0>(stored(uid)), "new " + escaped);
    EXPECT_EQ(std::get<2>(stored(uid)).back(), "third");
    EXPECT_TRUE(UnlockUser(Link(), "owner-e", uid, "", true).Ok);
  }
}

TEST_F(RequestFiles, AUserIsCreatedFromItsDocumentAndListed) {
  // Other tests leave users behind, so the check is on the count growing by exactly one and not on
  // a fixed number.
  const auto before = ListUserUIDs(Link());
  ASSERT_TRUE(before.Ok) << before.Error;
  const std::string doc =
      "<Document><User><Account><UID/><UserID>NEW</UserID><Name>made</Name></Account>"
      "<Permission><AdminTask>Yes</AdminTask></Permission>"
      "<Login><LoginName>madeuser</LoginName><EncryptedPassword>x</EncryptedPassword></Login>"
      "<History><List/></History></User></Document>";
  const auto created = CreateUser(Link(), doc);
  ASSERT_TRUE(created.Ok) << created.Error;
  const auto after = ListUserUIDs(Link());
  ASSERT_TRUE(after.Ok);
  EXPECT_EQ(after.Value.size(), before.Value.size() + 1);
  const auto exists = LoginNameExists(Link(), "madeuser");
  EXPECT_TRUE(exists.Ok && exists.Value);
  // The same login name again is the server's refusal.
  const auto twice = CreateUser(Link(), doc);
  // The document names no UID either time, so what collides is the login name.
  EXPECT_FALSE(twice.Ok);
  EXPECT_TRUE(twice.Answered);
}

TEST_F(RequestFiles, AMasterIsMadeAndItsItemsAddedAndRemoved) {
  const std::string name = "KitHosts";
  const auto none = GetMaster(Link(), name);
  EXPECT_FALSE(none.Ok);
  EXPECT_TRUE(none.Answered) << "a missing master is the server's answer";
  ASSERT_TRUE(CreateMaster(Link(), name, "kit list").Ok);
  const auto empty = GetMaster(Link(), name);
  ASSERT_TRUE(empty.Ok) << empty.Error;
  EXPECT_TRUE(empty.Value.Items.empty());

  // Markup in a text stays text, both ways.
  for (const char* host : {"alpha", "b<e>t&a"}) ASSERT_TRUE(AddMasterItem(Link(), name, TMasterItem{{{"HostName", host}}}).Ok) << host;
  const auto two = GetMaster(Link(), name);
  ASSERT_TRUE(two.Ok);
  // The items are compared as a list, so they must come back in the order they were added, with
  // the markup in the second one untouched.
  EXPECT_EQ(two.Value.Items, (std::vector<TMasterItem>{TMasterItem{{{"HostName", "alpha"}}}, TMasterItem{{{"HostName", "b<e>t&a"}}}}));

  // The item is named by its text alone, and the other one must stay as it was.
  ASSERT_TRUE(DeleteMasterItem(Link(), name, "alpha").Ok);
  const auto one = GetMaster(Link(), name);
  ASSERT_TRUE(one.Ok);
  EXPECT_EQ(one.Value.Items, (std::vector<TMasterItem>{TMasterItem{{{"HostName", "b<e>t&a"}}}}));

  const auto closed = GetMaster(Closed(), name);
  EXPECT_FALSE(closed.Ok);
  EXPECT_EQ(closed.Error, "could not open socket(client)");
}

TEST_F(RequestFiles, APermissionQuestionIsAnsweredOnlyForHostsLetIn) {
  // This server lets in nobody but the hosts of its HostsEquiv.
  const auto refused = InquirePermission(Link());
  // The refusal has to be checked before the host is added below, because that changes the shared
  // server for whatever runs after it. The requests come from this machine, so its own host name
  // is the one to add, and the running server must take it up without a restart.
  EXPECT_FALSE(refused.Ok);
  EXPECT_TRUE(refused.Answered);
  EXPECT_FALSE(InquirePermission(Closed()).Answered);
  ASSERT_TRUE(castra_test::AddToHostsEquiv(*server_, kovel::XmtGetHostName()));
  const auto allowed = InquirePermission(Link());
  EXPECT_TRUE(allowed.Ok) << allowed.Error;
}

}  // namespace
