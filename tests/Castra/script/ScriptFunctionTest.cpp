// The frame of the script functions: argument counts and kinds, the trap
// and the failures that end a run, the requests a function sends and the
// replies it reads back. Functions of the test's own are registered in a
// pool whose host answers their requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"

using namespace script_test;
using castra::TCallResult;
using castra::TLUASessionPool;
using castra::script::TScriptFunction;

namespace {

// t_kinds(text, whole, number, flag): the four kinds as read.
CASTRA_SCRIPT_FUNCTION(t_kinds) {
  // A wrong count throws a failure that ends the whole run, so nothing after this line sees a
  // missing argument.
  F.ExpectCount(4);
  F.PushText(F.Text(1));
  F.PushInt(F.Int(2));
  F.PushNumber(F.Number(3));
  F.PushBool(F.Flag(4));
  // The return value is the number of results pushed and must match the pushes above.
  return 4;
}

// t_optional(a[, b]): b read as text only when given.
CASTRA_SCRIPT_FUNCTION(t_optional) {
  F.ExpectCount(1, 2);
  // Given tells a missing argument from an explicit nil: t_optional(1) yields "default", but
  // t_optional(1, nil) yields "given:" because nil reads as an empty text.
  F.PushText(F.Given(2) ? "given:" + F.Text(2) : std::string("default"));
  return 1;
}

// t_trap(mode): 1 fails before any result, 2 after results began.
CASTRA_SCRIPT_FUNCTION(t_trap) {
  F.ExpectCount(1);
  if (F.Int(1) == 1) throw std::runtime_error("plain failure");
  // From here on the trap answers true alone instead of false when something throws. The text
  // pushed below is dropped, so the script never sees half a result.
  F.BeginResults();
  F.PushTrue();
  F.PushText("partial");
  throw std::runtime_error("late failure");
}

// t_end(): a failure that ends the run.
CASTRA_SCRIPT_FUNCTION(t_end) { throw castra::EScriptRunEnd("ended by t_end"); }

// t_table(tbl): true and "k=v;..." sorted, from the table's pairs.
CASTRA_SCRIPT_FUNCTION(t_table) {
  F.ExpectCount(1);
  std::vector<std::string> keys, values, pairs;
  // A value or key of an unfit kind, such as a boolean, throws here and the trap answers false. An
  // argument that is no table leaves both lists empty instead.
  F.ParamTable(1, keys, values);
  for (size_t i = 0; i < keys.size(); ++i) pairs.push_back(keys[i] + "=" + values[i]);
  // Lua gives no fixed order for the pairs of a table, so they are sorted to make the expected
  // text stable.
  std::sort(pairs.begin(), pairs.end());
  std::string joined;
  for (const auto& p : pairs) joined += (joined.empty() ? "" : ";") + p;
  // With a text, PushTrue pushes both true and the text and gives back the count of results.
  return F.PushTrue(joined);
}

// t_get(key): one request, one value back.
CASTRA_SCRIPT_FUNCTION(t_get) {
  F.ExpectCount(1);
  // The first list becomes elements of the request, the second attributes of its command. The key
  // is escaped here by the function itself.
  kovel::TSubReply r = F.Call("SESSION", "GetGlobalParam", {{"Key", F.Escape(F.Text(1))}}, {{"after_delete", "no"}});
  // FailedCall logs an *ERROR* line and answers false, whereas a throw, as in t_list, is logged by
  // the trap as *EXCEPTION*.
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue(F.ReplyText(r, "Value"));
}

// t_list(): a list request; its failure raises inside the trap.
CASTRA_SCRIPT_FUNCTION(t_list) {
  F.ExpectCount(0);
  kovel::TSubReply r = F.Call("SESSION", "GetGlobalStringListEx", {{"Channel", "c"}}, {{"maxlist", "5000"}});
  if (!r.Ok) throw castra::ELUASessionCtrlError("GetGlobalStringListEx failed, " + r.RawErrorText);
  // Begun only after the reply was checked, so a failed request still answers false rather than
  // true.
  F.BeginResults();
  F.PushTrue();
  F.PushList(F.ReplyList(r));
  return 2;
}

// Holds a pool with a single session whose functions are the standard table plus those above, and
// a fake host that answers requests and collects the log. A test sets host.Answer before it runs a
// script that sends a request.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notes live outside the fixture, so any left by an earlier test are thrown away first.
    TakeNotes();
    std::vector<TScriptFunction> f = castra::script::ScriptFunctionTable();
    for (TScriptFunction t : std::initializer_list<TScriptFunction>{
             {"t_note", &t_note}, {"t_kinds", &t_kinds}, {"t_optional", &t_optional}, {"t_trap", &t_trap},
             {"t_end", &t_end}, {"t_table", &t_table}, {"t_get", &t_get}, {"t_list", &t_list}}) {
      f.push_back(t);
    }
    pool = std::make_shared<TLUASessionPool>(1, folder.Path(), f, &host,
                                             [this](const std::string& m, const std::string& t, int) {
                                               host.LogLines.Add(m, t);
                                             });
    // A fatal failure in SetUp keeps the test body from running on a pool that did not start.
    ASSERT_TRUE(pool->InitPool());
  }
  std::string Run(const std::string& Source) { return RunText(*pool, RunOf(Source)); }

  // A reply to Request: Result, and Reply/Value or the List block.
  static kovel::Lines ReplyTo(const kovel::Lines& Request, bool Ok, const std::string& Value,
                              const std::vector<std::string>* Items = nullptr) {
    // Value serves two ends: on success it becomes the Value node, left out when empty, and on
    // failure it is passed on as the error text.
    std::vector<std::pair<std::string, std::string>> nodes;
    if (Ok && !Value.empty()) nodes.emplace_back("Value", Value);
    return script_test::ReplyTo(Request, Ok, nodes, Ok ? "" : Value, Items);
  }

  TScriptFolder folder;
  TFakeHost host;
  // Declared last and so destroyed first: the pool holds a plain pointer to host, and its log
  // callback uses this object.
  std::shared_ptr<TLUASessionPool> pool;
};

}  // namespace

