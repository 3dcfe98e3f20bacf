// USER on the real server and the local Firebird server: the user
// documents on disk and their index rows, optimistic updates, locks,
// groups, the change journal, and bad documents and UIDs. Every test has
// its own USER.IB made by castra-dbinit and reads the files the server
// wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/FieldWidths.h"
#include "support/Simultaneous.h"
#include "support/UserCalls.h"
#include "kovel/KOVELClient.h"
#include "kovel/XmlFile.h"

using namespace castra_test;
using namespace user_test;

namespace {

class UserDocuments : public UserServerFixture {};

TEST_F(UserDocuments, CreateGetReplaceDeleteKeepFileAndIndexTogether) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka", {{"Account/Tel", "03-1234"}}));
  const std::string folder = ReplyNode(created, "DataFolder");
  const std::string stamp = ReplyNode(created, "LastUpdate");
  EXPECT_EQ(ReplyNode(created, "Mode"), "Create");
  EXPECT_EQ(ReplyNode(created, "UID"), "U1");
  EXPECT_NE(ReplyNode(created, "UsedDB"), "");
  // The day folder of today, below the user data folder.
  EXPECT_TRUE(std::regex_match(folder, std::regex(UsersFolder() + "/20[0-9]{6}"))) << folder;
  const std::string file = folder + "/U1.xml";
  ASSERT_TRUE(Exists(file));
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  EXPECT_EQ(ReadFile(file).rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u);
  EXPECT_EQ(RecordText(file, "Description"), "USER data file");
  EXPECT_EQ(RecordText(file, "LastUpdate"), stamp);
  EXPECT_EQ(RecordText(file, "User/Account/Tel"), "03-1234");
  EXPECT_TRUE(Logged("CreateDocument: new user created, uid = U1"));

  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  ASSERT_EQ(ReplyResult(got), "Success") << ErrorOf(got);
  EXPECT_EQ(ReplyNode(got, "LastUpdate"), stamp);
  EXPECT_EQ(DocText(got, "Document/User/Login/LoginName"), "tanaka");
  EXPECT_EQ(DocText(got, "Document/User/Account/UID"), "U1");

  // A stale stamp is refused and changes nothing; the read one passes.
  kovel::Lines stale = Call("ReplaceUser", {{"UID", "U1"}, {"LastUpdate", "2001/01/01 00:00:00"}}, {},
                            UserDoc("U1", "tanaka2"));
  EXPECT_EQ(Outcome(stale), "Fail|timestamp mismatch error, recordUID = U1|ERR01001");
  EXPECT_EQ(RecordText(file, "User/Login/LoginName"), "tanaka");
  sleep(1);
  kovel::Lines replaced = Call("ReplaceUser", {{"UID", "U1"}, {"LastUpdate", stamp}, {"LogText", "renamed"}},
                               {}, UserDoc("XX", "tanaka2"));
  ASSERT_EQ(ReplyResult(replaced), "Success") << ErrorOf(replaced);
  EXPECT_EQ(ReplyNode(replaced, "Mode"), "Update");
  EXPECT_EQ(ReplyNode(replaced, "DataFolder"), folder);
  EXPECT_NE(ReplyNode(replaced, "LastUpdate"), stamp);
  // The whole User is replaced: Tel is gone, the UID is the record's, one
  // history item was added.
  EXPECT_EQ(RecordText(file, "User/Login/LoginName"), "tanaka2");
  EXPECT_EQ(RecordText(file, "User/Account/UID"), "U1");
  EXPECT_EQ(RecordText(file, "User/Account/Tel"), "");
  EXPECT_EQ(RecordText(file, "User/History/List/Item/Log"), "renamed");
  EXPECT_EQ(RecordText(file, "LastUpdate"), ReplyNode(replaced, "LastUpdate"));
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  kovel::Lines last = Call("LastUpdateDocument", {{"UID", "U1"}});
  EXPECT_EQ(Column(last, "LastUpdate"), std::vector<std::string>{ReplyNode(replaced, "LastUpdate")});

  kovel::Lines deleted = Call("DeleteUser", {{"UID", "U1"}});
  ASSERT_EQ(ReplyResult(deleted), "Success") << ErrorOf(deleted);
  EXPECT_EQ(ReplyNode(deleted, "Mode"), "Delete");
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "U1"}})), "Fail|detafolder query error, recordUID = U1|ERR01001");
  EXPECT_EQ(Outcome(Call("DeleteUser", {{"UID", "U1"}})), "Fail|detafolder query error, recordUID = U1|ERR01001");
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "x"))),
            "Fail|detafolder query error, recordUID = U1|ERR01001");
}

