/*
 * Checks the two text steps that come before the database: turning named parameters into ?
 * markers, and cutting a script into statements. Both have to skip quoted text and comments, so
 * the inputs hide colons and semicolons there.
 */
#include <gtest/gtest.h>

#include "platform/firebird/FbSqlText.h"

using platform::fb::ParseNamedParams;
using platform::fb::SplitScript;

TEST(FbSqlText, NamedParametersBecomeMarkersOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"update counter set cnt1 = :p_cnt1 ", "update counter set cnt1 = ? ", {"P_CNT1"}},
      {"where ( key1 = :p_key1 ) and ( KEY2 = :P_Key2 )", "where ( key1 = ? ) and ( KEY2 = ? )",
       {"P_KEY1", "P_KEY2"}},
      {"select ':no' || :yes from t", "select ':no' || ? from t", {"YES"}},
      {"select 'it''s :no' from t where a=:a", "select 'it''s :no' from t where a=?", {"A"}},
      {"select \"odd:name\" from t", "select \"odd:name\" from t", {}},
      {"-- :c1\nselect /* :c2 */ :v from t", "-- :c1\nselect /* :c2 */ ? from t", {"V"}},
      {"select :a + :a, :b$1 from t", "select ? + ?, ? from t", {"A", "A", "B$1"}},
      {"select 1 from t where x = ':'", "select 1 from t where x = ':'", {}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseNamedParams(c.sql);
    EXPECT_EQ(parsed.Text, c.text) << c.sql;
    // Names come back in upper case, one for each marker in order. ":a + :a, :b$1" gives A, A,
    // B$1: the repeat is kept so that positions match the markers.
    EXPECT_EQ(parsed.Names, c.names) << c.sql;
  }
}

TEST(FbSqlText, ScriptSplitsAtSemicolonsOutsideQuotesAndComments) {
  const char* script =
      "/* header; with a semicolon */\n"
      "CREATE TABLE a (x VARCHAR(10));\n"
      "INSERT INTO a (x) VALUES ('one;two');\n"
      "-- a comment; only\n"
      ";\n"
      "  INSERT INTO a (x) VALUES ('it''s')  ;\n"
      "/* trailing comment */";
  auto parts = SplitScript(script);
  // Five semicolons lie outside quotes and comments or end a statement's text, yet only three
  // pieces count, since pieces holding nothing but comments are dropped.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[0].find("CREATE TABLE a"), std::string::npos);
  EXPECT_EQ(parts[1], "INSERT INTO a (x) VALUES ('one;two')");
  EXPECT_NE(parts[2].find("VALUES ('it''s')"), std::string::npos);
  EXPECT_TRUE(SplitScript("  \n-- nothing\n/* at all */").empty());
}