// The scripts try to swallow the failure with pcall, in an endless loop and in a coroutine. If
// pcall could catch it, the loop would never end and the others would leave a note.
TEST_F(Frame, AWrongArgumentCountEndsTheRunAndCannotBeCaught) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"t_kinds(1, 2, 3)", "incorrect argument (t_kinds)"},
      {"t_kinds(1, 2, 3, 4, 5)", "incorrect argument (t_kinds)"},
      {"local ok = pcall(t_optional) t_note('caught', ok)", "incorrect argument (t_optional)"},
      {"pcall(t_end) t_note('caught')", "ended by t_end"},
      {"while true do pcall(t_end) end", "ended by t_end"},
      {"local co = coroutine.create(function() t_end() end) coroutine.resume(co) t_note('caught')", "ended by t_end"},
      {"wait_time(1, 2)", "incorrect argument (wait_time)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.source), c.text) << c.source;
  }
  EXPECT_TRUE(TakeNotes().empty());
  // The pool's only session still runs scripts after all the ended runs above.
  EXPECT_EQ(Run("t_note(t_optional(1), t_optional(1, nil), t_optional(1, 'x'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"default", "given:", "given:x"}));
}

// Unfit arguments do not fail but read as a default: nil or a table as an empty text, true as the
// whole number 0, 'x' as the number 0. Text ends at a zero byte. Whole numbers wrap at 32 bits, so
// 2147483653 - 4294967296 gives -2147483643. Flags follow Lua truth, so 0, '' and {} are all true.
TEST_F(Frame, ArgumentKinds) {
  struct Case {
    const char* args;
    std::vector<std::string> read;
  } cases[] = {
      {"12.5, '42', '3.5', 0", {"12.5", "42", "3.5", "true"}},
      {"nil, nil, nil, nil", {"", "0", "0", "false"}},
      {"{}, true, 'x', ''", {"", "0", "0", "true"}},
      {"'a\\0b', 2147483653, 1e300, false", {"a", "-2147483643", "1e+300", "false"}},
      // Every character stays, one CP932 cannot hold too; bytes that are
      // no character become '?'.
      {"'\\240\\159\\152\\128\\230\\151\\165\\230\\156\\172', '-7', '0x10', {}",
       {"\xF0\x9F\x98\x80\xE6\x97\xA5\xE6\x9C\xAC", "-7", "16", "true"}},
      {"'\\194\\165\\255x', 0, 0, 0", {"\xC2\xA5?x", "0", "0", "true"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(t_kinds(") + c.args + "))"), "") << c.args;
    EXPECT_EQ(TakeNotes(), c.read) << c.args;
  }
}

TEST_F(Frame, TheTrapLogsAndAnswersFalseOrTrueAlone) {
  // select('#', ...) counts the results, which tells a lone false or true from one followed by
  // nil. Each mode is called twice, hence the two log lines expected for each.
  EXPECT_EQ(Run("t_note(select('#', t_trap(1)), t_trap(1)) t_note(select('#', t_trap(2)), t_trap(2))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false", "1", "true"}));
  EXPECT_EQ(host.LogLines.Count("LUASessionPool|t_trap:*EXCEPTION* plain failure"), 2u);
  EXPECT_EQ(host.LogLines.Count("LUASessionPool|t_trap:*EXCEPTION* late failure"), 2u);
}

TEST_F(Frame, TableArguments) {
  EXPECT_EQ(Run("t_note(t_table({a = 1, [2] = 'x', ['k'] = 2.5})) t_note(t_table({})) "
                "t_note(t_table({a = true})) t_note(t_table({[true] = 1})) t_note(t_table('no table'))"),
            "");
  // The good tables give two notes each, the two bad ones a single false, and the text argument
  // true with an empty text. Key 2 sorts before the letters and is read as text.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "2=x;a=1;k=2.5", "true", "", "false", "false",
                                                   "true", ""}));
  EXPECT_TRUE(host.LogLines.Contains("t_table:*EXCEPTION* ParseParamTable:incorrect \"value\" type"));
  EXPECT_TRUE(host.LogLines.Contains("t_table:*EXCEPTION* ParseParamTable:incorrect \"key\" type"));
}

