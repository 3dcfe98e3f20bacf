// Channel string lists on the real server: a channel as queue, bounded log
// and set, listings cut at maxlist, and texts kept as sent.

#include <gtest/gtest.h>

#include "support/SessionCalls.h"

using namespace castra_test;
using namespace session_test;

namespace {

// Drives the channel commands through requests to a running server, with a server object of its
// own for each test. Ex turns a short operation name into the full command, Node also expects
// success and picks one value from the reply, and Strings reads a channel back. Channels live on
// the server between calls, so the steps within a test build on each other and their order
// matters.
class ChannelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Start();
    // A fatal failure in SetUp keeps the test body from running, so no request goes out to a
    // module that is not online.
    ASSERT_TRUE(s.WaitModule("SESSION", "ONLINE"));
  }
  kovel::Lines Ex(const std::string& Op, const Fields& Elements, const std::vector<std::string>& Attrs = {},
                  const std::vector<std::string>& Records = {}) {
    return s.Call(Request(Op + "GlobalStringListEx", Elements, Attrs, {}, Records));
  }
  std::string Node(const std::string& Op, const Fields& Elements, const std::string& Name,
                   const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Ex(Op, Elements, Attrs);
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(Outcome(r), "Success||") << Op;
    return ReplyNode(r, Name);
  }
  std::vector<std::string> Strings(const std::string& Channel, const std::vector<std::string>& Attrs = {}) {
    return ChildTexts(Ex("Get", {{"Channel", Channel}}, Attrs), "List/Records");
  }

  CastraServer s;
};

}  // namespace

TEST_F(ChannelServer, Queue) {
  ASSERT_EQ(Outcome(Ex("Append", {{"Channel", "jobs"}}, {}, {"j1", "", "j2", "j3"})), "Success||");
  EXPECT_EQ(Strings("jobs"), (std::vector<std::string>{"j1", "j2", "j3"}));  // empty records are skipped
  // A peek leaves the string in place, which is why the next Shift answers j1 again. The
  // upper-case name reaches the same channel.
  EXPECT_EQ(Node("Shift", {{"Channel", "JOBS"}}, "String", {"peek_only=yes"}), "j1");
  EXPECT_EQ(Node("Shift", {{"Channel", "jobs"}}, "String"), "j1");
  EXPECT_EQ(Node("Pop", {{"Channel", "jobs"}}, "String", {"peek_only=yes"}), "j3");
  EXPECT_EQ(Node("Pop", {{"Channel", "jobs"}}, "String"), "j3");
  EXPECT_EQ(Node("Shift", {{"Channel", "jobs"}}, "String"), "j2");
  // Drained, the channel stays with no strings.
  EXPECT_EQ(Node("Shift", {{"Channel", "jobs"}}, "String"), "");
  // 0 means a channel that exists but holds nothing; after Clear below, the count is -1 because
  // the channel itself is gone.
  EXPECT_EQ(Node("Count", {{"Channel", "jobs"}}, "Count"), "0");
  // before_delete empties the channel before the new strings go in, so the second call leaves y
  // alone instead of x and y.
  Ex("Append", {{"Channel", "jobs"}}, {"before_delete=yes"}, {"x"});
  Ex("Append", {{"Channel", "jobs"}}, {"before_delete=yes"}, {"y"});
  EXPECT_EQ(Strings("jobs"), (std::vector<std::string>{"y"}));
  Ex("Clear", {{"Channel", "jobs"}});
  EXPECT_EQ(Node("Count", {{"Channel", "jobs"}}, "Count"), "-1");

  struct Case {
    const char* op;
    Fields elements;
    std::string outcome;
  } cases[] = {
      {"Pop", {{"Channel", "never"}}, "Fail|channel not found|ERR01001"},
      {"Shift", {{"Channel", "never"}}, "Fail|channel not found|ERR01001"},
      {"Remove", {{"Channel", "never"}, {"String", "x"}}, "Fail|channel not found|ERR01001"},
      {"Clear", {{"Channel", "never"}}, "Success||"},
      {"Get", {{"Channel", "never"}}, "Success||"},
      {"Pop", {}, "Fail|parameter null|ERR01001"},
      {"Add", {{"Channel", "c"}}, "Fail|parameter null|ERR01001"},
      {"Find", {{"String", "x"}}, "Fail|parameter null|ERR01001"},
      {"Count", {}, "Fail|parameter null|ERR01001"},
  };
  // On an unknown channel, taking or removing a string fails, while Clear and Get succeed. Leaving
  // out a required element is a different error, parameter null.
  for (const auto& c : cases) EXPECT_EQ(Outcome(Ex(c.op, c.elements)), c.outcome) << c.op;
}