TEST_F(UserDocuments, CreateRefusalsAndNewIdentifiers) {
  kovel::Lines fresh = Create(UserDoc("", "suzuki"));
  EXPECT_TRUE(std::regex_match(ReplyNode(fresh, "UID"), std::regex("USER[0-9]{22}"))) << ReplyNode(fresh, "UID");

  Create(UserDoc("U1", "tanaka"));
  const std::string folder = ReplyNode(fresh, "DataFolder");
  struct Case {
    Fields user;
    const char* outcome;
    bool pendingLeft;  // the pending file of U2 stays
  };
  const Case cases[] = {
      {UserDoc("U1", "other"), "Fail|duplicate recorduid, recordUID = U1|ERR01001", false},
      {UserDoc("U2", ""), "Fail|LoginName is null|ERR01001", true},
      {UserDoc("U2", "kato", {{"Login/EffectiveFrom", "2024-04-01"}}),
       "Fail|'2024-04-01' is not a valid date and time|ERR01001", true},
      // Login names are unique among the users that have one.
      {UserDoc("U2", "tanaka"), "Fail|LoginName is already used by another user, LoginName = tanaka|ERR01001", true},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call("CreateUser", {}, {}, c.user);
    EXPECT_EQ(Outcome(r), c.outcome);
    EXPECT_EQ(Exists(folder + "/_U2.xml"), c.pendingLeft) << c.outcome;
    EXPECT_FALSE(Exists(folder + "/U2.xml"));
    EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "U2"}})), "Fail|detafolder query error, recordUID = U2|ERR01001");
  }
  // A CreateUser without any User element: no login name.
  EXPECT_EQ(Outcome(Call("CreateUser")).substr(0, 24), "Fail|LoginName is null|E");
  EXPECT_EQ(RecordText(folder + "/U1.xml", "User/Login/LoginName"), "tanaka");
}

TEST_F(UserDocuments, IndexValuesDatesAndTheTimestampOption) {
  Create(UserDoc("U1", "a", {{"Permission/AllowLogin", "yes"},
                             {"Login/EffectiveFrom", "2024/04/01 12:30:00"},
                             {"Login/ExpirationDate", ""},
                             {"Login/LastLoginTimeStamp", "2024/03/02 10:11:12"}}),
         {"timestamp=2020/01/02 03:04:05"});
  Create(UserDoc("U2", "b", {{"Permission/AllowLogin", "true"}}));
  Create(UserDoc("U3", "c", {{"Permission/AllowLogin", "Y"}}));
  kovel::Lines r = Call("SearchUser", {{"UID", "U1"}});
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
  ASSERT_EQ(Rows(r).size(), 1u);
  const Fields row = Rows(r)[0];
  EXPECT_EQ(Field(row, "AllowLogin"), "Y");
  EXPECT_EQ(Field(row, "EffectiveFrom"), "2024/04/01");
  EXPECT_EQ(Field(row, "ExpirationDate"), "");
  EXPECT_EQ(Field(row, "LastLoginTimeStamp"), "2024/03/02 10:11:12");
  EXPECT_EQ(Field(row, "LastLogoutTimeStamp"), "");
  EXPECT_EQ(Field(row, "LastUpdate"), "2020/01/02 03:04:05");
  EXPECT_EQ(Field(row, "LockInfo"), "");
  EXPECT_EQ(Field(row, "Department"), "Dept");
  EXPECT_EQ(Column(Call("SearchUser", {}, {"uid_only=yes"}), "UID"), (std::vector<std::string>{"U1", "U2", "U3"}));
  std::vector<std::string> allow;
  for (const auto& row2 : Rows(Call("SearchUser"))) allow.push_back(Field(row2, "UID") + Field(row2, "AllowLogin"));
  std::sort(allow.begin(), allow.end());
  EXPECT_EQ(allow, (std::vector<std::string>{"U1Y", "U2N", "U3Y"}));
  // The file and the row name the same instant; the record still lands in
  // today's folder.
  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(ReplyNode(got, "LastUpdate"), "2020/01/02 03:04:05");
  EXPECT_EQ(Outcome(Call("CreateUser", {}, {"timestamp=yesterday"}, UserDoc("U4", "d"))),
            "Fail|'yesterday' is not a valid date and time|ERR01001");
}

