// SESSION parameter stores on the real server: global parameters shared
// by clients, session parameters, the watch channel, emulated lists, bulk
// session commands and address registration.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/SessionCalls.h"
#include "kovel/Identifiers.h"

using namespace castra_test;
using namespace session_test;
using namespace std::chrono_literals;

namespace {

// Exercises the parameter stores through requests to a running server, checking the replies and
// then reading the stores back. Global sends a plain command, while the call lambdas in the
// session tests put the token in front of the other elements. Keys and values cross the wire
// escaped, so tests encode on the way in and decode on the way out, using one library function
// with its flag turned round. The stores keep their contents between calls, so later expectations
// in a test rest on earlier writes.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

class ParamStoreServer : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Start();
    ASSERT_TRUE(s.WaitModule("SESSION", "ONLINE"));
  }
  kovel::Lines Global(const std::string& Command, const Fields& Elements, const std::vector<std::string>& Attrs = {}) {
    return s.Call(Request(Command, Elements, Attrs));
  }
  // An absent key also reads as empty text with a successful reply, so tests that must prove a key
  // is gone look at GlobalLines instead.
  std::string Get(const std::string& Key) { return ReplyNode(Global("GetGlobalParam", {{"Key", Key}}), "Value"); }
  std::vector<std::string> GlobalLines() { return ChildTexts(Global("ListGlobalParams", {}), "List/GlobalParams"); }
  size_t LogCount(const std::string& Needle) {
    size_t n = 0;
    // Adds one for each line that holds the text, however often the text occurs within that line.
    for (const auto& l : s.Log().Lines()) n += l.find(Needle) != std::string::npos;
    return n;
  }

  CastraServer s;
};

}  // namespace

TEST_F(ParamStoreServer, GlobalParameterSharedBetweenClients) {
  // The two sender names stand for separate clients: what client-a writes, client-b reads,
  // increments and deletes, and client-a then finds it gone.
  kovel::Lines r = s.Call(From("client-a", Request("UpdateGlobalParam", {{"Key", "Counter"}, {"Value", "41"}})));
  ASSERT_EQ(Outcome(r), "Success||");
  EXPECT_EQ(ReplyNode(r, "Value"), "");  // writing commands answer no value

  r = s.Call(From("client-b", Request("GetGlobalParam", {{"Key", "COUNTER"}})));
  EXPECT_EQ(ReplyNode(r, "Value"), "41");
  // Counter, COUNTER and counter all reach the same entry, because key lookup ignores case.
  r = s.Call(From("client-b", Request("IncGlobalParam", {{"Key", "counter"}})));
  EXPECT_EQ(ReplyNode(r, "Value"), "42");
  // With after_delete the reply still carries the value, 42, and the key is removed afterwards.
  r = s.Call(From("client-b", Request("GetGlobalParam", {{"Key", "Counter"}}, {"after_delete=yes"})));
  EXPECT_EQ(ReplyNode(r, "Value"), "42");
  r = s.Call(From("client-a", Request("GetGlobalParam", {{"Key", "Counter"}})));
  EXPECT_EQ(Outcome(r), "Success||");
  EXPECT_EQ(ReplyNode(r, "Value"), "");
  EXPECT_TRUE(GlobalLines().empty());
}

