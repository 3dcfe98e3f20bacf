// ORACLE's stores on the real server and the PostgreSQL test cluster:
// string lists, statistics data and permanent parameters, each with the
// rules where ORACLE differs from COUNTER (lists without a prefix, an
// inclusive DateTimeTo, no row range, GetPermanentParam never deleting,
// no sender check), and increments from many clients and two servers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/CounterStoreServer.h"
#include "support/FieldWidths.h"
#include "support/PgScratch.h"

using namespace castra_test;

namespace {

using V = std::vector<std::string>;

// Each test gets a scratch database and a server of its own, and its body runs only once the
// ORACLE module is online. A request passes through three helpers: Request builds it, Call sends
// it and returns the reply, and Ok also expects Success. The tests then compare the replies with
// rows read straight from the database through db_, so a wrong reply and a wrong row are told
// apart.
class OraStoreServer : public ::testing::Test {
 protected:
  void SetUp() override {
    CastraServer::Options o;
    o.Settings = db_.ServerSettings(4);
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // module that did not come up.
    ASSERT_TRUE(server_->WaitModule("ORACLE", "ONLINE"));
  }

  kovel::Lines Request(const std::string& Command, const Elements& E = {},
                       const std::vector<std::string>& Attrs = {}) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("ORACLE", Command, req, Attrs);
    // Elements are added in the order given and with the text they have here. Tests whose text
    // holds characters such as "<" or "&" put it through Enc first.
    for (const auto& [k, v] : E) kovel::AddRequestNode(k, v, req);
    return req;
  }
  kovel::Lines Call(const std::string& Command, const Elements& E = {},
                    const std::vector<std::string>& Attrs = {}) {
    return server_->Call(Request(Command, E, Attrs));
  }
  kovel::Lines Ok(const std::string& Command, const Elements& E = {}, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Call(Command, E, Attrs);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the reply still goes back and the checks that
    // follow run on it.
    EXPECT_EQ(ReplyResult(r), "Success") << Command << ": " << Dec(ReplyNode(r, "ErrorText"));
    return r;
  }
  // For replies whose order the test does not rely on. The vector is taken by value, so the
  // caller's copy keeps its order.
  V Sorted(V v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Members are destroyed in reverse order, so the server goes before the database it works on.
  // Keep db_ declared first.
  PgScratch db_;
  std::unique_ptr<CastraServer> server_;
};

// ---- string lists ----

TEST_F(OraStoreServer, StringListsQueueStackAndSetAsOnCounter) {
  auto add = [&](const std::string& c, const std::string& s, const std::vector<std::string>& a = {}) {
    Ok("AddDBStringList", {{"Channel", Enc(c)}, {"String", Enc(s)}}, a);
  };
  // Serves Shift and Pop alike. An empty list and a stored empty string both come back as "", so
  // this helper cannot tell them apart.
  auto take = [&](const char* command, const std::string& c, const std::vector<std::string>& a = {}) {
    return Dec(ReplyNode(Ok(command, {{"Channel", Enc(c)}}, a), "String"));
  };
  auto get = [&](const std::string& c, const std::vector<std::string>& a = {}) {
    return Items(Ok("GetDBStringList", {{"Channel", Enc(c)}}, a));
  };
  for (const char* s : {"a", "b", "c"}) add("q", s);
  // From a, b, c the peek returns a and leaves it, so the next shift returns a again. Pop then
  // takes c from the other end, which leaves b alone and a count of 1.
  EXPECT_EQ(take("ShiftDBStringList", "q", {"peek_only=yes"}), "a");
  EXPECT_EQ(take("ShiftDBStringList", "q"), "a");
  EXPECT_EQ(take("PopDBStringList", "q"), "c");
  EXPECT_EQ(ReplyNode(Ok("CountDBStringList", {{"Channel", "q"}}), "Count"), "1");
  EXPECT_EQ(get("q"), V{"b"});
  EXPECT_EQ(take("PopDBStringList", "q"), "b");
  EXPECT_EQ(take("ShiftDBStringList", "q"), "");  // empty: success, empty String

  add("s", "x");
  // The unique add succeeds but stores nothing and uses up no number, while the plain add of x
  // below stores a duplicate. The channel ends as x, <a & b>, x with the numbers 1, 2, 3.
  add("s", "x", {"unique_only=yes"});
  add("s", "<a & b>");
  add("s", "x");
  EXPECT_EQ(get("s"), (V{"x", "<a & b>", "x"}));
  // The query names no channel. That works only because q has been emptied by now, so s holds the
  // one row numbered 2.
  EXPECT_EQ(db_.Value("select string_data from string_list where list_count = 2"), "<a & b>");  // stored plain
  // Both entries equal to x go, not just the first one.
  Ok("RemoveDBStringList", {{"Channel", "s"}, {"String", "x"}});
  EXPECT_EQ(get("s"), V{"<a & b>"});

  // Get cut at maxlist; after_delete removes what the reply returned.
  for (const char* s : {"1", "2", "3"}) add("g", s);
  kovel::Lines cut = Ok("GetDBStringList", {{"Channel", "g"}}, {"maxlist=2", "after_delete=yes"});
  EXPECT_EQ(Items(cut), (V{"1", "2"}));
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");
  EXPECT_EQ(get("g"), V{"3"});

  // Clear takes a prefix as plain text; ListChannels lists every channel,
  // whatever Channel says.
  for (const char* c : {"ab", "abc", "a%", "a%z", "b"}) add(c, "v");
  // Removes a% and a%z. Taken as a wildcard, "a%" would have removed ab and abc too, and the list
  // below would lack them. The channel q is missing there because it has no entries left.
  Ok("ClearDBStringList", {{"Channel", "a%"}});
  EXPECT_EQ(Sorted(Items(Ok("ListChannelsDBStringList", {{"Channel", "ab"}}))), (V{"ab", "abc", "b", "g", "s"}));
  Ok("ClearDBStringList", {{"Channel", "ab"}});
  EXPECT_EQ(Sorted(Items(Ok("ListChannelsDBStringList"))), (V{"b", "g", "s"}));
  // Three channels are left and the limit is two, so the reply is cut and says so. Which two come
  // back is left open, hence the check of the size alone.
  kovel::Lines two = Ok("ListChannelsDBStringList", {}, {"maxlist=2"});
  EXPECT_EQ(Items(two).size(), 2u);
  EXPECT_EQ(ReplyNode(two, "BreakList"), "True");

  // Each request lacks an element its command needs: String for the add, Channel for the other
  // two. A clear without a channel is therefore refused, whereas ClearPermanentParams without a
  // key empties its table.
  for (const auto& [command, elements] : std::vector<std::pair<const char*, Elements>>{
           {"AddDBStringList", {{"Channel", "q"}}}, {"GetDBStringList", {}}, {"ClearDBStringList", {}}}) {
    EXPECT_EQ(Outcome(Call(command, elements)), "Fail|parameter error") << command;
  }
  // The log names the inner operation and not the command: adds appear as UpdateDBString and reads
  // as OraSearchDBString.
  EXPECT_TRUE(server_->Log().WaitFor("UpdateDBString:*EXCEPTION* parameter error"));
  EXPECT_TRUE(server_->Log().WaitFor("OraSearchDBString:*EXCEPTION* parameter error"));
  EXPECT_TRUE(server_->Log().WaitFor("OraUpdateDBString: transaction rollback completed."));
}

// ---- statistics data ----

TEST_F(OraStoreServer, StatisticsSelectUpToTheGivenTimeItselfAndListEveryKey) {
  // The values are powers of two, so a total shows which rows went into it: 7 is 1 + 2 + 4, the
  // three rows under "s/". The half second in the second row separates a limit at 23:59:59 from
  // one at the end of the day.
  db_.Exec("insert into stat_data values ('s/a', 1, '2024-01-31 23:59:59'), ('s/a', 2, '2024-01-31 23:59:59.5'), "
           "('s/b', 4, '2024-01-31 10:00:00'), ('t', 8, '2024-02-01 00:00:00')");
  auto sample = [&](const Elements& e, const std::vector<std::string>& a = {}) {
    return DocText(Ok("CalcStatData", e, a), "Document/Summary/Sample");
  };
  EXPECT_EQ(sample({{"DateTimeTo", "2024/01/31 23:59:59"}}), "2");  // the exact second, not the half after it
  // A DateTo covers its whole day, so the row at 23:59:59.5 counts as well, and only the one at
  // midnight of February 1 stays out.
  EXPECT_EQ(sample({{"DateTo", "2024/01/31"}}), "3");
  // DateTimeUntil excludes the given time, which leaves only the row at 10:00:00.
  EXPECT_EQ(sample({{"DateTimeUntil", "2024/01/31 23:59:59"}}), "1");
  EXPECT_EQ(sample({{"Key", "s/"}}), "3");
  EXPECT_EQ(sample({{"Key", "s/"}, {"DateTimeFrom", "2024/01/31 12:00:00"}}), "2");
  EXPECT_EQ(sample({{"Key", "s/a"}}, {"exact_name_match=yes"}), "2");
  EXPECT_EQ(sample({{"Key", "s%"}}), "0");  // "%" is a character of the key, not a wildcard

  kovel::Lines calc = Ok("CalcStatData", {{"Key", "s/"}});
  EXPECT_EQ(DocText(calc, "Document/Summary/Total"), "7");
  // 7 / 3, written with 15 significant digits.
  EXPECT_EQ(DocText(calc, "Document/Summary/MeanValue"), "2.33333333333333");
  EXPECT_EQ(DocText(calc, "Document/Summary/MaxValue"), "4");
  EXPECT_EQ(DocText(calc, "Document/Summary/MinValue"), "1");
  // A key without samples is still a Success. The count is 0, but the total is empty and not "0".
  kovel::Lines none = Ok("CalcStatData", {{"Key", "nothing"}});
  EXPECT_EQ(DocText(none, "Document/Summary/Sample"), "0");
  EXPECT_EQ(DocText(none, "Document/Summary/Total"), "");

  // No row range: rows and rows_to are not read.
  kovel::Lines all = Ok("SearchStatData", {{"Key", "s/"}}, {"rows=1", "rows_to=1", "sort_by_timestamp=yes"});
  // Three records come back although the attributes ask for row 1 only. They are ordered by time:
  // 4 from 10:00:00, 1 from 23:59:59 and 2 from half a second later.
  EXPECT_EQ(Items(all, "List/Records", "Value"), (V{"4", "1", "2"}));
  EXPECT_EQ(Items(all, "List/Records", "TimeStamp")[0], "2024/01/31 10:00:00");
  kovel::Lines cut = Ok("SearchStatData", {}, {"maxlist=3"});
  EXPECT_EQ(Items(cut).size(), 3u);
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");

  // The Key does not narrow this list: "t" is returned although it does not start with "s/".
  EXPECT_EQ(Sorted(Items(Ok("ListKeysStatData", {{"Key", "s/"}}))), (V{"s/a", "s/b", "t"}));

  // No sender check: a request that asks for one is served all the same.
  EXPECT_EQ(ReplyResult(Call("CalcStatData", {}, {"inquire_permission=yes"})), "Success");

  // Delete up to the given time itself.
  Ok("DeleteStatData", {{"Key", "s/a"}, {"DateTimeTo", "2024/01/31 23:59:59"}}, {"exact_name_match=yes"});
  // Only the sample at exactly 23:59:59 is deleted. The other sample of s/a is half a second past
  // the limit and stays, so three of the four rows remain.
  EXPECT_EQ(db_.Value("select count(*) from stat_data"), "3");
  // Two upper limits in one request are refused; neither takes precedence over the other.
  EXPECT_EQ(Outcome(Call("DeleteStatData", {{"DateTo", "2024/01/31"}, {"DateTimeUntil", "2024/01/31 10:00:00"}})),
            "Fail|parameter error");
}

TEST_F(OraStoreServer, StatisticsAddWithTheDatabasesTimeAndSummariseInHalfOpenIntervals) {
  Ok("AddStatData", {{"Key", "now"}, {"Value", "1.5"}});
  // Both limits come from the database's own clock, so a test machine whose clock differs does not
  // upset the check.
  EXPECT_EQ(db_.Value("select count(*) from stat_data where key_data = 'now' and value_data = 1.5 and "
                      "time_data > localtimestamp - interval '1 minute' and time_data <= localtimestamp"),
            "1");
  // The stamps sit inside the first hour, exactly on the start of the second and in the last
  // second of the third.
  for (const auto& [stamp, value] : std::vector<std::pair<const char*, const char*>>{
           {"2024/01/01 00:30:00", "1"}, {"2024/01/01 01:00:00", "2"}, {"2024/01/01 02:59:59", "4"}}) {
    Ok("AddStatData", {{"Key", "k"}, {"Value", value}, {"TimeStamp", stamp}});
  }
  // Three intervals of 3600 seconds from midnight, which together cover 00:00:00 up to but not
  // including 03:00:00.
  const Elements e = {{"Key", "k"}, {"DateTimeFrom", "2024/01/01 00:00:00"}, {"Interval", "3600"}, {"Count", "3"}};
  for (const char* command : {"SummaryStatDataEx", "SummaryStatData"}) {
    kovel::Lines r = Ok(command, e);
    EXPECT_EQ(Items(r, "List/Summary", "DateTimeFrom"),
              (V{"2024/01/01 00:00:00", "2024/01/01 01:00:00", "2024/01/01 02:00:00"}))
        << command;
    EXPECT_EQ(Items(r, "List/Summary", "Sample"), (V{"1", "1", "1"})) << command;
    // The sample at 01:00:00 belongs to the interval it starts. If an interval included its end,
    // the first total would be 1 + 2 = 3.
    EXPECT_EQ(Items(r, "List/Summary", "Total"), (V{"1", "2", "4"})) << command;
  }
  EXPECT_EQ(Outcome(Call("AddStatData", {{"Key", "k"}, {"Value", "x"}})), "Fail|'x' is not a valid floating point value");
  // Interval and Count alone are not enough: the summary needs DateTimeFrom as its starting point.
  EXPECT_EQ(Outcome(Call("SummaryStatData", {{"Key", "k"}, {"Interval", "1"}, {"Count", "1"}})), "Fail|parameter error");
}

// ---- permanent parameters ----

TEST_F(OraStoreServer, PermanentParametersAsOnCounterButAReadNeverDeletes) {
  // Uses Call and not Ok because some of these reads are meant to fail. A failure comes back as
  // "!" and its text, which keeps it apart from a successful read of an empty value.
  auto value = [&](const std::string& key, const std::vector<std::string>& a = {}) {
    kovel::Lines r = Call("GetPermanentParam", {{"Key", Enc(key)}}, a);
    return ReplyResult(r) == "Success" ? Dec(ReplyNode(r, "Value")) : "!" + Dec(ReplyNode(r, "ErrorText"));
  };
  auto inc = [&](const std::string& key) { return ReplyNode(Ok("IncPermanentParam", {{"Key", Enc(key)}}), "Value"); };
  Ok("UpdatePermanentParam", {{"Key", Enc("p/1")}, {"Value", Enc("<v&1>")}});
  EXPECT_EQ(value("p/1", {"after_delete=yes"}), "<v&1>");
  EXPECT_EQ(value("p/1"), "<v&1>");  // still there
  EXPECT_EQ(value("missing"), "!record not found");
  EXPECT_EQ(value("missing", {"allow_null=yes"}), "");
  EXPECT_EQ(value("", {"allow_null=yes"}), "");  // an empty key is not refused: it finds nothing
  // Unlike the read above, an update without a key is refused.
  EXPECT_EQ(Outcome(Call("UpdatePermanentParam", {{"Value", "v"}})), "Fail|parameter error");

  // A missing key counts as 0 and is created by the increment. Text that is no number, "abc"
  // below, counts as 0 too, so the result is 1 again.
  EXPECT_EQ(inc("n"), "1");
  Ok("UpdatePermanentParam", {{"Key", "n"}, {"Value", "41"}});
  EXPECT_EQ(inc("n"), "42");
  Ok("UpdatePermanentParam", {{"Key", "n"}, {"Value", "abc"}});
  EXPECT_EQ(inc("n"), "1");
  // The greatest signed 32-bit value. One more would be 2147483648, so the increment fails and the
  // stored value must stay as it was instead of wrapping round.
  Ok("UpdatePermanentParam", {{"Key", "n"}, {"Value", "2147483647"}});
  EXPECT_EQ(ReplyResult(Call("IncPermanentParam", {{"Key", "n"}})), "Fail");
  EXPECT_EQ(value("n"), "2147483647");

  for (const char* k : {"p/2", "p/3", "p%", "q"}) Ok("UpdatePermanentParam", {{"Key", k}, {"Value", "v"}});
  // p/1, p/2 and p/3 match, one more than maxlist allows.
  kovel::Lines cut = Ok("SearchPermanentParams", {{"Key", "p/"}}, {"maxlist=2"});
  EXPECT_EQ(Items(cut, "List/Records", "Key").size(), 2u);
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");
  Ok("ClearPermanentParams", {{"Key", "p/2"}}, {"exact_name_match=yes"});
  EXPECT_EQ(Sorted(Items(Ok("SearchPermanentParams", {{"Key", "p"}}), "List/Records", "Key")),
            (V{"p%", "p/1", "p/3"}));
  // Again a prefix: p/1 and p/3 go, while p% stays because its second character is not "/".
  Ok("ClearPermanentParams", {{"Key", "p/"}});
  EXPECT_EQ(Sorted(Items(Ok("SearchPermanentParams"), "List/Records", "Key")), (V{"n", "p%", "q"}));
  Ok("ClearPermanentParams");
  EXPECT_EQ(db_.Value("select count(*) from permanent_params"), "0");
  // Permanent parameters can be incremented, but there is no command to decrement them.
  EXPECT_EQ(Outcome(Call("DecPermanentParam", {{"Key", "n"}})), "Fail|unknown class or command");
}

// ---- widths ----

// Oracle counts a column's width in bytes: a name or text is measured in
// bytes of its UTF-8 form (a kanji takes three), refused by its element's
// name and limit before the database sees it and logged as a refusal; at
// the limit it is stored whole.
TEST_F(OraStoreServer, OverlongNamesAndTextsAreRefusedInBytes) {
  const std::string key86 = Repeated(86, "字");  // 258 bytes
  const std::string keyTooLong = " is too long (at most 255 bytes)";
  const std::string textTooLong = " is too long (at most 4000 bytes)";
  // text is the error in the reply and the end of the log line. op is the operation's name in the
  // log, which often differs from the command's.
  struct Case {
    const char* command;
    Elements elements;
    std::string text;
    const char* op;
  };
  // Reads are measured like writes. Each value is just past its limit: 86 kanji are 258 bytes
  // against 255, 1334 kanji are 4002 against 4000, and 4001 plain letters are one byte over.
  const Case cases[] = {
      {"AddDBStringList", {{"Channel", key86}, {"String", "s"}}, "Channel" + keyTooLong, "UpdateDBString"},
      {"AddDBStringList", {{"Channel", "c"}, {"String", Repeated(1334, "字")}}, "String" + textTooLong,
       "UpdateDBString"},
      {"GetDBStringList", {{"Channel", key86}}, "Channel" + keyTooLong, "OraSearchDBString"},
      {"AddStatData", {{"Key", key86}, {"Value", "1"}}, "Key" + keyTooLong, "UpdateStatData"},
      {"SearchStatData", {{"Key", key86}}, "Key" + keyTooLong, "SearchStatData"},
      {"SummaryStatData", {{"Key", key86}, {"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}, {"Count", "1"}},
       "Key" + keyTooLong, "SummaryStatData"},
      {"UpdatePermanentParam", {{"Key", "p"}, {"Value", Repeated(4001, "v")}}, "Value" + textTooLong,
       "UpdatePermanentParams"},
      {"SearchPermanentParams", {{"Key", key86}}, "Key" + keyTooLong, "SearchPermanentParams"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Call(c.command, c.elements)), "Fail|" + c.text) << c.command;
    EXPECT_TRUE(server_->Log().WaitForLine("ORACLE", std::string(c.op) + ":*WARNING* refused: " + c.text))
        << c.command;
  }
  // A refusal is logged as a warning, so no exception line may appear. The count of 0 below shows
  // that the refused String left nothing in its channel.
  EXPECT_EQ(ExceptionLines(server_->Log(), "ORACLE"), std::vector<std::string>{});
  EXPECT_EQ(ReplyNode(Ok("CountDBStringList", {{"Channel", "c"}}), "Count"), "0");

  // 85 x 3 = 255 bytes, and 1333 x 3 + 1 = 4000: the "v" fills the last byte, which another kanji
  // would overrun.
  const std::string key = Repeated(85, "字"), text = Repeated(1333, "字") + "v";  // 255 and 4000 bytes
  Ok("AddDBStringList", {{"Channel", key}, {"String", text}});
  EXPECT_EQ(Items(Ok("GetDBStringList", {{"Channel", key}})), V{text});
  Ok("UpdatePermanentParam", {{"Key", key}, {"Value", text}});
  EXPECT_EQ(Dec(ReplyNode(Ok("GetPermanentParam", {{"Key", key}}), "Value")), text);
}

TEST_F(OraStoreServer, StoresFromManyClientsAtOnceLoseNothingAndNumberEveryEntryOnce) {
  // Eight clients add samples under keys of their own and strings to
  // channels of their own and to one shared channel, and shift from
  // another, while one more clears channels by prefix, lists them and
  // deletes samples: every "Success" is one row stored (or taken), and
  // every channel is numbered 1, 2, 3, ... without a gap or a repeat.
  constexpr int kClients = 8, kEach = 20;
  // 160 entries, as many as the clients will shift in total (8 x 20), so src cannot run empty
  // before the last shift. Their texts are all different, so a text taken twice means one entry
  // was handed out twice.
  for (int i = 0; i < kClients * kEach; ++i) Ok("AddDBStringList", {{"Channel", "src"}, {"String", std::to_string(i)}});
  std::mutex lock;
  std::string failures;
  std::vector<int> samples(kClients, 0), own(kClients, 0);
  int shared = 0;
  V taken;
  // Called from several threads, so failures is written under the lock. The returned bool is what
  // the clients add to their tallies.
  auto note = [&](const kovel::Lines& r) {
    if (ReplyResult(r) == "Success") return true;
    std::lock_guard<std::mutex> lk(lock);
    failures += Outcome(r) + "\n";
    return false;
  };
  std::atomic<bool> running{true};
  // Runs for as long as the clients do. Its prefix "tmp" and its key "gone" match none of their
  // channels or keys, so whatever is missing in the end was lost and not cleared.
  std::thread across([&] {
    while (running) {
      note(Call("ClearDBStringList", {{"Channel", "tmp"}}));
      note(Call("AddDBStringList", {{"Channel", "tmp1"}, {"String", "x"}}));
      note(Call("ListChannelsDBStringList"));
      note(Call("DeleteStatData", {{"Key", "gone"}}));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::string n = std::to_string(c);
      for (int i = 0; i < kEach; ++i) {
        const bool sample = note(Call("AddStatData", {{"Key", "k" + n}, {"Value", std::to_string(i)}}));
        const bool mine = note(Call("AddDBStringList", {{"Channel", "own" + n}, {"String", std::to_string(i)}}));
        const bool added = note(Call("AddDBStringList", {{"Channel", "dst"}, {"String", n}}));
        kovel::Lines s = Call("ShiftDBStringList", {{"Channel", "src"}});
        const bool shifted = note(s);
        // Taken only after the four calls. Held during them, it would make the clients take turns,
        // and note, which locks the same mutex, would deadlock because std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> lk(lock);
        samples[c] += sample;
        own[c] += mine;
        shared += added;
        if (shifted) taken.push_back(ReplyNode(s, "String"));
      }
    });
  }
  for (auto& t : clients) t.join();
  // Set after the clients have joined, so the clearing and listing goes on beside them to the end.
  // Once across has joined too, the tallies can be read without the lock.
  running = false;
  across.join();
  EXPECT_EQ(failures, "");
  auto numbers = [&](const std::string& Channel) {
    V v;
    for (const auto& row : db_.Rows("select list_count from string_list where channel = '" + Channel +
                                    "' order by list_count"))
      v.push_back(row[0]);
    return v;
  };
  // With N = 0 the list is empty, which matches a channel that has no rows.
  auto oneToN = [](int N) {
    V v;
    for (int i = 1; i <= N; ++i) v.push_back(std::to_string(i));
    return v;
  };
  for (int c = 0; c < kClients; ++c) {
    const std::string n = std::to_string(c);
    EXPECT_EQ(db_.Value("select count(*) from stat_data where key_data = 'k" + n + "'"), std::to_string(samples[c]));
    EXPECT_EQ(numbers("own" + n), oneToN(own[c])) << c;
  }
  EXPECT_EQ(numbers("dst"), oneToN(shared));
  // What is left in src is the 160 entries less those the clients received, so an entry removed
  // without reaching a client shows up here.
  EXPECT_EQ(db_.Value("select count(*) from string_list where channel = 'src'"),
            std::to_string(kClients * kEach - static_cast<int>(taken.size())));
  // Sorting puts equal texts side by side, where adjacent_find would find an entry taken twice.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

TEST_F(OraStoreServer, IncrementsFromManyClientsAndTwoServersNeverLoseAStep) {
  // A second server on the same database: its mutex does not exclude this
  // one's, so the row lock has to.
  CastraServer::Options o;
  o.Settings = db_.ServerSettings(4);
  CastraServer other(o);
  other.Start();
  // Checked before any thread starts: returning early with a joinable thread would end the
  // program.
  ASSERT_TRUE(other.WaitModule("ORACLE", "ONLINE"));
  std::atomic<int> successes{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      // Even clients use the fixture's server and odd ones the second, so each server has two
      // clients working on the same key.
      CastraServer& s = t % 2 == 0 ? *server_ : other;
      for (int i = 0; i < 40; ++i) {
        // A failed increment is allowed and simply not counted. What must hold is that the stored
        // value equals the number of successes: after 150 successes it has to be 150, and a lower
        // value means one step overwrote another.
        if (ReplyResult(s.Call("ORACLE", "IncPermanentParam", {{"Key", "shared"}})) == "Success") ++successes;
      }
    });
  }
  for (auto& t : clients) t.join();
  // Keeps the test from passing on failures alone.
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(db_.Value("select value_data from permanent_params where key_data = 'shared'"),
            std::to_string(successes.load()));
}

}  // namespace