TEST_F(UserDocuments, LocksRestrictWritersAndTheJournalNamesThem) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string stamp = ReplyNode(created, "LastUpdate");
  kovel::Lines journal0 = Call("CheckChangeJournal");
  EXPECT_EQ(ReplyNode(journal0, "Changed"), "True");
  EXPECT_NE(ReplyNode(journal0, "ChangeJournal").find(",CREATE,U1"), std::string::npos);

  struct Step {
    const char* command;
    Fields elements;
    std::vector<std::string> attrs;
    const char* outcome;
  };
  const Step steps[] = {
      {"LockUser", {{"UID", "U1"}}, {}, "Fail|LockInfo parameter error|ERR01001"},
      {"LockUser", {{"LockInfo", "A"}}, {}, "Fail|UID parameter error|ERR01001"},
      {"LockUser", {{"UID", "U1"}, {"LockInfo", "A"}, {"LastUpdate", "2001/01/01 00:00:01"}}, {},
       "Fail|timestamp mismatch error, recordUID = U1|ERR01001"},
      {"LockUser", {{"UID", "U1"}, {"LockInfo", "A"}, {"LastUpdate", stamp}}, {}, "Success||"},
      {"LockUser", {{"UID", "U1"}, {"LockInfo", "A"}}, {}, "Success||"},
      {"LockUser", {{"UID", "U1"}, {"LockInfo", "B"}}, {}, "Fail|lockinfo mismatch error, recordUID = U1|ERR01001"},
      {"ReplaceUser", {{"UID", "U1"}, {"LockInfo", "B"}}, {}, "Fail|lockinfo mismatch error, recordUID = U1|ERR01001"},
      {"ReplaceUser", {{"UID", "U1"}}, {}, "Fail|lockinfo mismatch error, recordUID = U1|ERR01001"},
      {"DeleteUser", {{"UID", "U1"}, {"LockInfo", "B"}}, {}, "Fail|lockinfo mismatch error, recordUID = U1|ERR01001"},
      {"UnlockUser", {{"UID", "U1"}, {"LockInfo", "B"}}, {}, "Fail|lockinfo mismatch error, recordUID = U1|ERR01001"},
      {"UnlockUser", {{"UID", "U1"}, {"LockInfo", "B"}}, {"force=yes"}, "Success||"},
      {"UnlockUser", {{"UID", "U1"}}, {}, "Success||"},
      {"UnlockUser", {{"UID", "NOSUCH"}}, {}, "Fail|detafolder query error, recordUID = NOSUCH|ERR01001"},
  };
  for (const Step& s : steps) {
    Fields user = std::string(s.command) == "ReplaceUser" ? UserDoc("U1", "tanaka") : Fields{};
    kovel::Lines r = Call(s.command, s.elements, s.attrs, user);
    EXPECT_EQ(Outcome(r), s.outcome) << s.command;
  }
  EXPECT_TRUE(Column(Call("SearchUser", {}, {"locked_only=yes"}), "UID").empty());
  ASSERT_EQ(ReplyResult(Call("LockUser", {{"UID", "U1"}, {"LockInfo", "A"}})), "Success");
  kovel::Lines lockedOnly = Call("SearchUser", {}, {"locked_only=yes"});
  EXPECT_EQ(Column(lockedOnly, "UID"), std::vector<std::string>{"U1"});
  EXPECT_EQ(Column(lockedOnly, "LockInfo"), std::vector<std::string>{"A"});

  // A lock leaves the stamp as it was and names itself in the journal.
  kovel::Lines lockReply = Call("LockUser", {{"UID", "U1"}, {"LockInfo", "A"}});
  EXPECT_EQ(ReplyNode(lockReply, "LastUpdate"), stamp);
  EXPECT_EQ(ReplyNode(lockReply, "DataFolder"), ReplyNode(created, "DataFolder"));
  kovel::Lines journal = Call("CheckChangeJournal");
  const std::string text = ReplyNode(journal, "ChangeJournal");
  EXPECT_NE(text.find(",LOCK,U1"), std::string::npos) << text;
  EXPECT_EQ(ReplyNode(Call("CheckChangeJournal", {{"ChangeJournal", text}}), "Changed"), "False");
  EXPECT_EQ(ReplyNode(Call("CheckChangeJournal", {{"ChangeJournal", text + "x"}}), "Changed"), "True");
  // The replace that names the lock passes and leaves the lock.
  kovel::Lines replaced = Call("ReplaceUser", {{"UID", "U1"}, {"LockInfo", "A"}}, {}, UserDoc("U1", "tanaka"));
  EXPECT_EQ(ReplyResult(replaced), "Success") << ErrorOf(replaced);
  EXPECT_EQ(Column(Call("SearchUser", {}, {"locked_only=yes"}), "UID"), std::vector<std::string>{"U1"});
}