TEST_F(ParamStoreServer, IncrementDecrementAndClearRules) {
  struct Case {
    const char* command;
    // An empty text here amounts to absent too, since updating a key with an empty value removes
    // it.
    const char* before;  // nullptr: absent
    const char* value;
    bool present;
  } cases[] = {
      {"IncGlobalParam", nullptr, "1", true}, {"IncGlobalParam", "abc", "1", true},
      {"IncGlobalParam", "41", "42", true},   {"IncGlobalParam", "", "1", true},
      {"DecGlobalParam", "2", "1", true},     {"DecGlobalParam", "1", "", false},
      {"DecGlobalParam", "x", "", false},     {"DecGlobalParam", nullptr, "", false},
  };
  // A missing or unreadable number counts as 0, so Inc gives 1 for both. Dec keeps the key only
  // while the result is above zero: 2 becomes 1 and stays, 1 becomes 0 and the key goes, with an
  // empty value in the reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.before ? c.before : "(absent)"));
    // Starts each case from an empty store, so that the number of lines at the end tells whether n
    // itself is present.
    Global("ClearGlobalParams", {});
    if (c.before) Global("UpdateGlobalParam", {{"Key", "n"}, {"Value", c.before}});
    kovel::Lines r = Global(c.command, {{"Key", "n"}});
    EXPECT_EQ(Outcome(r), "Success||");
    EXPECT_EQ(ReplyNode(r, "Value"), c.value);
    EXPECT_EQ(GlobalLines().size(), c.present ? 1u : 0u);
  }

  Global("ClearGlobalParams", {});
  for (const char* k : {"ab", "abc", "AB2", "x"}) Global("UpdateGlobalParam", {{"Key", k}, {"Value", "1"}});
  // Without exact_name_match the key is a prefix, and here case counts: ab and abc go, AB2 stays.
  Global("ClearGlobalParams", {{"Key", "ab"}});
  EXPECT_EQ(GlobalLines(), (std::vector<std::string>{"AB2=1", "x=1"}));
  // An exact match ignores case, unlike the prefix form, so ab2 removes AB2.
  Global("ClearGlobalParams", {{"Key", "ab2"}}, {"exact_name_match=yes"});
  EXPECT_EQ(GlobalLines(), (std::vector<std::string>{"x=1"}));
  EXPECT_EQ(ChildTexts(Global("ListGlobalParams", {}, {"key_only=yes"}), "List/GlobalParams"),
            (std::vector<std::string>{"x"}));
  Global("ClearGlobalParams", {});
  EXPECT_TRUE(GlobalLines().empty());
}

TEST_F(ParamStoreServer, EscapedJapaneseAndEmptyTexts) {
  // Keys and values travel escaped; the store holds them plain.
  const std::string key = "鍵[1]&<x>%*\t";
  // Mixes markup, an entity that must not be decoded twice, a line break and full-width brackets.
  const std::string value = "値 <b>&amp;\r\nline2 ［全角］";
  ASSERT_EQ(Outcome(Global("UpdateGlobalParam", {{"Key", Enc(key)}, {"Value", Enc(value)}})), "Success||");
  EXPECT_EQ(Dec(Get(Enc(key))), value);
  // The raw reply is compared as well, to pin down that the server escapes exactly as the client
  // does.
  EXPECT_EQ(Get(Enc(key)), Enc(value));
  // The listing escapes the joined key=value line as a whole; the line break inside the value does
  // not split it into two entries.
  EXPECT_EQ(GlobalLines(), (std::vector<std::string>{Enc(key + "=" + value)}));

  // A key with an equals sign is refused because entries are listed as key=value: a=b with value v
  // would read the same as key a with value b=v.
  struct Case {
    const char* command;
    Fields elements;
    std::string outcome;
  } cases[] = {
      {"UpdateGlobalParam", {{"Value", "v"}}, "Fail|Key is null|ERR01001"},
      {"GetGlobalParam", {}, "Fail|Key is null|ERR01001"},
      {"IncGlobalParam", {{"Key", ""}}, "Fail|Key is null|ERR01001"},
      {"DecGlobalParam", {}, "Fail|Key is null|ERR01001"},
      {"UpdateGlobalParam", {{"Key", "a=b"}, {"Value", "v"}}, "Fail|Key contains an equals sign|ERR01001"},
      {"GetGlobalParam", {{"Key", "missing"}}, "Success||"},
      // An empty value removes the key.
      {"UpdateGlobalParam", {{"Key", Enc(key)}, {"Value", ""}}, "Success||"},
  };
  // The order of the cases matters: the last one removes the key stored above, and the empty
  // listing after the loop then also shows that the refused updates stored nothing.
  for (const auto& c : cases) EXPECT_EQ(Outcome(Global(c.command, c.elements)), c.outcome) << c.command;
  EXPECT_TRUE(GlobalLines().empty());
}

