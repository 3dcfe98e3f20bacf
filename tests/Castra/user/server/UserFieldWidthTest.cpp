// USER on the real server: a text longer than the index column it goes
// into (or is compared with) is refused by the field's name and its limit
// before the database sees it, logged as a refusal and never as an
// exception; a text at the limit, counted in characters (kanji included),
// is stored and found.
#include <gtest/gtest.h>

#include <string>

#include "support/FieldWidths.h"
#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

const std::string kKanji = "漢";  // three bytes in UTF-8, two in Shift_JIS

class UserFieldWidths : public UserServerFixture {
 protected:
  // No line of USER's log reports an exception.
  void ExpectNoException() {
    EXPECT_EQ(ExceptionLines(server_->Log(), "USER"), std::vector<std::string>{});
  }
};

TEST_F(UserFieldWidths, OverlongTextsAreRefusedByName) {
  kovel::Lines made = Create(UserDoc("U1", "tanaka"));
  const std::string stamp = ReplyNode(made, "LastUpdate");
  const std::string folder = ReplyNode(made, "DataFolder");
  const std::string long256 = Repeated(256, "a"), kanji256 = Repeated(256, kKanji);
  const std::string too255 = " is too long (at most 255 characters)";
  const std::string too64 = " is too long (at most 64 characters)";
  struct Case {
    const char* what;
    kovel::Lines request;
    std::string text;    // the refusal's text
    std::string line;    // its log line
  };
  const Case cases[] = {
      {"create, Name", Request("CreateUser", {}, {}, UserDoc("U2", "sato", {{"Account/Name", long256}})),
       "Account/Name" + too255, "CreateDocument:*WARNING* refused: Account/Name" + too255},
      {"create, LoginName of 5000", Request("CreateUser", {}, {}, UserDoc("U2", Repeated(5000, "x"), {{"Account/Name", "n"}})),
       "Login/LoginName" + too255, "CreateDocument:*WARNING* refused: Login/LoginName" + too255},
      {"replace, Department in kanji",
       Request("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka", {{"Account/Department", kanji256}})),
       "Account/Department" + too255, "UpdateDocument:*WARNING* refused: Account/Department" + too255},
      {"replace, EncryptedPassword",
       Request("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "tanaka", {{"Login/EncryptedPassword", long256}})),
       "Login/EncryptedPassword" + too255, "UpdateDocument:*WARNING* refused: Login/EncryptedPassword" + too255},
      {"lock, LockInfo", Request("LockUser", {{"UID", "U1"}, {"LockInfo", long256}}), "LockInfo" + too255,
       "LockDocument:*WARNING* refused: LockInfo" + too255},
      {"lock, UID", Request("LockUser", {{"UID", Repeated(65, "U")}, {"LockInfo", "m"}}), "UID" + too64,
       "LockDocument:*WARNING* refused: UID" + too64},
      {"unlock, UID", Request("UnlockUser", {{"UID", Repeated(65, "U")}}, {"force=yes"}), "UID" + too64,
       "UnlockDocument:*WARNING* refused: UID" + too64},
      {"groups, group", Request("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"g1", kanji256}), "Group" + too255,
       "UpdateUserGroup:*WARNING* refused: Group" + too255},
      {"groups, UID", Request("UpdateUserGroup", {{"UID", Repeated(65, "U")}}, {}, {}, {"g1"}), "UID" + too64,
       "UpdateUserGroup:*WARNING* refused: UID" + too64},
      {"search, Name", Request("SearchUser", {{"Name", long256}}), "Name" + too255,
       "SelectDocument:*WARNING* refused: Name" + too255},
      {"search, exact LoginName", Request("SearchUser", {{"LoginName", kanji256}}, {"exact_name_match=yes"}),
       "LoginName" + too255, "SelectDocument:*WARNING* refused: LoginName" + too255},
      {"search, UID", Request("SearchUser", {{"UID", Repeated(65, "U")}}), "UID" + too64,
       "SelectDocument:*WARNING* refused: UID" + too64},
      {"search by UIDs", Request("SearchUserFromUID", {}, {}, {}, {"U1", Repeated(65, "U")}), "UID" + too64,
       "SelectDocument:*WARNING* refused: UID" + too64},
      {"users of a group", Request("ListUserFromGroup", {{"Group", long256}}), "Group" + too255,
       "SelectDocument:*WARNING* refused: Group" + too255},
      {"login", Request("LoginUser", {{"LoginName", Repeated(5000, "x")}, {"Password", "pw"}}),
       "LoginName" + too255, "LoginUser:*WARNING* refused: LoginName" + too255},
      {"logout", Request("LogoutUser", {{"LoginName", Repeated(5000, "x")}}), "LoginName" + too255,
       "LogoutUser:*WARNING* refused: LoginName" + too255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Call(c.request)), "Fail|" + c.text + "|ERR01001") << c.what;
    EXPECT_TRUE(server_->Log().WaitForLine("USER", c.line)) << c.what;
  }
  ExpectNoException();
  // Nothing was written: the record, its lock and its groups are as made,
  // and no other record came to be.
  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  EXPECT_EQ(ReplyNode(got, "LastUpdate"), stamp);
  EXPECT_EQ(DocText(got, "Document/User/Account/Department"), "Dept");
  EXPECT_EQ(Column(Call("SearchUser"), "UID"), std::vector<std::string>{"U1"});
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U1"}}), "LockInfo"), std::vector<std::string>{""});
  EXPECT_TRUE(Rows(Call("ListGroupFromUser", {{"UID", "U1"}})).empty());
  EXPECT_FALSE(Exists(folder + "/_U1.xml"));
  // The login's refusal does not log the name it refused.
  for (const std::string& m : server_->Log().Messages("USER")) {
    EXPECT_EQ(m.find(Repeated(300, "x")), std::string::npos) << m.substr(0, 80);
  }
}