// A login name is one user's: a create or a replace that would give it to
// a second user is refused by name before anything is written, also when
// it differs by trailing blanks only (the index does not count them), and
// never in the database's words.
TEST_F(UserDocuments, ALoginNameAnotherUserHasIsRefusedByName) {
  const std::string folder = ReplyNode(Create(UserDoc("U1", "shared")), "DataFolder");
  Create(UserDoc("U2", "other"));
  const std::string taken = "Fail|LoginName is already used by another user, LoginName = ";
  struct Case {
    const char* command;
    Fields user;  // U1 and U2 are replaced, U3 is created
    std::string outcome;
  };
  const Case cases[] = {
      {"CreateUser", UserDoc("U3", "shared"), taken + "shared|ERR01001"},
      {"CreateUser", UserDoc("U3", "shared  "), taken + "shared  |ERR01001"},
      {"ReplaceUser", UserDoc("U2", "shared"), taken + "shared|ERR01001"},
      {"ReplaceUser", UserDoc("U2", "shared "), taken + "shared |ERR01001"},
      // A user's own name, with blanks or without.
      {"ReplaceUser", UserDoc("U1", "shared "), "Success||"},
      {"ReplaceUser", UserDoc("U1", "shared"), "Success||"},
  };
  for (const Case& c : cases) {
    const std::string uid = c.user[0].second;
    kovel::Lines r = Call(c.command, c.command == std::string("ReplaceUser") ? Fields{{"UID", uid}} : Fields{}, {}, c.user);
    EXPECT_EQ(Outcome(r), c.outcome) << c.command << " " << uid;
  }
  // The refused create wrote no file, the refused replace changed nothing.
  EXPECT_FALSE(Exists(folder + "/_U3.xml"));
  EXPECT_EQ(Column(Call("SearchUser", {}, {"uid_only=yes"}), "UID"), (std::vector<std::string>{"U1", "U2"}));
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U2"}}), "Document/User/Login/LoginName"), "other");
  // Refusals, logged as such; no exception.
  EXPECT_TRUE(Logged("CreateDocument:*WARNING* refused: LoginName is already used by another user, LoginName = shared"));
  EXPECT_TRUE(Logged("UpdateDocument:*WARNING* refused: LoginName is already used by another user, LoginName = shared"));
  EXPECT_EQ(ExceptionLines(server_->Log(), "USER"), std::vector<std::string>{});
}

// Creates of one login name race past the check before the database
// write: the unique index lets one in, and the others get the same
// refusal by name.
TEST_F(UserDocuments, SimultaneousCreatesOfOneLoginNameLetOneInAndRefuseTheRestByName) {
  for (const char* name : {"race", "race "}) {
    const std::string prefix = std::string("R") + (name[4] == ' ' ? "b" : "a");
    int created = 0;
    for (const kovel::Lines& r : AtOnce(8, [&](int i) {
           return Call("CreateUser", {}, {}, UserDoc(prefix + std::to_string(i), name));
         })) {
      if (ReplyResult(r) == "Success") {
        ++created;
      } else {
        EXPECT_EQ(Outcome(r), "Fail|LoginName is already used by another user, LoginName = " + std::string(name) +
                                  "|ERR01001");
      }
    }
    // "race " is "race" to the index: the second round lets none in.
    EXPECT_EQ(created, name[4] == ' ' ? 0 : 1) << "'" << name << "'";
  }
  EXPECT_EQ(Column(Call("SearchUser", {{"LoginName", "race"}}, {"exact_name_match=yes"}), "LoginName"),
            std::vector<std::string>{"race"});
  for (const std::string& line : server_->Log().Messages("USER")) EXPECT_FALSE(DatabaseWords(line)) << line;
  EXPECT_EQ(ExceptionLines(server_->Log(), "USER"), std::vector<std::string>{});
}

// Many clients write one user at once: each write takes its turn, none
// answers with the database's words, and what is stored is whole -- one
// of the writes, never a mixture.
TEST_F(UserDocuments, SimultaneousWritesOfOneUserTakeTurns) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string file = ReplyNode(created, "DataFolder") + "/U1.xml";

  for (const kovel::Lines& r : AtOnce(16, [&](int i) {
         const std::string n = std::to_string(i);
         return Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"g" + n + "a", "g" + n + "b"});
       })) {
    EXPECT_EQ(Outcome(r), "Success||");
  }
  const std::vector<std::string> groups = Column(Call("ListGroupFromUser", {{"UID", "U1"}}), "Group");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].substr(0, groups[0].size() - 1), groups[1].substr(0, groups[1].size() - 1));

  for (const kovel::Lines& r : AtOnce(16, [&](int i) {
         const std::string n = std::to_string(i);
         return Call("ReplaceUser", {{"UID", "U1"}}, {},
                     UserDoc("U1", "tanaka", {{"Account/Tel", "tel" + n}, {"Account/Address", "address" + n}}));
       })) {
    EXPECT_EQ(Outcome(r), "Success||");
  }
  const std::string tel = RecordText(file, "User/Account/Tel");
  EXPECT_EQ(RecordText(file, "User/Account/Address"), "address" + tel.substr(3));
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Account/Tel"), tel);

  int deleted = 0;
  for (const kovel::Lines& r : AtOnce(8, [&](int) { return Call("DeleteUser", {{"UID", "U1"}}); })) {
    if (ReplyResult(r) == "Success") {
      ++deleted;
    } else {
      EXPECT_EQ(Outcome(r), "Fail|detafolder query error, recordUID = U1|ERR01001");
    }
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(Exists(file));
  for (const std::string& line : server_->Log().Messages("USER")) EXPECT_FALSE(DatabaseWords(line)) << line;
}