TEST_F(ParamStoreServer, AgentOnlyAndSenderChecks) {
  std::string token = NewSession(s);
  struct Case {
    const char* command;
    Fields elements;
    std::string outcome;
  } agentOnly[] = {
      {"UpdateGlobalParam", {{"Key", "k"}, {"Value", "v"}}, "Fail|agent_only is specified|ERR01001"},
      {"GetGlobalParam", {{"Key", "k"}}, "Fail|agent_only is specified|ERR01001"},
      {"ListGlobalParams", {}, "Fail|agent_only is specified|ERR01001"},
      {"AddGlobalStringListEx", {{"Channel", "c"}, {"String", "s"}}, "Fail|agent_only is specified|ERR01001"},
      {"GetGlobalStringList", {{"Channel", "c"}}, "Success||"},
      {"UpdateSessionParam", {{"SessionToken", token}, {"Key", "k"}, {"Value", "v"}}, "Success||"},
  };
  // Only the exact lower-case yes switches the agent_only check on; YES is ignored and the same
  // command goes through. GetGlobalStringList and UpdateSessionParam succeed either way. The YES
  // pass also stores k=v, which the end of the test reads back.
  for (const auto& c : agentOnly) {
    EXPECT_EQ(Outcome(Global(c.command, c.elements, {"agent_only=yes"})), c.outcome) << c.command;
    EXPECT_EQ(Outcome(Global(c.command, c.elements, {"agent_only=YES"})), "Success||") << c.command;
  }
  // Without a HostsEquiv entry for the sender, asking for the check fails.
  for (const char* cmd : {"UpdateGlobalParam", "ListGlobalParams", "CountGlobalStringListEx"}) {
    // One set of elements serves all three commands, so each has what it needs and the missing
    // permission is the reason for the refusal.
    EXPECT_EQ(Outcome(Global(cmd, {{"Key", "k"}, {"Value", "v"}, {"Channel", "c"}}, {"inquire_permission=yes"})),
              "Fail|sender-host is not authorized|ERR01001")
        << cmd;
  }
  EXPECT_EQ(Get("k"), "v");  // the refused update changed nothing
}

TEST_F(ParamStoreServer, SenderListedInHostsEquivIsAccepted) {
  // The list of accepted senders is a master kept by MASTERS, so without that module there is
  // nothing to test and the case is skipped instead of failing.
  if (!s.WaitModule("MASTERS", "ONLINE", 3s)) GTEST_SKIP() << "MASTERS is not part of this build";
  kovel::Lines req;
  kovel::BuildCmdSkel("MASTERS", "CreateMaster", req, false);
  kovel::AddRequestNode("MasterName", "HostsEquiv", req);
  ASSERT_EQ(ReplyResult(s.Call(req)), "Success");
  kovel::BuildCmdSkel("MASTERS", "AddMasterItem", req, false);
  kovel::AddRequestNode("MasterName", "HostsEquiv", req);
  {
    // The item travels in the document part, not among the request nodes, so the request is
    // parsed, given Document/Item/HostName and written back to lines.
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    d.document_element().append_child("Document").append_child("Item").append_child("HostName").text().set(
        "trusted-host");
    req = kovel::SaveLines(d);
  }
  ASSERT_EQ(ReplyResult(s.Call(req)), "Success");

  kovel::Lines asked = Request("UpdateGlobalParam", {{"Key", "k"}, {"Value", "trusted"}}, {"inquire_permission=yes"});
  EXPECT_EQ(Outcome(s.Call(From("trusted-host", asked))), "Success||");
  // Sender names are compared with case: the same request from Trusted-Host is refused although
  // trusted-host is listed.
  EXPECT_EQ(Outcome(s.Call(From("Trusted-Host", asked))), "Fail|sender-host is not authorized|ERR01001");
  EXPECT_EQ(Get("k"), "trusted");
}

