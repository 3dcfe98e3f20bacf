// The functions that reach other servers (the net data functions and the
// remote runs) against a host of the test's own: where each request goes
// (the host rules), what it carries (class, command, attributes in order,
// elements), the lost-connection list, and a kill during a remote call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Castra/script/LostHosts.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"

using namespace script_test;
using castra::TCallResult;

namespace {

// The request as "CLASS Command a=1 b=2 | Elem=text ... + key=value ...",
// its attributes in the order it has them.
std::string Summary(const kovel::Lines& Request) { return RequestSummary(Request, false, false); }

// Lower-cases byte by byte, so that "DOWN", "Down" and "down" give one key for the lost set. The
// unsigned char parameter matters: tolower on a negative char value is undefined.
std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Stands for a connect that failed on this side: only ErrorText is set and Reply keeps its
// default. A peer that answers with the same text goes through Replied instead, and the tests rely
// on that difference, because only this form gets a host listed.
TCallResult NoConnection() {
  TCallResult r;
  r.ErrorText = "could not open socket(client)";
  return r;
}

// A pool over a host whose SESSION keeps the lost-connection channel (and
// nothing else); every other request is recorded and answered Success.
class Net : public TFakeHostPoolTest {
 protected:
  // Requests the host serves in-process go to Local, those for another server to Remote. Both run
  // on the thread of the calling script, which need not be the test's own.
  void SetUp() override {
    // A request that starts with this name in Sent() went to the default, meaning the call named
    // no host or put it where it does not count.
    host.Settings().DefaultRemoteHost = "default.example";
    host.Answer = [this](const kovel::Lines& q) { return Local(q); };
    host.RemoteAnswer = [this](const std::string& Host, const kovel::Lines& q, castra::TCallAbort& Abort) {
      return Remote(Host, q, Abort);
    };
    // Comes last, so that whatever the base fixture starts finds the default host and both answer
    // functions already set.
    TFakeHostPoolTest::SetUp();
  }

  // Plays this server's own services. Requests on the lost-connection channel work on the set
  // lost, as a SESSION would; any other request is recorded with "here" in the host's place and
  // succeeds.
  TCallResult Local(const kovel::Lines& q) {
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    const std::string command = kovel::GetPathText(d, "Request/Command");
    if (kovel::GetPathText(d, "Request/Channel") == castra::script::kLostHostsChannel) {
      std::lock_guard<std::mutex> lk(m);
      // Kept apart from sent, so that the question asked before a remote call does not count as a
      // request of the function under test. It is recorded before the sessionDown check, so a
      // refused question shows up too.
      lostRequests.push_back(Summary(q));
      if (sessionDown) return Replied(q, false, {}, "service not ready");
      const std::string h = Folded(kovel::GetPathText(d, "Request/String"));
      // The only command answered with a value. Add and remove change the set and fall through to
      // the plain success below; repeating either is harmless, since a set ignores a second insert
      // and an erase of an absent name.
      if (command == "FindGlobalStringListEx") return Replied(q, true, {{"Found", lost.count(h) ? "True" : "False"}});
      if (command == "AddGlobalStringListEx") lost.insert(h);
      if (command == "RemoveGlobalStringListEx") lost.erase(h);
      return Replied(q, true, {});
    }
    std::lock_guard<std::mutex> lk(m);
    sent.push_back("here " + Summary(q));
    // One reply for every function: readers find a Value, counters a Count.
    return Replied(q, true, {{"Value", "v"}, {"Count", "0"}});
  }

  // Plays every other server. The request is recorded first, so it appears in Sent() even when the
  // peer then fails or is aborted.
  TCallResult Remote(const std::string& Host, const kovel::Lines& q, castra::TCallAbort& Abort) {
    {
      // The lock ends with this block, before peer is called. A peer may wait for long, up to 60 s
      // in the kill test, and holding m meanwhile would block Local, Sent and Lost on other
      // threads.
      std::lock_guard<std::mutex> lk(m);
      sent.push_back(Host + " " + Summary(q));
    }
    // Read without the lock, so a test must assign peer before it starts a run and not during one.
    if (peer) return peer(Host, q, Abort);
    // TaskID is there for the remote runs, which share this default answer with the data
    // functions.
    return Replied(q, true, {{"Value", "v"}, {"Count", "0"}, {"TaskID", "T1"}});
  }