TEST_F(UserDocuments, GroupsAreRewrittenWholeAndOutliveTheUser) {
  Create(UserDoc("U1", "tanaka"));
  kovel::Lines r = Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"a", "", "b"});
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
  EXPECT_EQ(ReplyNode(r, "Mode"), "DBOnly");
  EXPECT_EQ(ReplyNode(r, "UID"), "U1");
  EXPECT_EQ(Column(Call("ListGroupFromUser", {{"UID", "U1"}}), "Group"), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(ReplyResult(Call("UpdateUserGroup", {{"UID", "U2"}}, {}, {}, {"b", "c"})), "Success");
  EXPECT_EQ(Column(Call("ListUserFromGroup", {{"Group", "b"}}), "UID"), (std::vector<std::string>{"U1", "U2"}));
  EXPECT_EQ(Column(Call("ListAllGroup"), "Group"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Column(Call("SearchUser", {{"Group", "b"}}, {"exact_name_match=yes"}), "UID"),
            std::vector<std::string>{"U1"});
  EXPECT_NE(ReplyNode(Call("CheckChangeJournal"), "ChangeJournal").find(",UPDATE,U2"), std::string::npos);
  // Without a List block every group of the user goes.
  ASSERT_EQ(ReplyResult(Call("UpdateUserGroup", {{"UID", "U2"}})), "Success");
  EXPECT_TRUE(Column(Call("ListGroupFromUser", {{"UID", "U2"}}), "Group").empty());
  ASSERT_EQ(ReplyResult(Call("DeleteUser", {{"UID", "U1"}})), "Success");
  EXPECT_EQ(Column(Call("ListGroupFromUser", {{"UID", "U1"}}), "Group"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Outcome(Call("UpdateUserGroup")), "Fail|UID parameter error|ERR01001");
}

TEST_F(UserDocuments, MissingAndMalformedDocumentsFailClearlyAndLeaveTheIndex) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string file = ReplyNode(created, "DataFolder") + "/U1.xml";
  std::string stamp = ReplyNode(created, "LastUpdate");
  auto indexStamp = [&] { return Column(Call("LastUpdateDocument", {{"UID", "U1"}}), "LastUpdate"); };

  // Not XML at all: neither read nor replaced.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "<<< not a document";
  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(ReplyResult(got), "Fail");
  EXPECT_NE(ErrorOf(got).find("file = " + file), std::string::npos) << ErrorOf(got);
  kovel::Lines replaced = Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "x"));
  EXPECT_EQ(ReplyResult(replaced), "Fail");
  EXPECT_NE(ErrorOf(replaced).find("datafile load error. file = " + file), std::string::npos);
  EXPECT_EQ(indexStamp(), std::vector<std::string>{stamp});
  // XML without a User cannot be read, but a replace gives it one.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "<?xml version=\"1.0\"?><Document><LastUpdate/></Document>";
  got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(ReplyResult(got), "Fail");
  EXPECT_NE(ErrorOf(got).find("file = " + file), std::string::npos) << ErrorOf(got);
  replaced = Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "x"));
  ASSERT_EQ(ReplyResult(replaced), "Success") << ErrorOf(replaced);
  stamp = ReplyNode(replaced, "LastUpdate");
  EXPECT_EQ(indexStamp(), std::vector<std::string>{stamp});
  EXPECT_EQ(RecordText(file, "User/Login/LoginName"), "x");
  // A named pipe where the file should be is refused at once.
  std::filesystem::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "U1"}})), "Fail");
  std::filesystem::remove(file);

  EXPECT_EQ(Outcome(Call("GetUser", {{"UID", "U1"}})), "Fail|datafile not found. file = " + file + "|ERR01001");
  replaced = Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "x"));
  EXPECT_EQ(ErrorOf(replaced).rfind("copy pendingfile error, pendingfile = ", 0), 0u) << ErrorOf(replaced);
  EXPECT_EQ(indexStamp(), std::vector<std::string>{stamp});
  // A delete goes through in the index and says that the file was not
  // there to remove.
  kovel::Lines deleted = Call("DeleteUser", {{"UID", "U1"}});
  EXPECT_EQ(Outcome(deleted),
            "Fail|data file delete error. file = " + file + " (the user is deleted from the index)|ERR01001");
  EXPECT_EQ(Outcome(Call("LastUpdateDocument", {{"UID", "U1"}})), "Fail|record not found or db-error|ERR01001");
}