TEST_F(ParamStoreServer, SessionParametersAndTheirLastUpdate) {
  // Five minutes back, because the texts resolve to whole seconds: a stamp renewed during the test
  // is then sure to differ from this one.
  const std::string old = kovel::XmtDateTimeToStr(std::chrono::system_clock::now() - 300s);
  std::string token = NewSession(s, {{"LastUpdate", old}});
  // Reads the time through GetSession, which does not renew it; otherwise the check for an
  // untouched session below could not hold.
  auto lastUpdate = [&] { return DocText(s.Call(Request("GetSession", {{"SessionToken", token}})), "Document/Session/LastUpdate"); };
  auto call = [&](const std::string& cmd, const Fields& extra, const std::vector<std::string>& attrs = {}) {
    Fields f = {{"SessionToken", token}};
    f.insert(f.end(), extra.begin(), extra.end());
    return s.Call(Request(cmd, f, attrs));
  };

  kovel::Lines r = call("GetSessionParam", {{"Key", "k"}});
  EXPECT_EQ(Outcome(r), "Success||");
  EXPECT_EQ(ReplyNode(r, "SessionToken"), token);
  EXPECT_NE(ReplyNode(r, "LastUpdate"), old);  // the time of the request...
  EXPECT_EQ(lastUpdate(), old);                // ...but the session is untouched

  r = call("UpdateSessionParam", {{"Key", "色"}, {"Value", Enc("赤&<青>")}});
  // An update stamps the session with the same time it answers, unlike the read above.
  EXPECT_EQ(lastUpdate(), ReplyNode(r, "LastUpdate"));
  EXPECT_EQ(Dec(ReplyNode(call("GetSessionParam", {{"Key", "色"}}), "Value")), "赤&<青>");
  EXPECT_EQ(ReplyNode(call("IncSessionParam", {{"Key", "n"}}), "Value"), "1");
  // N reaches the value stored under n, so the count goes on to 2 instead of starting again at 1.
  EXPECT_EQ(ReplyNode(call("IncSessionParam", {{"Key", "N"}}), "Value"), "2");
  call("UpdateSessionParam", {{"Key", "n2"}, {"Value", "x"}});
  EXPECT_EQ(ChildTexts(call("ListSessionParams", {}), "List/SessionParams"),
            (std::vector<std::string>{Enc("色=赤&<青>"), "N=2", "n2=x"}));  // the latest spelling
  call("ClearSessionParams", {{"Key", "n"}});  // a prefix of whole lines, case counting: n2 only
  EXPECT_EQ(ChildTexts(call("ListSessionParams", {}), "List/SessionParams"),
            (std::vector<std::string>{Enc("色=赤&<青>"), "N=2"}));
  EXPECT_EQ(ReplyNode(call("GetSessionParam", {{"Key", "色"}}, {"after_delete=yes"}), "Value"), Enc("赤&<青>"));
  // The exact match ignores case and removes N=2. Together with the after_delete read just above,
  // this leaves the session without parameters.
  call("ClearSessionParams", {{"Key", "n"}}, {"exact_name_match=yes"});
  EXPECT_TRUE(ChildTexts(call("ListSessionParams", {}), "List/SessionParams").empty());

  struct Case {
    const char* command;
    Fields elements;
    std::string outcome;
  } cases[] = {
      {"UpdateSessionParam", {{"Key", "k"}}, "Fail|SessionToken parameter error|ERR01001"},
      {"UpdateSessionParam", {{"SessionToken", "STFFFFFFFFFFFFFF"}, {"Key", "k"}}, "Fail|SessionToken not found|ERR01001"},
      {"IncSessionParam", {{"SessionToken", token}}, "Fail|Key is null|ERR01001"},
      {"GetSessionParam", {{"SessionToken", token}}, "Fail|Key is null|ERR01001"},
      {"ClearSessionParams", {{"SessionToken", token}}, "Success||"},
      {"ListSessionParams", {{"SessionToken", "nosuch"}}, "Fail|SessionToken not found|ERR01001"},
      {"ListSessionParams", {}, "Fail|SessionToken parameter error|ERR01001"},
  };
  // A missing token and an unknown one give different messages, while a missing key is reported
  // only by the commands that need one.
  for (const auto& c : cases) EXPECT_EQ(Outcome(s.Call(Request(c.command, c.elements))), c.outcome) << c.command;
}

