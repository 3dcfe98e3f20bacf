// Comma texts and line-list searches.

#include "kovel/StringLists.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kovel;

TEST(StringLists, FindSubStr) {
  const Lines list = {"  <Item>", "abc", "xabc", "abcdef", "ABC"};
  struct Case {
    const char* sub;
    int start;
    int expected;
  };
  const Case cases[] = {
      {"abc", 0, 1},       // first line that begins with it
      {"abc", 2, 3},       // "xabc" holds it but does not begin with it
      {"abc", 4, -1},      // case matters
      {"ABC", 0, 4},
      {"abc", 5, -1},      // StartIdx equal to the number of lines
      {"abc", 99, -1},     // far past the end
      {"abc", -3, 1},      // negative start counts as 0
      {"  <Item>", 0, 0},
      {"abcdefg", 0, -1},  // longer than any line it could start
      {"", 2, 2},          // every line begins with the empty text
  };
  for (const Case& c : cases)
    EXPECT_EQ(XmtFindSubStr(list, c.sub, c.start), c.expected) << c.sub << " from " << c.start;
  EXPECT_EQ(XmtFindSubStr(Lines{}, "a", 0), -1);
}

TEST(StringLists, AddCSVItem) {
  struct Case {
    const char* before;
    const char* item;
    const char* after;
  };
  const Case cases[] = {
      {"", "alpha", "alpha"},                         // empty text: the item alone
      {"alpha,beta", "gamma", "alpha,beta,gamma"},
      {"alpha,beta", "BETA", "alpha,beta"},           // present in other case: unchanged
      {"alpha", "two words", "alpha,\"two words\""},  // blank: quoted
      {"alpha", "a,b", "alpha,\"a,b\""},              // comma: quoted
      {"alpha", "say \"hi\"", "alpha,\"say \"\"hi\"\"\""},  // quotes doubled
      {"alpha", "tab\there", "alpha,\"tab\there\""},  // control character: quoted
      {"\"two words\"", "TWO WORDS", "\"two words\""},  // quoted item read back whole
      {"a b", "c", "a,b,c"},                          // unquoted items end at a blank
      {"  a ,  b  ", "c", "a,b,c"},                   // blanks around items skipped
      {"a,", "b", "a,,b"},                            // trailing comma: an empty item
      {"\"unterminated", "x", "unterminated,x"},      // runs to the end
      {"", "", "\"\""},                               // one empty item is written ""
      {"\"\"", "", "\"\""},
      {"日本,語", "日本", "日本,語"},                 // other bytes are plain text
  };
  for (const Case& c : cases) {
    std::string s = c.before;
    XmtAddCSVItem(s, c.item);
    EXPECT_EQ(s, c.after) << "[" << c.before << "] + [" << c.item << "]";
  }
}

TEST(StringLists, CommaTextRoundTrip) {
  const Lines items = {"plain", "", "with blank", "q\"uote", "a,b", "\x01", "x"};
  const std::string text = XmtJoinCommaText(items);
  EXPECT_EQ(text, "plain,,\"with blank\",\"q\"\"uote\",\"a,b\",\"\x01\",x");
  EXPECT_EQ(XmtSplitCommaText(text), items);
}

}  // namespace