  // Hands over the requests recorded since the last call and leaves the record empty, so each
  // check sees only what came after the one before. Call it once to discard what a preparing step
  // sent.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lk(m);
    std::vector<std::string> out;
    out.swap(sent);
    return out;
  }
  // Empties its record like Sent(), so a test that makes several checks on these requests must
  // keep the returned vector.
  std::vector<std::string> LostRequests() {
    std::lock_guard<std::mutex> lk(m);
    std::vector<std::string> out;
    out.swap(lostRequests);
    return out;
  }
  // Asks the set directly, without a request, and so leaves nothing in lostRequests.
  bool Lost(const std::string& Host) {
    std::lock_guard<std::mutex> lk(m);
    return lost.count(Folded(Host)) > 0;
  }

  // Guards sent, lostRequests and lost, which script threads change while the test may read them.
  // It is not recursive: Local therefore locks once in each branch, and code holding it must not
  // call Sent, LostRequests or Lost.
  std::mutex m;
  std::vector<std::string> sent, lostRequests;
  // Holds folded names only. A test that inserts one itself must write it in lower case, or Local
  // will not find it.
  std::set<std::string> lost;
  // When true, each request on the lost-connection channel is refused with "service not ready";
  // other local requests still succeed.
  bool sessionDown = false;
  // What the other server does with a request. Left empty, Remote answers with its default
  // success.
  std::function<TCallResult(const std::string&, const kovel::Lines&, castra::TCallAbort&)> peer;
};

}  // namespace