TEST_F(ParamStoreServer, WatchedKeysCallTheWatchScript) {
  // The folder holds no such script, so this log line is the evidence that a call was attempted.
  // It starts with UpdateGlobalParam even when a deleting read or an increment caused it, which is
  // why one text serves for all three counts.
  const std::string failed = "UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = script not found";
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
  // Each string in this channel names a watched key. It is stored as Watched and matched below as
  // watched and WATCHED, so case does not matter.
  Global("AddGlobalStringListEx", {{"Channel", "$GLOBAL_WATCH"}, {"String", "Watched"}});
  // None of these runs the script: unlisted key, plain read, read of nothing.
  Global("UpdateGlobalParam", {{"Key", "other"}, {"Value", "1"}});
  Global("GetGlobalParam", {{"Key", "watched"}});
  Global("GetGlobalParam", {{"Key", "watched"}}, {"after_delete=yes"});
  // This one does; the script folder has no GLOBAL_WATCH, which only the log tells.
  EXPECT_EQ(Outcome(Global("UpdateGlobalParam", {{"Key", "watched"}, {"Value", "7"}})), "Success||");
  ASSERT_TRUE(s.Log().WaitFor(failed));
  // A count of exactly one also proves that the three requests before it did not start the script.
  EXPECT_EQ(LogCount(failed), 1u);
  // The same deleting read did nothing earlier because the key was absent; now it holds 7, so its
  // removal counts as a change.
  EXPECT_EQ(Outcome(Global("GetGlobalParam", {{"Key", "WATCHED"}}, {"after_delete=yes"})), "Success||");
  EXPECT_EQ(Outcome(Global("IncGlobalParam", {{"Key", "watched"}})), "Success||");
  // The reply does not wait for the log line, so the count is polled for up to five seconds. Three
  // is the update, the deleting read and the increment.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (LogCount(failed) < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(LogCount(failed), 3u);
}

TEST_F(ParamStoreServer, EmulatedListsInGlobalAndSessionStores) {
  std::string token = NewSession(s);
  // Runs the same steps twice: an empty scope builds the Global commands, and a scope holding the
  // token builds the Session ones.
  for (const Fields& scope : {Fields{}, Fields{{"SessionToken", token}}}) {
    std::string where = scope.empty() ? "Global" : "Session";
    SCOPED_TRACE(where);
    auto call = [&](const std::string& op, Fields extra, const std::vector<std::string>& attrs = {},
                    const std::vector<std::string>& records = {}) {
      Fields f = scope;
      f.insert(f.end(), extra.begin(), extra.end());
      return s.Call(Request(op + where + "StringList", f, attrs, {}, records));
    };
    auto items = [&](const std::string& ch) { return ChildTexts(call("Get", {{"Channel", ch}}), "List/Records"); };
    for (const char* x : {"a", "b", "a"}) call("Add", {{"Channel", "L"}, {"String", x}});
    // An a is already in the list, so unique_only adds nothing and the list stays a, b, a.
    call("Add", {{"Channel", "L"}, {"String", "a"}}, {"unique_only=yes"});
    EXPECT_EQ(items("L"), (std::vector<std::string>{"a", "b", "a"}));
    // Remove takes every equal string, not just the first: a, b, a becomes b.
    call("Remove", {{"Channel", "L"}, {"String", "a"}});
    EXPECT_EQ(items("l"), (std::vector<std::string>{"b"}));
    call("Append", {{"Channel", "L"}}, {}, {"c", "", Enc("<d>&日本")});
    EXPECT_EQ(items("L"), (std::vector<std::string>{"b", "c", Enc("<d>&日本")}));
    call("Append", {{"Channel", "Lx"}}, {}, {"keep"});
    kovel::Lines got = call("Get", {{"Channel", "L"}}, {"after_delete=yes"});
    // The three are b, c and the escaped text; the empty record in the Append above was skipped.
    EXPECT_EQ(ChildTexts(got, "List/Records").size(), 3u);
    EXPECT_TRUE(items("L").empty());
    call("Clear", {{"Channel", "Lx"}});
    EXPECT_TRUE(items("Lx").empty());
    EXPECT_EQ(Outcome(call("Add", {{"Channel", "L"}})), "Fail|parameter null|ERR01001");
    EXPECT_EQ(Outcome(call("Get", {})), "Fail|parameter null|ERR01001");
  }
  // Nothing of either list is left in the stores.
  EXPECT_TRUE(GlobalLines().empty());
  EXPECT_TRUE(ChildTexts(s.Call(Request("ListSessionParams", {{"SessionToken", token}})), "List/SessionParams").empty());
  // The message names IncSessionParam because these lists are kept in session parameters, and with
  // an unknown token that step is the one to fail.
  EXPECT_EQ(Outcome(s.Call(Request("AddSessionStringList", {{"SessionToken", "nosuch"}, {"Channel", "L"}, {"String", "x"}}))),
            "Fail|IncSessionParam failed|ERR01001");
  EXPECT_EQ(Outcome(s.Call(Request("AddSessionStringList", {{"Channel", "L"}, {"String", "x"}}))),
            "Fail|parameter null|ERR01001");
  // A list whose count was damaged through the plain commands.
  Global("UpdateGlobalParam", {{"Key", "$LIST_bad_COUNT"}, {"Value", "x1"}});
  EXPECT_EQ(Outcome(s.Call(Request("GetGlobalStringList", {{"Channel", "bad"}}))),
            "Fail|'x1' is not a valid integer value|ERR01001");
  // A read that fails on the damaged count must not leave the list marked as busy.
  EXPECT_EQ(Get("$LIST_bad_BUSY"), "");
}

