// Channels as queues, bounded logs and sets.

#include <gtest/gtest.h>

#include "Castra/session/ChannelStringList.h"

using castra::EChannelStringList;
using castra::TChannelStringList;

namespace {

// Runs the call and hands back the message of its EChannelStringList, or an empty string when
// nothing is thrown. An exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EChannelStringList& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ChannelStringList, QueueFromBothEnds) {
  TChannelStringList c;
  c.Append("q", {"a", "b", "c"}, false);
  // With true, Pop and Shift only read the end they look at, so the count below is still 3; with
  // false they take the string out.
  EXPECT_EQ(c.Pop("q", true), "c");
  EXPECT_EQ(c.Shift("q", true), "a");
  EXPECT_EQ(c.Count("q"), 3);
  EXPECT_EQ(c.Pop("Q", false), "c");
  EXPECT_EQ(c.Shift("q", false), "a");
  EXPECT_EQ(c.Get("q", false), (kovel::Lines{"b"}));
  EXPECT_EQ(c.Shift("q", false), "b");
  // Emptied, the channel stays with no strings.
  EXPECT_EQ(c.Count("q"), 0);
  // An emptied channel gives an empty string, while a name that was never created throws.
  EXPECT_EQ(c.Pop("q", false), "");
  EXPECT_EQ(ErrorOf([&] { c.Pop("never", false); }), "channel not found");
  c.Append("q", {"x", ""}, true);  // Append keeps empty strings it is given
  EXPECT_EQ(c.Get("q", true), (kovel::Lines{"x", ""}));
  // Get with true removed the channel itself, hence -1 here against the 0 of an emptied one.
  EXPECT_EQ(c.Count("q"), -1);
}

TEST(ChannelStringList, BoundedLogDropsTheOldest) {
  struct Case {
    int limit;
    // From w, x, y, z a limit of 2 leaves y, z; zero or a negative limit sets no bound.
    kovel::Lines left;
  } cases[] = {{2, {"y", "z"}}, {1, {"z"}}, {0, {"w", "x", "y", "z"}}, {-3, {"w", "x", "y", "z"}}};
  for (const auto& k : cases) {
    TChannelStringList c;
    c.Append("log", {"w"}, false);
    for (const char* s : {"x", "y", "z"}) c.Add("log", s, k.limit, false);
    EXPECT_EQ(c.Get("log", false), k.left) << "limit " << k.limit;
  }
  // A refused unique Add drops nothing.
  TChannelStringList c;
  for (const char* s : {"a", "b"}) c.Add("log", s, 2, false);
  // "A" matches "a", so nothing is added. The log is already at its limit of 2, and trimming
  // before the duplicate check would lose "a".
  c.Add("log", "A", 2, true);
  EXPECT_EQ(c.Get("log", false), (kovel::Lines{"a", "b"}));
}

TEST(ChannelStringList, SetOperationsIgnoreCase) {
  TChannelStringList c;
  c.Add("Set", "x", 0, false);
  c.Add("set", "X", 0, true);
  EXPECT_EQ(c.Count("SET"), 1);
  c.Add("set", "X", 0, false);
  c.Add("set", "日本", 0, true);
  c.Add("set", "日本", 0, true);
  EXPECT_EQ(c.Get("set", false), (kovel::Lines{"x", "X", "日本"}));
  EXPECT_TRUE(c.Find("sEt", "x"));
  EXPECT_FALSE(c.Find("set", "y"));
  EXPECT_FALSE(c.Find("nochannel", "x"));
  c.Append("set", {"b", "a", "A"}, false);
  // Remove takes out every match whatever its case: here both "a" and "A", next both "x" and "X".
  c.Remove("set", "a");
  c.Remove("set", "X");
  EXPECT_EQ(c.Get("set", false), (kovel::Lines{"日本", "b"}));
  EXPECT_EQ(ErrorOf([&] { c.Remove("none", "a"); }), "channel not found");
  // Names in creation order with their first spelling.
  c.Add("Other", "o", 0, false);
  // Clear drops the channel, not just its strings, so the next Add creates it anew, after "Other"
  // and spelled "set".
  c.Clear("set");
  c.Add("set", "n", 0, false);
  EXPECT_EQ(c.List(), (kovel::Lines{"Other", "set"}));
  EXPECT_EQ(ErrorOf([&] { c.Clear("set2"); }), "channel not found");
}

TEST(ChannelStringList, EmptyNamesAndStringsAreRefusedWithoutChange) {
  TChannelStringList c;
  c.Add("c", "a", 0, false);
  const std::function<void()> calls[] = {
      [&] { c.Add("", "a", 0, false); }, [&] { c.Add("c", "", 0, false); },
      [&] { c.Append("", {"a"}, false); }, [&] { c.Pop("", false); },
      [&] { c.Shift("", false); },        [&] { c.Remove("c", ""); },
      [&] { c.Remove("", "a"); },         [&] { c.Clear(""); },
      [&] { c.Get("", true); },           [&] { c.Find("c", ""); },
      [&] { c.Count(""); },
  };
  // The empty argument is reported ahead of any lookup: Count gives no -1, Find no false, and Pop
  // no "channel not found".
  for (const auto& f : calls) EXPECT_EQ(ErrorOf(f), "invalid params");
  EXPECT_EQ(c.Get("c", false), (kovel::Lines{"a"}));
  EXPECT_EQ(c.List(), (kovel::Lines{"c"}));
}