// Where each function finds its host, and the request it sends there. A
// host this server answers itself ("here") is served in-process.
TEST_F(Net, EachFunctionSendsItsRequestToTheHostItsArgumentsName) {
  struct Case {
    const char* call;
    // The host as the call gave it, then the Summary text. A host of "here" means the request was
    // served in-process, and "(single-byte)" after the host marks a request not sent as UTF-8. An
    // ampersand in a value is expected as "@#38;", so 'v&' becomes v@#38;.
    const char* sent;
  } cases[] = {
      // The default host, a string or a number, a string only.
      {"get_net_data('k')", "default.example SESSION GetGlobalParam after_delete=no inquire_permission=yes | Key=k"},
      {"get_net_data('k', 'B')", "B SESSION GetGlobalParam after_delete=no inquire_permission=yes | Key=k"},
      {"get_net_data('k', true, 'B')", "B SESSION GetGlobalParam after_delete=yes inquire_permission=yes | Key=k"},
      {"get_net_data('k', 5)", "5 SESSION GetGlobalParam after_delete=no inquire_permission=yes | Key=k"},
      {"set_net_data('k', 'v&', 7)", "7 SESSION UpdateGlobalParam inquire_permission=yes | Key=k Value=v@#38;"},
      {"set_per_net_data('k', 'v', 7)",
       "default.example COUNTER UpdatePermanentParam inquire_permission=yes | Key=k Value=v"},
      {"inc_net_data('k', 'B')", "B SESSION IncGlobalParam inquire_permission=yes | Key=k"},
      {"dec_per_net_data('k', 'B')", "B COUNTER DecPermanentParam inquire_permission=yes | Key=k"},
      // A host in a flag's place is no flag; a flag in the host's place no host.
      {"get_net_strlist('c', 'B', true)",
       "default.example SESSION GetGlobalStringListEx inquire_permission=yes after_delete=no maxlist=100000 | "
       "Channel=c"},
      {"get_net_strlist('c', true, 'B')",
       "B SESSION GetGlobalStringListEx inquire_permission=yes after_delete=yes maxlist=100000 | Channel=c"},
      {"shift_net_strlist('c', true, 'B')",
       "B SESSION ShiftGlobalStringListEx inquire_permission=yes peek_only=yes | Channel=c"},
      {"pop_per_net_strlist('c', 1, 'B')", "B COUNTER PopDBStringList inquire_permission=yes peek_only=no | Channel=c"},
      {"count_net_strlist('c', 3)",
       "default.example SESSION CountGlobalStringListEx inquire_permission=yes | Channel=c"},
      {"remove_net_strlist('c', 's', 'B')",
       "B SESSION RemoveGlobalStringListEx inquire_permission=yes | Channel=c String=s"},
      {"clear_net_strlist('c', 4)", "4 SESSION ClearGlobalStringListEx inquire_permission=yes | Channel=c"},
      {"list_net_strlist('p', 'B')",
       "B SESSION ListGlobalStringListEx inquire_permission=yes maxlist=5000 | Channel=p"},
      // add_net_strlist's layouts.
      {"add_net_strlist('c', 's', true, 3)",
       "default.example SESSION AddGlobalStringListEx inquire_permission=yes unique_only=yes limit=3 | Channel=c "
       "String=s"},
      {"add_net_strlist('c', 's', 3)",
       "3 SESSION AddGlobalStringListEx inquire_permission=yes unique_only=no limit=0 | Channel=c String=s"},
      {"add_net_strlist('c', 's', true, 'B')",
       "B SESSION AddGlobalStringListEx inquire_permission=yes unique_only=yes limit=0 | Channel=c String=s"},
      {"add_net_strlist('c', 's', false, 2, 'B')",
       "B SESSION AddGlobalStringListEx inquire_permission=yes unique_only=no limit=2 | Channel=c String=s"},
      {"add_net_strlist('c', 's', 'x', 2, 'B')",
       "default.example SESSION AddGlobalStringListEx inquire_permission=yes unique_only=no limit=0 | Channel=c "
       "String=s"},
      // add_per_net_strlist's.
      {"add_per_net_strlist('c', 's', 'B')",
       "B COUNTER AddDBStringList inquire_permission=yes unique_only=no | Channel=c String=s"},
      {"add_per_net_strlist('c', 's', true, 'B')",
       "B COUNTER AddDBStringList inquire_permission=yes unique_only=yes | Channel=c String=s"},
      {"add_per_net_strlist('c', 's', true, 5)",
       "default.example COUNTER AddDBStringList inquire_permission=yes unique_only=yes | Channel=c String=s"},
      // COUNTER's stores.
      {"get_per_net_data('k', true, 'B')",
       "B COUNTER GetPermanentParam inquire_permission=yes allow_null=yes after_delete=yes | Key=k"},
      {"clear_per_net_data('a&b', 'B')",
       "B COUNTER ClearPermanentParams inquire_permission=yes exact_name_match=no | Key=a@#38;b"},
      {"get_per_net_strlist('c', true, 'B')",
       "B COUNTER GetDBStringList inquire_permission=yes maxlist=10000000 long_list=no after_delete=yes | "
       "Channel=c"},
      {"list_per_net_strlist('P', 'B')",
       "B COUNTER ListChannelsDBStringList inquire_permission=yes maxlist=5000 | Channel=P"},
      {"count_per_net_strlist('c', 'B')", "B COUNTER CountDBStringList inquire_permission=yes | Channel=c"},
      {"add_stat_net_data('k', 1.5, '', 'B')", "B COUNTER AddStatData inquire_permission=yes | Key=k Value=1.5"},
      {"add_series_net_str('k', 'v', '2024/01/02 03:04:05', 8)",
       "8 COUNTER AddSeriesString inquire_permission=yes | Key=k Value=v TimeStamp=2024/01/02 03:04:05"},
      {"clear_stat_net_data('k', 'to', 'from', 'B')",
       "B COUNTER DeleteStatData inquire_permission=yes exact_name_match=no | Key=k DateTimeFrom=from "
       "DateTimeTo=to"},
      {"summary_stat_net_data('k', '2024/01/01 00:00:00', 60, 3, 'B')",
       "B COUNTER SummaryStatDataEx inquire_permission=yes exact_name_match=no | Key=k DateTimeFrom=2024/01/01 "
       "00:00:00 Interval=60 Count=3"},
      {"key_list_series_net_str('k', 'B')",
       "B COUNTER ListKeysSeriesString inquire_permission=yes maxlist=5000 | Key=k"},
      {"count_series_net_str('k', 9)",
       "9 COUNTER CountSeriesString inquire_permission=yes exact_name_match=yes | Key=k"},
      // The searches: rows from numbers, the host the last string of 6 to 8.
      {"search_stat_net_data('k', true, '2024/01/01', '', '', 10)",
       "default.example COUNTER SearchStatData inquire_permission=yes maxlist=5000 rows=10 sort_by_timestamp=asc "
       "exact_name_match=no | Key=k DateFrom=2024/01/01"},
      {"search_series_net_str('k', false, '', '2024/01/02 10:00:00', '', 10, 20, 'B')",
       "B COUNTER SearchSeriesString inquire_permission=yes maxlist=5000 rows=10 rows_to=20 "
       "sort_by_timestamp=desc exact_name_match=no | Key=k DateTimeTo=2024/01/02 10:00:00"},
      {"search_stat_net_data('k', nil, '', '', '2024/01/03 00:00:00', 'B', 20)",
       "B COUNTER SearchStatData inquire_permission=yes maxlist=5000 sort_by_timestamp=desc exact_name_match=no | "
       "Key=k DateTimeUntil=2024/01/03 00:00:00"},
      // script_net_list: no permission question, the single-byte command.
      {"script_net_list()", "default.example (single-byte) SCRIPT SelectAllScript | ScriptFolder="},
      {"script_net_list('sub', 'B')", "B (single-byte) SCRIPT SelectAllScript | ScriptFolder=sub"},
      // The remote runs.
      {"script_rexec('B', 'x', {k = 'v&'})", "B SCRIPT ExecuteScript inquire_permission=yes | Name=x + k=v@#38;"},
      {"script_rexec2(nil, 'x', 'a,b', '1,2')",
       "default.example SCRIPT ExecuteScript result_records=yes inquire_permission=yes | Name=x + a=1 b=2"},
      {"script_fork_rexec('B', 'x', {})", "B SCRIPT ForkExecuteScript inquire_permission=yes | Name=x +"},
      // This server's own names stay in-process.
      {"get_net_data('k', 'LocalHost')", "here SESSION GetGlobalParam after_delete=no inquire_permission=yes | Key=k"},
      {"script_rexec('127.0.0.1', 'x', {})", "here SCRIPT ExecuteScript inquire_permission=yes | Name=x +"},
  };
  // How many remote requests earlier cases made. The host's list is taken to grow over the whole
  // loop, so only a larger size means that this case added one. Without the comparison, an
  // in-process case such as 'LocalHost' would be judged by the last entry of an earlier case.
  size_t remote = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.call), "") << c.call;
    std::vector<std::string> sent = Sent();
    // Stops the test rather than going on, because sent[0] below needs an entry. Exactly one also
    // means that no function asks twice or tries a second host.
    ASSERT_EQ(sent.size(), 1u) << c.call;
    std::string got = sent[0];
    const auto over = host.TakeRemoteRequests();
    if (over.size() > remote) {
      remote = over.size();
      // The offset is the length of the host name, so the mark lands right behind it: "B SCRIPT
      // ..." with host "B" becomes "B (single-byte) SCRIPT ...".
      if (!over.back().Utf8) got.insert(over.back().Host.size(), " (single-byte)");
    }
    EXPECT_EQ(got, c.sent) << c.call;
  }
}