TEST_F(ChannelServer, BoundedLogAndSet) {
  // With limit=3 the fourth add pushes out the oldest string, e1.
  for (const char* e : {"e1", "e2", "e3", "e4"}) Ex("Add", {{"Channel", "log"}, {"String", e}}, {"limit=3"});
  EXPECT_EQ(Strings("log"), (std::vector<std::string>{"e2", "e3", "e4"}));
  // E4 counts as equal to e4, so nothing is added, and the limit does not push e2 out either.
  Ex("Add", {{"Channel", "log"}, {"String", "E4"}}, {"limit=3", "unique_only=yes"});
  EXPECT_EQ(Strings("log"), (std::vector<std::string>{"e2", "e3", "e4"}));

  for (const char* m : {"alice", "bob", "ALICE"}) Ex("Add", {{"Channel", "members"}, {"String", m}}, {"unique_only=yes"});
  EXPECT_EQ(Strings("members"), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(Node("Find", {{"Channel", "Members"}, {"String", "Bob"}}, "Found"), "True");
  EXPECT_EQ(Node("Find", {{"Channel", "members"}, {"String", "carol"}}, "Found"), "False");
  EXPECT_EQ(Node("Find", {{"Channel", "nobody"}, {"String", "bob"}}, "Found"), "False");
  // Without unique_only the repeat goes in, giving alice, bob, Bob. The Remove that follows takes
  // both spellings, since it ignores case and does not stop at the first match.
  Ex("Add", {{"Channel", "members"}, {"String", "Bob"}});
  Ex("Remove", {{"Channel", "members"}, {"String", "BOB"}});
  EXPECT_EQ(Strings("members"), (std::vector<std::string>{"alice"}));
  // A limit that is no number: no reply document at all, nothing added.
  EXPECT_TRUE(Ex("Add", {{"Channel", "log"}, {"String", "x"}}, {"limit=abc"}).empty());
  EXPECT_EQ(Strings("log").size(), 3u);
}

TEST_F(ChannelServer, ListingsStopAtMaxlist) {
  for (const char* c : {"a1", "b", "a2"}) Ex("Add", {{"Channel", c}, {"String", "s"}});
  // The channel text selects by prefix, but maxlist also counts the channels passed over: a1 and b
  // use up the two, so a2 is not reached and BreakList reports the cut.
  kovel::Lines r = Ex("List", {{"Channel", "a"}}, {"maxlist=2"});
  EXPECT_EQ(ChildTexts(r, "List/Records"), (std::vector<std::string>{"a1"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "True");
  r = Ex("List", {});
  EXPECT_EQ(ChildTexts(r, "List/Records"), (std::vector<std::string>{"a1", "b", "a2"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "");

  Ex("Append", {{"Channel", "many"}}, {}, {"1", "2", "3"});
  r = Ex("Get", {{"Channel", "many"}}, {"maxlist=2", "after_delete=yes"});
  EXPECT_EQ(ChildTexts(r, "List/Records"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "True");
  // Only what the reply carried was taken; the rest waits for the next read.
  EXPECT_EQ(Strings("many"), (std::vector<std::string>{"3"}));
  // One string is left, below the limit of 2, so there is no BreakList. Taking the last string
  // this way removes the channel, unlike draining it with Shift or Pop.
  r = Ex("Get", {{"Channel", "many"}}, {"maxlist=2", "after_delete=yes"});
  EXPECT_EQ(ChildTexts(r, "List/Records"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "");
  EXPECT_EQ(Node("Count", {{"Channel", "many"}}, "Count"), "-1");  // all of it went

  // A maxlist that is no number fails the request as a whole, before it
  // touches anything.
  Ex("Append", {{"Channel", "keep"}}, {}, {"k"});
  std::string error;
  // Called directly because Ex has no way to hand back the error text.
  r = s.Call(Request("GetGlobalStringListEx", {{"Channel", "keep"}}, {"maxlist=ten", "after_delete=yes"}), &error);
  EXPECT_NE(ReplyResult(r), "Success");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Strings("keep"), (std::vector<std::string>{"k"}));
}

TEST_F(ChannelServer, TextsAreKeptAsSent) {
  // Markup, text that already looks escaped, a full-width space and half-width kana: each would
  // show a conversion done once too often or a width being folded.
  const std::vector<std::string> texts = {"<tag>&amp;", "@#60;escaped@#62;", "日本語　全角スペース", "ｶﾀｶﾅ"};
  Ex("Append", {{"Channel", "テキスト"}}, {}, texts);
  EXPECT_EQ(Strings("テキスト"), texts);
  EXPECT_EQ(Node("Shift", {{"Channel", "テキスト"}}, "String"), texts[0]);
  // Looks for texts[1] because the Shift above has already taken texts[0] out of the channel.
  EXPECT_EQ(Node("Find", {{"Channel", "テキスト"}, {"String", texts[1]}}, "Found"), "True");
  EXPECT_EQ(ChildTexts(Ex("List", {}), "List/Records"), (std::vector<std::string>{"テキスト"}));
}