TEST_F(Frame, RequestsCarryEscapedTextsAndRepliesComeBackPlain) {
  // The host sees the key still escaped. It makes it plain, wraps it in characters that need
  // escaping, and escapes the whole again, so the test covers both directions.
  host.Answer = [](const kovel::Lines& q) {
    TCallResult r;
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    std::string key = kovel::GetPathText(d, "Request/Key");
    r.Ok = key != "fail";
    std::string plain = kovel::XmtReplaceXMLText(key, false);
    r.Reply = ReplyTo(q, r.Ok, r.Ok ? kovel::XmtReplaceXMLText("<" + plain + ">[x]", true) : "no such key@#33;");
    if (!r.Ok) r.ErrorText = "no such key@#33;";
    return r;
  };
  EXPECT_EQ(Run("t_note(t_get('a&b<c\\r\\n')) t_note(t_get('fail'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "<a&b<c\r\n>[x]", "false"}));
  auto requests = host.TakeRequests();
  ASSERT_EQ(requests.size(), 2u);
  pugi::xml_document first;
  kovel::LoadLines(first, requests[0]);
  EXPECT_EQ(kovel::GetPathText(first, "Request/Class"), "SESSION");
  EXPECT_EQ(kovel::GetPathText(first, "Request/Key"), "a@#38;b@#60;c@#13;@#10;");
  EXPECT_STREQ(kovel::FindPath(first, "Request/Command").attribute("after_delete").value(), "no");
  // The log keeps the error text as the service sent it, with @#33; left escaped.
  EXPECT_TRUE(host.LogLines.Contains("LUASessionPool|t_get:*ERROR* no such key@#33;"));
}

TEST_F(Frame, ListReplies) {
  std::vector<std::string> items = {"one", "tw@#38;o", "\xE6\x97\xA5"};
  int call = 0;
  host.Answer = [&](const kovel::Lines& q) {
    TCallResult r;
    // The counter is raised here, before the next line reads it. The first call sees 1 and gets
    // the items, the second succeeds without a list, and the third fails.
    r.Ok = call++ < 2;
    r.Reply = ReplyTo(q, r.Ok, r.Ok ? "" : "broken", call == 1 ? &items : nullptr);
    r.ErrorText = r.Ok ? "" : "broken";
    return r;
  };
  EXPECT_EQ(Run("local ok, l = t_list() t_note(ok, #l, l[1], l[2], l[3]) "
                "ok, l = t_list() t_note(ok, #l) t_note(t_list())"),
            "");
  // A successful reply without a list still gives the script a table, of length 0, so it can be
  // told from a failure.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "3", "one", "tw&o", "\xE6\x97\xA5", "true", "0",
                                                   "false"}));
  EXPECT_TRUE(host.LogLines.Contains("t_list:*EXCEPTION* GetGlobalStringListEx failed, broken"));
}

TEST_F(Frame, WithoutAServerARequestFails) {
  // A second pool with a null host. The request fails like one refused by a service: t_get logs
  // the error and answers false, and the run itself goes on.
  TLUASessionPool bare(1, folder.Path(), {{"t_get", &t_get}, {"t_note", &t_note}}, nullptr, host.LogLines.Sink());
  ASSERT_TRUE(bare.InitPool());
  EXPECT_EQ(RunText(bare, RunOf("t_note(t_get('k'))")), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false"}));
  EXPECT_TRUE(host.LogLines.Contains("t_get:*ERROR* service is not running"));
}