// Only this server's own failed connect lists a host; a listed host fails
// at once, under any letter case, for every remote function; the add is
// unique and bounded.
TEST_F(Net, AHostThatRefusesConnectionsIsListedAndThenFailsAtOnce) {
  // Both failures carry the same text, but "relay" sends it in a reply while any other host cannot
  // be reached. Telling them apart by the text alone would list "relay" as well.
  peer = [](const std::string& Host, const kovel::Lines& q, castra::TCallAbort&) {
    if (Host == "relay") return Replied(q, false, {}, "could not open socket(client)");
    return NoConnection();
  };
  // Three spellings of one host through three functions. The first call reaches the peer and gets
  // the host listed; the other two are stopped by the question to the list.
  EXPECT_EQ(Run("t_note(get_net_data('k', 'down')) t_note(script_rexec('DOWN', 'x', {})) "
                "t_note(get_per_net_strlist('c', false, 'Down'))"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false", "false"}));
  // One request for three calls: neither "DOWN" nor "Down" got as far as the peer.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "down SESSION GetGlobalParam after_delete=no inquire_permission=yes | Key=k"}));
  // The call that tried to connect logs the connect error, the later ones "lost connection" with
  // the host spelled as the script wrote it.
  EXPECT_TRUE(host.LogLines.Contains("get_net_data:*ERROR* could not open socket(client)"));
  EXPECT_TRUE(host.LogLines.Contains("script_rexec:*EXCEPTION* lost connection DOWN"));
  EXPECT_TRUE(host.LogLines.Contains("get_per_net_strlist:*EXCEPTION* lost connection Down"));
  std::vector<std::string> lostAsked = LostRequests();
  // Searched for rather than compared as a whole, because the questions asked before each call are
  // in the same record.
  EXPECT_NE(std::find(lostAsked.begin(), lostAsked.end(),
                      "SESSION AddGlobalStringListEx unique_only=yes limit=1000 | Channel=$REMOTE_LOST_HOSTS "
                      "String=down"),
            lostAsked.end());

  // A peer that answers, whatever its text says, is no lost host; nor is
  // a list function's failure any different.
  EXPECT_EQ(Run("t_note(get_net_data('k', 'relay')) t_note(get_net_strlist('c', 'gone'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  // A listed "relay" would cut off a server that is up and merely reports trouble of its own.
  EXPECT_FALSE(Lost("relay"));
  EXPECT_TRUE(Lost("gone"));
  EXPECT_TRUE(host.LogLines.Contains("get_net_strlist:*EXCEPTION* GetGlobalStringListEx failed, could not open "
                                     "socket(client)"));
}

// The question whether B is listed comes before the request to B. If SESSION refuses to answer it,
// the call gives false and B is not contacted; the refusal is not taken as "not listed". The run
// itself still ends without a failure.
TEST_F(Net, TheListsOwnFailuresFailTheCall) {
  sessionDown = true;
  EXPECT_EQ(Run("t_note(inc_per_net_data('k', 'B'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false"}));
  EXPECT_TRUE(host.LogLines.Contains("inc_per_net_data:*EXCEPTION* FindGlobalStringListEx failed"));
  EXPECT_TRUE(Sent().empty());
}

// Texts that are not UTF-8 fail before anything is sent, the list's
// question included.
TEST_F(Net, ATextThatIsNotUtf8FailsBeforeAnyRequest) {
  // Lua reads these as decimal escapes. Byte 255 occurs nowhere in UTF-8, and 192 128 is an
  // overlong form of the zero byte, which a check of lead and continuation bits alone would let
  // through.
  EXPECT_EQ(Run("t_note(clear_per_net_data('\\255', 'B')) t_note(add_net_strlist('c', 'a\\192\\128'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("clear_per_net_data:*EXCEPTION* invalid UTF-8 text"));
  EXPECT_TRUE(host.LogLines.Contains("add_net_strlist:*EXCEPTION* invalid UTF-8 text"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(LostRequests().empty());
}

// A wrong number of arguments is not reported to the script as false, like a failed request, but
// ends the run with an error. The cases go below and above the allowed counts, and include names
// without values and an extra argument after a parameter table.
TEST_F(Net, ArgumentCountsEndTheRun) {
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"get_net_data()", "incorrect argument (get_net_data)"},
      {"add_per_net_strlist('c', 's', true, 'B', 1)", "incorrect argument (add_per_net_strlist)"},
      {"search_stat_net_data('k', true, '', '')", "incorrect argument (search_stat_net_data)"},
      {"script_net_list('a', 'b', 'c')", "incorrect argument (script_net_list)"},
      {"script_rexec2('B', 'x', {}, 1)", "incorrect argument (script_rexec2 table)"},
      {"script_rexec2('B', 'x', 'a')", "incorrect argument (script_rexec2)"},
  };
  for (const auto& c : cases) {
    // Looks for the message inside the failure text, so wording around it does not matter.
    EXPECT_NE(Run(c.call).find(c.error), std::string::npos) << c.call;
  }
  // The arguments are judged before any request, so not one of these calls reached a server.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Net, RemoteRunsAnswerWithTheirResults) {
  peer = [](const std::string&, const kovel::Lines& q, castra::TCallAbort&) {
    TCallResult r = Replied(q, true, {{"TaskID", "LUA9"}});
    // Two records with the same key, to show which one the script's table keeps. They are appended
    // to a reply that already holds the TaskID, so one peer serves both ExecuteScript and
    // ForkExecuteScript.
    kovel::AppendXMLList({"<List>", "<ResultRecords>", "<Item>", "<Key>a</Key>", "<Value>1@#38;</Value>", "</Item>",
                          "<Item>", "<Key>a</Key>", "<Value>2</Value>", "</Item>", "</ResultRecords>", "</List>"},
                         r.Reply);
    return r;
  };
  EXPECT_EQ(Run("local ok, t = script_rexec2('B', 'x', {}) t_note(ok, t.a) "
                "t_note(script_fork_rexec('B', 'x', 'k', 'v')) "
                "t_note(script_rexec('B', 'x', 'a,b', '1'))"),
            "");
  // The first pair is from script_rexec2, where the later record wins and t.a is "2". The next
  // pair is from script_fork_rexec, which returns the task id. The last false is script_rexec
  // given two names, 'a,b', but one value.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "2", "true", "LUA9", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("script_rexec:*EXCEPTION* script parameter error (script_rexec)"));

  // A refusal is still an answer, so B must stay unlisted at the end.
  peer = [](const std::string&, const kovel::Lines& q, castra::TCallAbort&) {
    return Replied(q, false, {}, "sender-host is not authorized");
  };
  EXPECT_EQ(Run("t_note(script_rexec2('B', 'x', {})) t_note(script_fork_rexec('B', 'x', {k = true}))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(host.LogLines.Contains(
      "script_rexec2:*EXCEPTION* ExecuteScript failed, sender-host is not authorized"));
  // The second call fails over its own table, since a boolean is no parameter value; the log names
  // the parser and not the peer's refusal.
  EXPECT_TRUE(host.LogLines.Contains("script_fork_rexec:*EXCEPTION* ParseParamTable:incorrect \"value\" type"));
  EXPECT_FALSE(Lost("B"));
}

// Reads of lists: a SESSION read with delete that was cut hands back what
// it took and says more waits; values of a statistics search are numbers;
// a failure while results are pushed is false, not true alone.
TEST_F(Net, ListResults) {
  // Captured by reference in peer, so it has to stay alive for all the runs below. The second
  // string arrives in the script as "b&".
  const std::vector<std::string> strings = {"a", "b@#38;"};
  peer = [&](const std::string&, const kovel::Lines& q, castra::TCallAbort&) {
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    const std::string command = kovel::GetPathText(d, "Request/Command");
    // BreakList tells the reader that the list was cut, which the script receives as a third
    // result after the table.
    if (command == "GetGlobalStringListEx") return Replied(q, true, {{"BreakList", "True"}}, "", &strings);
    if (command == "CountGlobalStringListEx") return Replied(q, true, {{"Count", "-1"}});
    TCallResult r = Replied(q, true, {});
    // The key picks the outcome: "bad" gets a value that is no number, any other key gets 1.5.
    const std::string value = kovel::GetPathText(d, "Request/Key") == "bad" ? "x" : "1.5";
    kovel::AppendXMLList({"<List>", "<Records>", "<Item>", "<Key>k</Key>", "<Value>" + value + "</Value>",
                          "<TimeStamp>2024/01/01 00:00:00</TimeStamp>", "</Item>", "</Records>", "</List>"},
                         r.Reply);
    return r;
  };
  EXPECT_EQ(Run("local ok, l, more = get_net_strlist('c', true, 'B') t_note(ok, #l, l[2], more) "
                "local ok2, k, v = search_stat_net_data('k', true, '', '', '', 'B') t_note(ok2, k[1], v[1] + 1) "
                "t_note(search_stat_net_data('bad', true, '', '', '', 'B')) "
                "t_note(count_net_strlist('c', 'B'))"),
            "");
  // By call: true, 2, b&, true for the cut list; true, k, 2.5 for the search, where 1.5 + 1 was
  // noted; a single false for the key "bad"; and false, -1 for the count, where a negative Count
  // is a failure but is still handed to the script.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "2", "b&", "true", "true", "k", "2.5", "false", "false",
                                                   "-1"}));
  // The 100000 is the maxlist the function asked for, not the number of strings received, which
  // was two.
  EXPECT_TRUE(host.LogLines.Contains(
      "get_net_strlist:*WARNING* GetGlobalStringListEx maxlist exceeded; the strings after the first 100000 stay"));
  EXPECT_TRUE(host.LogLines.Contains("search_stat_net_data:*EXCEPTION* 'x' is not a valid floating point value"));
}

// A host listed by these calls is tried again after the retry time, one
// call at a time; its answer unlists it. Entries others added stay.
TEST(LostHostMarks, AListedHostIsProbedOnceItsTimeHasCome) {
  using castra::script::TLostHostMarks;
  using std::chrono::seconds;
  // Every call takes its time as an argument, so the test moves the clock by arithmetic and needs
  // no sleeps.
  TLostHostMarks marks;
  const auto t0 = TLostHostMarks::TClock::now();
  marks.Listed("Down", t0);
  // One second short of the retry time.
  EXPECT_FALSE(marks.BeginProbe("down", seconds(60), t0 + seconds(59)));
  EXPECT_FALSE(marks.BeginProbe("down", seconds(0), t0 + seconds(600)));  // 0: never
  EXPECT_FALSE(marks.BeginProbe("other", seconds(60), t0 + seconds(600)));  // not ours
  // The limit is inclusive: exactly 60 s after the listing is enough. The name matches in any
  // letter case.
  EXPECT_TRUE(marks.BeginProbe("DOWN", seconds(60), t0 + seconds(60)));
  EXPECT_FALSE(marks.BeginProbe("down", seconds(60), t0 + seconds(61)));  // one at a time
  // Listing the host again ends the probe and restarts the wait from 61. At 62 only 1 s has
  // passed, so the next probe is refused; at 121 the full 60 s have, and it is granted.
  marks.Listed("down", t0 + seconds(61));                                 // failed again
  EXPECT_FALSE(marks.BeginProbe("down", seconds(60), t0 + seconds(62)));
  EXPECT_TRUE(marks.BeginProbe("down", seconds(60), t0 + seconds(121)));
  // Drops the mark altogether, so even at 999 s there is nothing left to probe.
  marks.Unlisted("down");
  EXPECT_FALSE(marks.BeginProbe("down", seconds(60), t0 + seconds(999)));
}

TEST_F(Net, AProbeThatIsAnsweredUnlistsTheHost) {
  // Short enough to wait out in the test, and not 0, which would turn probing off.
  host.Settings().EditSection<castra::TScriptSettings>().LostHostRetrySeconds = 1;
  bool up = false;
  peer = [&](const std::string&, const kovel::Lines& q, castra::TCallAbort&) {
    return up ? Replied(q, false, {}, "key not found") : NoConnection();
  };
  // Put straight into SESSION's set, as if another server had added it. These calls hold no mark
  // for it, so the retry time does not apply to it.
  lost.insert("other");
  EXPECT_EQ(Run("t_note(get_net_data('k', 'down'))"), "");
  ASSERT_TRUE(Lost("down"));
  up = true;
  // Just over the retry time of 1 s, so the next call for "down" is due as a probe.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Discards the request that got "down" listed, so that the count below covers the second run
  // alone.
  Sent();
  EXPECT_EQ(Run("t_note(get_net_data('k', 'down')) t_note(get_net_data('k', 'other'))"), "");
  // The probe's "Fail" is its answer: the host is back, unlisted.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false", "false"}));
  // The one request is the probe of "down"; the call for "other" was stopped by the list.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_FALSE(Lost("down"));
  EXPECT_TRUE(Lost("other"));
  EXPECT_TRUE(host.LogLines.Contains("get_net_data:*EXCEPTION* lost connection other"));
}

// A kill ends a run waiting for another server at once, and the call it
// ended lists nothing.
TEST_F(Net, AKillEndsARunWaitingForAnotherServer) {
  // Set on the script's thread and read on the test's, hence atomic.
  std::atomic<bool> waiting{false};
  peer = [&](const std::string&, const kovel::Lines&, castra::TCallAbort& Abort) {
    waiting = true;
    // The deadline only keeps the test from hanging if the abort does not arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Abort.Aborted() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The same result as a failed connect, which would normally list the host. That makes the last
    // check meaningful: an aborted call must not blame the host.
    return NoConnection();
  };
  auto run = RunOf("get_per_net_data('k', 'silent') t_note('after')");
  std::string text;
  // RunText returns only when the run is over, so it needs a thread of its own for the kill to
  // come in between. The test reads text only after the join.
  std::thread t([&] { text = RunText(*pool, run); });
  // The kill must find the run inside the remote call, not before it.
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool->SetSignalByTaskID(run.TaskID, 9));
  t.join();
  // Well below the peer's own 60 s, so a run that merely waited for the deadline cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10));
  EXPECT_NE(text, "");
  // A note would mean that the script got past the killed call and went on.
  EXPECT_TRUE(TakeNotes().empty());
  EXPECT_FALSE(Lost("silent"));
}