// The widths count characters: 255 kanji (765 bytes in UTF-8) fill a
// column of 255, and every path that writes or looks for such a text
// takes it.
TEST_F(UserFieldWidths, TextsAtTheLimitInKanjiAreStoredAndFound) {
  const std::string name = Repeated(255, kKanji), login = Repeated(254, kKanji) + "a";
  const std::string uid = Repeated(64, "u");
  Create(UserDoc(uid, login, {{"Account/Name", name}, {"Account/KanaName", Repeated(255, "ア")}}));
  kovel::Lines exact = Call("SearchUser", {{"Name", name}}, {"exact_name_match=yes"});
  EXPECT_EQ(Column(exact, "UID"), std::vector<std::string>{uid});
  EXPECT_EQ(Column(exact, "Name"), std::vector<std::string>{name});
  // A text as long as the column, searched for anywhere in it.
  EXPECT_EQ(Column(Call("SearchUser", {{"Name", name}}), "UID"), std::vector<std::string>{uid});
  EXPECT_EQ(Column(Call("SearchUser", {{"LoginName", login}}), "UID"), std::vector<std::string>{uid});

  const std::string group = Repeated(255, "群");
  ASSERT_EQ(ReplyResult(Call("UpdateUserGroup", {{"UID", uid}}, {}, {}, {group})), "Success");
  EXPECT_EQ(Column(Call("ListUserFromGroup", {{"Group", group}}), "UID"), std::vector<std::string>{uid});
  EXPECT_EQ(Column(Call("SearchUser", {{"Group", group}}), "UID"), std::vector<std::string>{uid});
  ASSERT_EQ(ReplyResult(Call("LockUser", {{"UID", uid}, {"LockInfo", name}})), "Success");
  ASSERT_EQ(ReplyResult(Call("UnlockUser", {{"UID", uid}, {"LockInfo", name}})), "Success");

  kovel::Lines in = Call("LoginUser", {{"LoginName", login}, {"Password", ""}});
  ASSERT_EQ(ReplyResult(in), "Success") << ErrorOf(in);
  kovel::Lines out = Call("LogoutUser", {{"LoginName", login}, {"SessionToken", ReplyNode(in, "NewSessionToken")}});
  EXPECT_EQ(ReplyResult(out), "Success") << ErrorOf(out);
  ExpectNoException();
}

}  // namespace