TEST_F(ParamStoreServer, BulkSessionCommandsAndAddressRegistration) {
  std::string t1 = NewSession(s), t2 = NewSession(s), t3 = NewSession(s);
  auto param = [&](const std::string& t, const std::string& k) {
    return ReplyNode(s.Call(Request("GetSessionParam", {{"SessionToken", t}, {"Key", k}})), "Value");
  };
  EXPECT_EQ(Outcome(Global("UpdateSessionParamAll", {{"Key", "all"}, {"Value", "1"}})), "Success||");
  for (const auto& t : {t1, t2, t3}) EXPECT_EQ(param(t, "all"), "1");

  // The token goes into the target list in lower case to show that the bulk command finds sessions
  // without regard to case.
  std::string lower = t2;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Global("AddGlobalStringList", {{"Channel", "targets"}, {"String", lower}});
  Global("UpdateSessionParamAll", {{"Key", "some"}, {"Value", "2"}, {"SessionTokenListChannel", "targets"}});
  // Joining the three values checks them at once: a second session reached by mistake would give
  // 22, and a missed t2 would give an empty text.
  EXPECT_EQ(param(t1, "some") + param(t2, "some") + param(t3, "some"), "2");

  Global("AddSessionStringListAll", {{"Channel", "inbox"}, {"String", "hello"}});
  // The text is already in each inbox, so this repeat adds nothing and t3 below shows a single
  // hello.
  Global("AddSessionStringListAll", {{"Channel", "inbox"}, {"String", "hello"}}, {"unique_only=yes"});
  EXPECT_EQ(ChildTexts(s.Call(Request("GetSessionStringList", {{"SessionToken", t3}, {"Channel", "inbox"}})), "List/Records"),
            (std::vector<std::string>{"hello"}));
  Global("ClearSessionStringListAll", {{"Channel", "inbox"}});
  // Clearing takes the count entry away as well, instead of leaving it at 0.
  EXPECT_EQ(param(t1, "$LIST_inbox_COUNT"), "");
  EXPECT_EQ(Outcome(Global("UpdateSessionParamAll", {{"Value", "x"}})), "Fail|Key is null|ERR01001");
  EXPECT_EQ(Outcome(Global("AddSessionStringListAll", {{"Channel", "c"}})), "Fail|parameter is null|ERR01001");

  EXPECT_EQ(Outcome(Global("RegisterMyAddress", {{"Key", "desk1"}})), "Success||");
  std::string record = Get("$ADDRINFO_desk1");
  // The record is time, address and hardware address, joined by commas. The address is the
  // loopback one because test and server run on the same machine.
  EXPECT_TRUE(std::regex_match(record, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d,127\.0\.0\.1,(.*))"))) << record;
  // Takes the text after the last comma, which must equal what the library reports for this
  // machine.
  EXPECT_EQ(record.substr(record.rfind(',') + 1), kovel::XmtGetMacAddress());
  EXPECT_EQ(Outcome(Global("RegisterMyAddress", {})), "Fail|Key is null|ERR01001");
}