TEST_F(UserDocuments, UIDsAndFoldersNeverLeadOutOfTheUserDataFolder) {
  const std::string outside = scratch_.File("outside");
  std::filesystem::create_directories(outside);
  const std::vector<std::string> bad = {"../outside/x", "a/b", "a\\b", "_U1", ".U1", "U..1", "U 1", "U\"1",
                                       "..", std::string(65, 'A')};
  for (const std::string& uid : bad) {
    EXPECT_EQ(Outcome(Call("CreateUser", {}, {}, UserDoc(uid, "x" + std::to_string(uid.size())))),
              "Fail|invalid UID, recordUID = " + uid + "|ERR01001");
    for (const char* cmd : {"GetUser", "ReplaceUser", "DeleteUser"}) {
      kovel::Lines r = Call(cmd, {{"UID", uid}}, {}, UserDoc(uid, "y"));
      EXPECT_EQ(Outcome(r), "Fail|invalid UID, recordUID = " + uid + "|ERR01001") << cmd;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // "_", "-" and "." inside a UID are ordinary and name the file as they are.
  for (const std::string uid : {"taro.yamada", "U-1_x.v2"}) {
    kovel::Lines made = Create(UserDoc(uid, "n" + std::to_string(uid.size())));
    EXPECT_TRUE(Exists(ReplyNode(made, "DataFolder") + "/" + uid + ".xml")) << uid;
    EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", uid}})), "Success") << uid;
    EXPECT_EQ(ReplyResult(Call("DeleteUser", {{"UID", uid}})), "Success") << uid;
  }
  // A day folder that is a link out of the user data folder is refused.
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string folder = ReplyNode(created, "DataFolder");
  std::filesystem::rename(folder + "/U1.xml", outside + "/U1.xml");
  std::filesystem::remove(folder);
  std::filesystem::create_directory_symlink(outside, folder);
  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(Outcome(got), "Fail|data folder outside the user data folder, folder = " + folder + "|ERR01001");
  EXPECT_EQ(ReplyResult(Call("DeleteUser", {{"UID", "U1"}})), "Fail");
  EXPECT_TRUE(Exists(outside + "/U1.xml"));
}

TEST_F(UserDocuments, JapaneseNamesInShiftJisAndUtf8Requests) {
  const std::string kanji = "山田太郎";   // U+5C71 ...
  const std::string kana = "ヤマダタロウ～";  // U+FF5E at the end
  // A Shift_JIS request (the client's default form).
  Create(UserDoc("U1", "yamada", {{"Account/KanjiName", kanji}, {"Account/KanaName", kana}}));
  // A UTF-8 request.
  kovel::Lines req = Request("CreateUser", {}, {}, UserDoc("U2", "sato", {{"Account/KanjiName", "佐藤花子"}}));
  kovel::Lines reply;
  {
    kovel::TKOVELClient client(server_->Host(), server_->Port());
    ASSERT_EQ(client.CryptSendMessageUTF8(req, reply), 0);
  }
  ASSERT_EQ(ReplyResult(reply), "Success") << ErrorOf(reply);
  const std::string folder = ReplyNode(reply, "DataFolder");
  // Both files are Shift_JIS on disk.
  EXPECT_NE(ReadFile(folder + "/U1.xml").find(platform::Utf8ToCp932(kanji)), std::string::npos);
  EXPECT_NE(ReadFile(folder + "/U2.xml").find(platform::Utf8ToCp932("佐藤花子")), std::string::npos);
  EXPECT_EQ(RecordText(folder + "/U1.xml", "User/Account/KanaName"), kana);
  // The index finds them by the same texts, exactly and in part.
  EXPECT_EQ(Column(Call("SearchUser", {{"KanjiName", kanji}}, {"exact_name_match=yes"}), "UID"),
            std::vector<std::string>{"U1"});
  EXPECT_EQ(Column(Call("SearchUser", {{"KanjiName", "花"}}), "KanjiName"), std::vector<std::string>{"佐藤花子"});
  EXPECT_EQ(Column(Call("SearchUser", {{"KanaName", "タロウ"}}), "KanaName"), std::vector<std::string>{kana});
  // A character CP932 cannot hold, a look-alike one included, is kept in
  // the file as a reference and read back as itself over both exchanges;
  // in a Shift_JIS request it comes as a reference, in a UTF-8 one as it
  // is.
  const std::string odd = "¥100 ¥‾〜¬−‖¢£— € 𠮷野";
  Create(UserDoc("U3", "ghost", {{"Account/KanjiName", odd}}));
  req = Request("CreateUser", {}, {}, UserDoc("U4", "ghost2", {{"Account/KanjiName", odd}}));
  reply = server_->CallUtf8(req);
  ASSERT_EQ(ReplyResult(reply), "Success") << ErrorOf(reply);
  for (const char* uid : {"U3", "U4"}) {
    SCOPED_TRACE(uid);
    const std::string file = folder + "/" + uid + ".xml";
    EXPECT_NE(ReadFile(file).find("<KanjiName>&#xA5;100 &#xA5;&#x203E;&#x301C;"), std::string::npos) << ReadFile(file);
    EXPECT_EQ(RecordText(file, "User/Account/KanjiName"), odd);
    EXPECT_EQ(DocText(Call("GetUser", {{"UID", uid}}), "Document/User/Account/KanjiName"), odd);
    EXPECT_EQ(DocText(server_->CallUtf8(Request("GetUser", {{"UID", uid}})), "Document/User/Account/KanjiName"), odd);
  }
  const std::vector<std::string> both = {"U3", "U4"};
  EXPECT_EQ(Column(Call("SearchUser", {{"KanjiName", odd}}, {"exact_name_match=yes"}), "UID"), both);
  EXPECT_EQ(Column(Call("SearchUser", {{"KanjiName", "¥100"}}), "UID"), both);
  // A login name is matched against what a Shift_JIS peer types, which
  // cannot be such a character: refused, and nothing is stored.
  for (const char* name : {"¥yamada", "€uro"}) {
    for (bool utf8 : {false, true}) {
      req = Request("CreateUser", {}, {}, UserDoc("U5", name));
      reply = utf8 ? server_->CallUtf8(req) : Call(req);
      EXPECT_EQ(Outcome(reply),
                "Fail|the user document holds a character that Shift_JIS cannot store, element = "
                "User/Login/LoginName|ERR01001")
          << name;
    }
  }
  EXPECT_FALSE(Exists(folder + "/_U5.xml"));
  EXPECT_EQ(ReplyResult(Call("GetUser", {{"UID", "U5"}})), "Fail");
}

}  // namespace

namespace {

// A file step after a commit that fails cannot be rolled back with the
// database: the reply says what was committed and where the document is,
// and the failure is logged.
TEST_F(UserDocuments, FileStepsAfterTheCommitTellTheTruth) {
  kovel::Lines first = Create(UserDoc("U0", "zero"));
  const std::string folder = ReplyNode(first, "DataFolder");
  // Something that is not a file stands where the data file goes.
  std::filesystem::create_directory(folder + "/U1.xml");
  kovel::Lines created = Call("CreateUser", {}, {}, UserDoc("U1", "tanaka"));
  EXPECT_EQ(Outcome(created), "Fail|data file rename error. file = " + folder +
                                  "/U1.xml (the user is committed in the index; its document is in " + folder +
                                  "/_U1.xml)|ERR01001");
  EXPECT_EQ(RecordText(folder + "/_U1.xml", "User/Login/LoginName"), "tanaka");
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U1"}}), "UID"), std::vector<std::string>{"U1"});
  EXPECT_NE(ReplyNode(Call("CheckChangeJournal"), "ChangeJournal").find(",CREATE,U1"), std::string::npos);
  EXPECT_TRUE(server_->Log().WaitFor("IBFileCreate:*ERROR* committed, but could not rename"));

  // A delayed create finished into the same obstacle.
  std::filesystem::create_directory(folder + "/U2.xml");
  kovel::Lines delayed = Call("CreateUser", {}, {"transaction=delay"}, UserDoc("U2", "sato"));
  ASSERT_EQ(ReplyResult(delayed), "Success") << ErrorOf(delayed);
  kovel::Lines commit = Call("DelayCommit", {{"UsedDB", ReplyNode(delayed, "UsedDB")}, {"Mode", "Create"},
                                             {"UID", "U2"}, {"DataFolder", folder}});
  EXPECT_EQ(Outcome(commit), "Fail|data file rename error. file = " + folder +
                                 "/U2.xml (the change is committed in the index)|ERR01001");
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U2"}}), "UID"), std::vector<std::string>{"U2"});

  // A delete whose data file cannot go.
  std::filesystem::remove(folder + "/U0.xml");
  std::filesystem::create_directory(folder + "/U0.xml");
  std::ofstream(folder + "/U0.xml/keep") << "x";
  EXPECT_EQ(Outcome(Call("DeleteUser", {{"UID", "U0"}})),
            "Fail|data file delete error. file = " + folder + "/U0.xml (the user is deleted from the index)|ERR01001");
  EXPECT_TRUE(Column(Call("SearchUser", {{"UID", "U0"}}), "UID").empty());
}

}  // namespace

namespace {

// A user record edited by hand into one that does not load is left as it
// is: a replace and a login's time are refused with the loader's reason
// and logged, the file stays byte for byte. Mended, the hand edit stays in
// every later save, characters Shift_JIS lacks as their references, and
// each saved file loads again as the same document.
TEST_F(UserDocuments, ARecordThatDoesNotLoadIsNeverWrittenOver) {
  kovel::Lines created = Create(UserDoc("U1", "tanaka"));
  const std::string folder = ReplyNode(created, "DataFolder");
  const std::string file = folder + "/U1.xml";
  const std::string good = ReadFile(file);
  ASSERT_NE(good.find("</Document>"), std::string::npos);
  auto edited = [&](const std::string& Line) {
    return std::string(good).insert(good.find("</Document>"), "  " + Line + "\r\n");
  };
  auto noCharacter = [](const std::string& Bytes) {
    const std::size_t at = Bytes.find_first_of("\x80\xFF");
    char text[40];
    std::snprintf(text, sizeof text, "(0x%02X at offset %zu)", static_cast<unsigned>(static_cast<unsigned char>(Bytes[at])),
                  at);
    return std::string("a byte that is no Shift_JIS character ") + text;
  };
  const std::string hand = platform::Utf8ToCp932("<Hand a=\"値\">手&#x1F600;</Hand>");
  std::string badDeclaration = edited(hand);
  badDeclaration.replace(badDeclaration.find("?>"), 2, " standalone=\"maybe\"?>");
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const std::string badName = edited("<Hand\xFF>x</Hand\xFF>");
  const std::string badText = edited("<Hand>x\x80</Hand>");
  const Case cases[] = {
      {"a declaration XML does not allow", badDeclaration,
       "XML declaration is malformed at offset " + std::to_string(badDeclaration.find("maybe"))},
      {"a file cut short", good.substr(0, good.size() - 30), "XML document does not parse: "},
      {"a byte that is no Shift_JIS character in a name", badName, noCharacter(badName)},
      {"a byte that is no Shift_JIS character in a text", badText, noCharacter(badText)},
  };
  const kovel::Lines login =
      Request("LoginUser", {{"LoginName", "tanaka"}, {"Password", "any"}, {"ApplicationName", "Farrow"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    kovel::Lines replaced = Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka"));
    EXPECT_EQ(ReplyResult(replaced), "Fail");
    EXPECT_EQ(ErrorOf(replaced).rfind("datafile load error. file = " + file + ": ", 0), 0u) << ErrorOf(replaced);
    EXPECT_NE(ErrorOf(replaced).find(c.reason), std::string::npos) << ErrorOf(replaced);
    EXPECT_EQ(ReplyResult(Call(login)), "Fail");
    EXPECT_EQ(ReadFile(file), c.bytes);
    EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  }
  EXPECT_TRUE(Logged("IBFileUpdate:*ERROR* XML parser file-load error, file = " + file));

  // Mended: each write keeps the hand edit and saves a file that loads
  // again as the same document. A login's time is written into what the
  // file holds, a character Shift_JIS lacks too (a replace refuses one,
  // since the index could not hold it).
  struct Write {
    const char* what;
    std::string hand;  // the hand edit the file holds before the write
    kovel::Lines request;
  };
  const Write writes[] = {
      {"a replace", platform::Utf8ToCp932("<Hand a=\"値\">手</Hand>"),
       Request("ReplaceUser", {{"UID", "U1"}, {"LogText", "ログ"}}, {}, UserDoc("U1", "tanaka"))},
      {"a login's time", hand, login},
  };
  std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    const std::string before = ReadFile(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << std::string(before).insert(before.find("</Document>"), "  " + w.hand + "\r\n");
    kovel::Lines r = Call(w.request);
    ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find(w.hand), std::string::npos) << saved;
    pugi::xml_document doc;
    kovel::LoadBytes(doc, saved);
    EXPECT_STREQ(kovel::FindPath(doc, "Hand").attribute("a").value(), "値");
    EXPECT_EQ(kovel::SaveFileBytes(doc), saved);
    // The next write finds the file without this edit.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << std::string(saved).erase(saved.find("  " + w.hand), w.hand.size() + 4);
  }
}

}  // namespace
