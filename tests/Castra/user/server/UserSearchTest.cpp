// USER's ten list commands on the real server: the row limit and
// BreakList, the SearchUser criteria, the date ranges, the look-ups by UID
// and group, and what a list row shows.
#include <gtest/gtest.h>

#include "support/UserCalls.h"

using namespace castra_test;
using namespace user_test;

namespace {

// The tests share no state of their own: each one creates its users with Create, sends commands
// with Call, and reads the reply through Rows, Column, Field and ReplyNode. Exact row counts and
// UID lists hold only if the store starts without other users, so a fixture that seeded users
// would break them.
class UserSearch : public UserServerFixture {};

// Fifty-one users are one more than the default limit of 50, so a plain SearchUser has to drop one
// row and report BreakList "True". With maxlist=51 nothing is left out and BreakList stays empty:
// reaching the limit exactly is not a break.
TEST_F(UserSearch, RowLimitAndBreakList) {
  for (int i = 0; i < 51; ++i) {
    std::string n = std::to_string(i);
    // The sections alternate, 26 users in "even" and 25 in "odd". SectionList must fold them to
    // two rows, and its limit counts those distinct values, not the users behind them.
    Create(UserDoc("U" + n, "login" + n, {{"Account/Section", i % 2 ? "odd" : "even"}}));
  }
  struct Case {
    const char* command;
    std::vector<std::string> attrs;
    size_t rows;
    const char* breakList;
  };
  // Zero and negative limits are valid input: they succeed with no rows, and BreakList is "True"
  // because users were left out.
  const Case cases[] = {
      {"SearchUser", {}, 50, "True"},
      {"SearchUser", {"maxlist=51"}, 51, ""},
      {"SearchUser", {"maxlist=52"}, 51, ""},
      {"SearchUser", {"maxlist=0"}, 0, "True"},
      {"SearchUser", {"maxlist=-3"}, 0, "True"},
      {"SelectUser", {"maxlist=10"}, 10, "True"},
      {"SectionList", {}, 2, ""},
      {"SectionList", {"maxlist=1"}, 1, "True"},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call(c.command, {}, c.attrs);
    // A failed ASSERT ends the whole test, so the cases after it do not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_EQ(ReplyResult(r), "Success") << c.command << ": " << ErrorOf(r);
    EXPECT_EQ(Rows(r).size(), c.rows) << c.command;
    EXPECT_EQ(ReplyNode(r, "BreakList"), c.breakList) << c.command;
    EXPECT_NE(ReplyNode(r, "UsedDB"), "");
  }
  // SearchUserFromUID is in this list because it still parses maxlist, although the look-up test
  // below shows that the value does not shorten its reply.
  for (const char* command : {"SearchUser", "SectionList", "SearchUserFromUID"}) {
    EXPECT_EQ(Outcome(Call(command, {}, {"maxlist=abc"})), "Fail|'abc' is not a valid integer value|ERR01001")
        << command;
  }
  EXPECT_EQ(Column(Call("SectionList"), "Section"), (std::vector<std::string>{"even", "odd"}));
}

// Name and LoginName match any part of the value unless exact_name_match=yes is given. Department
// matches the whole value either way, so "Sale" finds nobody and "Sales" does not find "Sales &
// Support".
TEST_F(UserSearch, CriteriaMatchInPartOrExactly) {
  Create(UserDoc("U1", "tan", {{"Account/Name", "tan"}, {"Account/Department", "Sales"}}));
  Create(UserDoc("U2", "tanaka", {{"Account/Name", "Tanaka"}, {"Account/Department", "Sales & Support"}}));
  Create(UserDoc("U3", "bitan", {{"Account/Name", "bitan"}, {"Account/Department", "sales"},
                                 {"Account/WebProxyAppServer", "web1"}}));
  // The name holds "_" and "%", the wildcards of SQL LIKE, so that a search for "_y%" has stored
  // text to find: "x_y%z" contains it literally.
  Create(UserDoc("U4", "other", {{"Account/Name", "x_y%z"}, {"Account/UserID", "id4"},
                                 {"Account/JobDescription", "clerk"}, {"Account/Institution", "inst"},
                                 {"Account/Section", "S1"}, {"Account/WebProxyAppServer", "web1"}}));
  struct Case {
    Fields elements;
    std::vector<std::string> attrs;
    std::vector<std::string> uids;
  };
  // Name is case-sensitive: "tan" finds "tan" and "bitan" but not "Tanaka", while the lower-case
  // login "tanaka" does match. Several elements must all hold, so "web1" alone gives U3 and U4,
  // and adding Name "bi" leaves U3.
  const Case cases[] = {
      {{{"Name", "tan"}}, {}, {"U1", "U3"}},
      {{{"Name", "tan"}}, {"exact_name_match=yes"}, {"U1"}},
      {{{"LoginName", "tan"}}, {}, {"U1", "U2", "U3"}},
      {{{"LoginName", "tan"}}, {"exact_name_match=yes"}, {"U1"}},
      {{{"Department", "Sales"}}, {}, {"U1"}},
      {{{"Department", "Sales & Support"}}, {"exact_name_match=yes"}, {"U2"}},
      {{{"Department", "Sale"}}, {}, {}},
      {{{"UID", "U3"}}, {}, {"U3"}},
      {{{"UserID", "id4"}}, {}, {"U4"}},
      {{{"JobDescription", "clerk"}, {"Institution", "inst"}, {"Section", "S1"}}, {}, {"U4"}},
      {{{"WebProxyAppServer", "web1"}}, {}, {"U3", "U4"}},
      {{{"WebProxyAppServer", "web1"}, {"Name", "bi"}}, {}, {"U3"}},
      // A quote or a wildcard in a value is only a value.
      {{{"Name", "' or ''='"}}, {}, {}},
      {{{"UID", "U1' or '1'='1"}}, {}, {}},
      {{{"Name", "_y%"}}, {}, {"U4"}},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call("SearchUser", c.elements, c.attrs);
    // Reading elements[0] for the failure text needs at least one criterion in each case, so a
    // case with empty elements cannot be added here without a guard.
    ASSERT_EQ(ReplyResult(r), "Success") << c.elements[0].second << ": " << ErrorOf(r);
    EXPECT_EQ(Column(r, "UID"), c.uids) << c.elements[0].second;
  }
  // Values with markup characters come back as they were stored.
  EXPECT_EQ(Column(Call("DepartmentList"), "Department"),
            (std::vector<std::string>{"Dept", "Sales", "Sales & Support", "sales"}));
  // U1 and U2 set no proxy server, and together they give one empty row: an unset value is listed
  // once, not skipped.
  EXPECT_EQ(Column(Call("WebProxyAppServerList"), "WebProxyAppServer"), (std::vector<std::string>{"", "web1"}));
}

// U1 and U2 lie one second apart on either side of midnight. A "To" date must therefore reach
// 23:59:59 of its day, and a "From" date must start at 00:00:00.
TEST_F(UserSearch, DateRangesAreWholeDays) {
  // The timestamp attribute becomes the user's LastUpdate. The last login is given the same
  // moment, so both kinds of date range split U1 from U2 at the same point.
  Create(UserDoc("U1", "a", {{"Login/LastLoginTimeStamp", "2024/04/01 23:59:59"}}), {"timestamp=2024/04/01 23:59:59"});
  Create(UserDoc("U2", "b", {{"Login/LastLoginTimeStamp", "2024/04/02 00:00:00"}}), {"timestamp=2024/04/02 00:00:00"});
  // U3 has no login time, which keeps it out of the LastLoginDate ranges and makes it the one
  // match for data=null below.
  Create(UserDoc("U3", "c"), {"timestamp=2024/03/31 12:00:00"});
  struct Case {
    const char* command;
    Fields elements;
    std::vector<std::string> uids;
  };
  // The time of day in a criterion is dropped: "2024/04/02 13:00" still finds U2, last updated at
  // 00:00:00 that day.
  const Case cases[] = {
      {"SelectUser", {{"LastUpdateTo", "2024/04/01"}}, {"U1", "U3"}},
      {"SelectUser", {{"LastUpdateFrom", "2024/04/01"}}, {"U1", "U2"}},
      {"SelectUser", {{"LastUpdateFrom", "2024/04/01"}, {"LastUpdateTo", "2024/04/01"}}, {"U1"}},
      {"SelectUser", {}, {"U1", "U2", "U3"}},
      {"SearchUser", {{"LastUpdateFrom", "2024/04/02 13:00"}}, {"U2"}},
      {"SearchUser", {{"LastUpdateTo", "2024/03/31"}}, {"U3"}},
      {"SearchUser", {{"LastLoginDateTo", "2024/04/01"}}, {"U1"}},
      {"SearchUser", {{"LastLoginDateFrom", "2024/04/02"}}, {"U2"}},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call(c.command, c.elements);
    ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
    // One case has no elements, hence the test for empty before elements[0] is read.
    EXPECT_EQ(Column(r, "UID"), c.uids) << c.command << " " << (c.elements.empty() ? "" : c.elements[0].second);
  }
  // SelectUser rows: UID, DataFolder, LastUpdate.
  kovel::Lines sel = Call("SelectUser", {{"LastUpdateFrom", "2024/04/02"}});
  ASSERT_EQ(Rows(sel).size(), 1u);
  EXPECT_EQ(Rows(sel)[0].size(), 3u);
  EXPECT_EQ(Field(Rows(sel)[0], "LastUpdate"), "2024/04/02 00:00:00");

  // The data attribute of LastLoginDateFrom.
  auto withData = [&](const char* data, const std::string& from, const std::string& to) {
    // Fields holds only name and value pairs, so an element with its own attribute has to be added
    // to the request by hand.
    kovel::Lines req = Request("SearchUser", {{"LastLoginDateTo", to}});
    kovel::AddRequestNode2("LastLoginDateFrom", from, req, {std::string("data=") + data});
    return Column(Call(req), "UID");
  };
  // With data=null the dates do not count: U2's login fits both bounds, yet only U3, without a
  // login, is returned.
  EXPECT_EQ(withData("null", "2024/04/02", "2024/04/02"), std::vector<std::string>{"U3"});
  EXPECT_EQ(withData("not_null", "", "2024/04/01"), std::vector<std::string>{"U1"});
  // With both dates empty, not_null sets no bounds and returns whoever has logged in.
  EXPECT_EQ(withData("not_null", "", ""), (std::vector<std::string>{"U1", "U2"}));
  EXPECT_EQ(Outcome(Call("SelectUser", {{"LastUpdateTo", "2024-04-01"}})),
            "Fail|'2024-04-01' is not a valid date and time|ERR01001");
}

TEST_F(UserSearch, LookupsByUIDAndGroupAndWhatARowShows) {
  Create(UserDoc("U1", "tanaka", {{"Login/EncryptedPassword", "AbCdEfGhIjKl"},
                                  {"Login/EffectiveFrom", "2024/04/01"}}));
  Create(UserDoc("U2", "sato"));
  ASSERT_EQ(ReplyResult(Call("UpdateUserGroup", {{"UID", "U1"}}, {}, {}, {"admins"})), "Success");

  // Rows follow the order of the UIDs asked for. The empty UID gives no row, and the unknown one
  // gives a row with only RecordFound and UID, so four entries make three rows even with
  // maxlist=1.
  kovel::Lines r = Call("SearchUserFromUID", {}, {"maxlist=1"}, {}, {"U1", "NOSUCH", "", "U2"});
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
  std::vector<Fields> rows = Rows(r);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], (std::pair<std::string, std::string>{"RecordFound", "True"}));
  EXPECT_EQ(Field(rows[0], "UID"), "U1");
  EXPECT_EQ(rows[1], (Fields{{"RecordFound", "False"}, {"UID", "NOSUCH"}}));
  EXPECT_EQ(Field(rows[2], "UID"), "U2");
  EXPECT_EQ(ReplyNode(r, "BreakList"), "");

  // Every field of an item row, in order; the password form is not listed.
  const std::vector<std::string> names = {
      "RecordFound", "UID", "UserID", "ReferenceID", "Name", "KanjiName", "KanaName", "JobDescription",
      "Department", "Section", "Institution", "WebProxyAppServer", "LoginName", "EncryptedPassword",
      "AllowLogin", "LastLoginTimeStamp", "LastLogoutTimeStamp", "EffectiveFrom", "ExpirationDate",
      "LockInfo", "DataFolder", "LastUpdate"};
  std::vector<std::string> got;
  // Only the names are collected, so a field that is added, dropped or moved fails the comparison
  // even when the values are right.
  for (const auto& [k, v] : rows[0]) got.push_back(k);
  EXPECT_EQ(got, names);
  // The field keeps its place in the row but comes back empty, although U1 was created with a
  // value for it.
  EXPECT_EQ(Field(rows[0], "EncryptedPassword"), "");
  EXPECT_EQ(Field(rows[0], "EffectiveFrom"), "2024/04/01");
  EXPECT_EQ(Field(Rows(Call("SearchUser", {{"UID", "U1"}}))[0], "EncryptedPassword"), "");

  // Group matches in part, as Name does: "dmi" lies inside "admins", the group given to U1 above.
  EXPECT_EQ(Column(Call("SearchUser", {{"Group", "dmi"}}), "UID"), std::vector<std::string>{"U1"});
  EXPECT_EQ(Column(Call("LastUpdateDocument", {{"UID", "U2"}}), "LastUpdate").size(), 1u);
  struct Case {
    const char* command;
    Fields elements;
    std::vector<std::string> attrs;
    const char* outcome;
  };
  // With maxlist=0 the existing U1 gives the same error as an unknown UID, since the command takes
  // an empty result for a missing record.
  const Case cases[] = {
      {"LastUpdateDocument", {}, {}, "Fail|UID parameter error|ERR01001"},
      {"LastUpdateDocument", {{"UID", "NOSUCH"}}, {}, "Fail|record not found or db-error|ERR01001"},
      {"LastUpdateDocument", {{"UID", "U1"}}, {"maxlist=0"}, "Fail|record not found or db-error|ERR01001"},
      {"ListGroupFromUser", {}, {}, "Fail|UID parameter null|ERR01001"},
      {"ListUserFromGroup", {}, {}, "Fail|GroupName parameter null|ERR01001"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(Call(c.command, c.elements, c.attrs)), c.outcome) << c.command;
}

}  // namespace
