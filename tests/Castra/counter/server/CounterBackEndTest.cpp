// The counters on the real server over each back end: COUNTER on the local
// Firebird server and ORACLE on the PostgreSQL test cluster answer the
// same commands (ORACLE's named with "Ora") with the same rules. Refused
// UsedDB numbers and steps, finishes sent again or late, sums outside the
// counter's range, concurrent writers and a counter table without its row
// run as one set of cases over both; what only one back end does is in CounterTest.cpp and
// tests/Castra/oracle/server/OraCounterTest.cpp. Every test has databases
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/DelayFinishCases.h"
#include "support/FirebirdScratch.h"
#include "support/PgScratch.h"

using namespace castra_test;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Writers run at once by several clients: Command changes the number that
// Read (nullptr: the numbering counter "Race", read without increment)
// gives by Step for each "Success".
struct TConcurrentCase {
  const char* Command;
  Elements Sent;
  const char* Read;
  int Step;
};

struct TCounterBackEnd {
  const char* Name;
  const char* Service;
  const char* Prefix;  // of the counter commands
  // A read that takes a session beside two delayed writes.
  const char* FreeSessionProbe;
  const char* IncrementWorker;  // the increments' log name
  // A database whose counter tables have no row.
  const char* EmptyCounters;
  int ConcurrentCalls;  // per client and case
  // Writers only this back end has, beside the shared ones.
  std::vector<TConcurrentCase> OwnConcurrent;
};

const TCounterBackEnd kFirebird{
    "Firebird",
    "COUNTER",
    "",
    "GetCounter",
    "IncCnt",
    "CREATE TABLE counter (cnt1 INTEGER NOT NULL);\n"
    "CREATE TABLE counter2 (cnt2 INTEGER NOT NULL);\n"
    "CREATE TABLE usercounter (key1 VARCHAR(255) NOT NULL, key2 VARCHAR(255) NOT NULL,\n"
    "  key3 VARCHAR(255) NOT NULL, idval INTEGER NOT NULL);\n",
    150,
    {{"IncCounterFreeQuery", {}, "GetCounter", 1},
     {"IncCounterDelayCommit", {}, "GetCounter", 1},
     {"GetCounterValue", {{"Key1", "Race"}}, nullptr, 1}}};

const TCounterBackEnd kPostgreSql{"PostgreSql",
                                  "ORACLE",
                                  "Ora",
                                  "SelectRecords",
                                  "IncCount",
                                  "CREATE TABLE counter (cnt1 INTEGER NOT NULL, str1 VARCHAR(100));\n"
                                  "CREATE TABLE counter2 (cnt2 INTEGER NOT NULL);\n",
                                  60,
                                  {}};

class CounterBackEnd : public ::testing::TestWithParam<TCounterBackEnd> {
 protected:
  bool IsFirebird() const { return GetParam().Service == std::string("COUNTER"); }

  // A server on databases of its own; EmptyCounters: counter tables
  // without their rows. Sessions: the pool's size; Extra: keys of the
  // service's section ("DelayTimeOut") and their texts.
  void StartServer(bool EmptyCounters = false, int Sessions = 3, const Elements& Extra = {}) {
    CastraServer::Options o;
    if (IsFirebird()) {
      std::string file;
      if (EmptyCounters) {
        fb_.Write("schema/COUNTER.sql", GetParam().EmptyCounters);
        // Raised, not asserted: a failed start must end the test, which
        // would otherwise go on without its server.
        if (FirebirdScratch::DbInit(fb_.File("COUNTER.IB"), fb_.File("schema")) != 0) {
          throw std::runtime_error("castra-dbinit failed for " + fb_.File("COUNTER.IB"));
        }
        file = fb_.File("COUNTER.IB");
      } else {
        file = fb_.MakeCounterDb();
      }
      o.Firebird = "localhost:3050";  // the monitor asks the real database server
      o.Settings["Class/Counter/DatabaseFile"] = file;
      o.Settings["Class/Counter/SessionPool"] = std::to_string(Sessions);
      // CONVERT, whose database these tests do not make, stays off.
      o.Settings["Class/Convert/AutoOnline"] = "False";
    } else {
      pg_ = std::make_unique<PgScratch>(EmptyCounters ? GetParam().EmptyCounters : "");
      o.Settings = pg_->ServerSettings(Sessions);
    }
    for (const auto& [key, text] : Extra) o.Settings[std::string("Class/") + Section() + "/" + key] = text;
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    ASSERT_TRUE(server_->WaitModule(GetParam().Service, "ONLINE"));
  }

  // The service's section of the configuration file, and its pool's log
  // module and time-out check.
  const char* Section() const { return IsFirebird() ? "Counter" : "Oracle"; }
  const char* PoolModule() const { return IsFirebird() ? "IBPSessionPool" : "DBExpSessionPool"; }
  const char* Checker() const { return IsFirebird() ? "TimeOutChecker" : "DBExpTimeOutChecker"; }

  // A counter command of this back end ("IncCounter" -> "OraIncCounter").
  std::string Cmd(const std::string& command) const { return GetParam().Prefix + command; }

  kovel::Lines Call(const std::string& command, const Elements& elements = {},
                    const std::vector<std::string>& attrs = {}) {
    return server_->Call(GetParam().Service, command, elements, attrs);
  }
  std::string Counter(const char* command = "GetCounter") {
    kovel::Lines r = Call(Cmd(command));
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    return ReplyNode(r, "Counter");
  }
  kovel::Lines Load(const std::string& c1, const std::string& c2) {
    return Call("LoadRecords", {{"Counter1", c1}, {"Counter2", c2}});
  }

  FirebirdScratch fb_;
  std::unique_ptr<PgScratch> pg_;
  std::unique_ptr<CastraServer> server_;
};

TEST_P(CounterBackEnd, FinishingRefusesNumbersThatNameNoDelayedWrite) {
  StartServer();
  ExpectFinishesRefused(*server_, GetParam().Service);
  // Nothing was left reserved: two delayed writes and a read beside them
  // take the three sessions, each reservation with a UsedDB of its own.
  kovel::Lines h0 = Call(Cmd("IncCounter"), {}, {"transaction=delay"});
  kovel::Lines h1 = Call(Cmd("IncCounter2"), {}, {"transaction=delay"});
  kovel::Lines probe = Call(GetParam().FreeSessionProbe);
  ASSERT_EQ(ReplyResult(h0), "Success");
  ASSERT_EQ(ReplyResult(h1), "Success");
  ASSERT_EQ(ReplyResult(probe), "Success");
  const std::set<std::string> used = {ReplyNode(h0, "UsedDB"), ReplyNode(h1, "UsedDB"), ReplyNode(probe, "UsedDB")};
  EXPECT_EQ(used.size(), 3u);
  EXPECT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(h0, "UsedDB")}})), "Success");
  EXPECT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(h1, "UsedDB")}})), "Success");
}

TEST_P(CounterBackEnd, AStepOrValueThatIsNotAnIntegerFailsClearlyBeforeAnyDatabaseWork) {
  StartServer();
  for (const char* step : {"abc", "1.5", "", "99999999999"}) {
    for (const std::string& command : {Cmd("IncCounter"), Cmd("DecCounter2")}) {
      kovel::Lines r = Call(command, {{"Step", step}});
      EXPECT_EQ(ReplyResult(r), "Fail") << command << " " << step;
      EXPECT_EQ(ReplyNode(r, "ErrorText"), std::string("'") + step + "' is not a valid integer value");
      EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
    }
  }
  // So do restore values that are not.
  EXPECT_EQ(ReplyNode(Load("7", "x"), "ErrorText"), "'x' is not a valid integer value");
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(Counter("GetCounter2"), "0");
}

TEST_P(CounterBackEnd, ASumOutsideTheCountersRangeIsRefusedNotWrapped) {
  StartServer();
  struct Case {
    const char* start;  // counter 1 before, set by LoadRecords
    const char* command;
    const char* step;
    const char* after;  // "" when the change is refused
  };
  const Case cases[] = {
      {"2147483647", "IncCounter", "1", ""},
      {"-2147483648", "DecCounter", "1", ""},
      {"2147483000", "IncCounter", "647", "2147483647"},
      // The step's negation leaves the 32-bit range; the sum does not.
      {"-1", "DecCounter", "-2147483648", "2147483647"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ReplyResult(Load(c.start, "0")), "Success");
    kovel::Lines r = Call(Cmd(c.command), {{"Step", c.step}});
    const bool refused = std::string(c.after).empty();
    EXPECT_EQ(ReplyResult(r), refused ? "Fail" : "Success") << c.start << " " << c.command << " " << c.step;
    EXPECT_EQ(Counter(), refused ? c.start : c.after) << c.start << " " << c.command << " " << c.step;
  }
}

TEST_P(CounterBackEnd, ConcurrentIncrementsStoreExactlyTheStepsAnsweredSuccess) {
  StartServer();
  // Several clients change one stored number at once. Writers that meet
  // the row locked fail at once and store nothing; every "Success" must be
  // one step stored, whatever the other writers did meanwhile.
  struct Run {
    std::string command;
    Elements elements;
    const char* read;
    int step;
  };
  std::vector<Run> runs = {
      {Cmd("IncCounter"), {}, "GetCounter", 1},
      {Cmd("IncCounter2"), {{"Step", "3"}}, "GetCounter2", 3},
      {Cmd("DecCounter"), {{"Step", "2"}}, "GetCounter", -2},
      {Cmd("DecCounter2"), {{"Step", "3"}}, "GetCounter2", -3},
  };
  for (const TConcurrentCase& c : GetParam().OwnConcurrent) runs.push_back({c.Command, c.Sent, c.Read, c.Step});

  auto stored = [&](const Run& c) -> long long {
    if (c.read != nullptr) return std::stoll(Counter(c.read));
    kovel::Lines r = Call("GetCounterValue", {{"Key1", "Race"}}, {"no_increment=yes"});
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    return std::stoll(ReplyNode(r, "Counter"));
  };
  const int calls = GetParam().ConcurrentCalls;
  for (const Run& c : runs) {
    const long long before = stored(c);
    std::atomic<int> successes{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < calls; ++i) {
          if (ReplyResult(Call(c.command, c.elements)) == "Success") ++successes;
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_GT(successes.load(), 0) << c.command;
    EXPECT_EQ(stored(c) - before, static_cast<long long>(successes.load()) * c.step) << c.command;
  }
}

TEST_P(CounterBackEnd, ACounterTableWithoutItsRowReadsZeroAndRefusesIncrements) {
  StartServer(true);
  EXPECT_EQ(Counter(), "0");
  for (const std::string& command : {Cmd("IncCounter"), Cmd("IncCounter2"), Cmd("DecCounter2")}) {
    kovel::Lines r = Call(command);
    EXPECT_EQ(ReplyResult(r), "Fail") << command;
    EXPECT_NE(ReplyNode(r, "ErrorText").find("has no row"), std::string::npos) << ReplyNode(r, "ErrorText");
  }
  EXPECT_TRUE(server_->Log().WaitFor(std::string(GetParam().IncrementWorker) +
                                     ":*EXCEPTION* table counter has no row"));
}

// A finish sent again after its Success, a late one after the pool's check
// rolled the write back, one from before a restart: with one session, none
// of them meets another client's delayed write there
// (support/DelayFinishCases.h). Client A and the even busy clients add to
// the first counter, B and the odd ones to the second; the counters move
// by exactly what the busy clients' DelayCommits answered "Success" for.
TEST_P(CounterBackEnd, EachFinishNamesItsOwnDelayedWrite) {
  constexpr int kDelayTimeOut = 5;
  StartServer(false, 1, {{"DelayTimeOut", std::to_string(kDelayTimeOut)}});
  auto which = [](const std::string& Client) {
    return Client == "A" || (Client != "B" && (Client.back() - '0') % 2 == 0) ? 1 : 2;
  };
  auto counter = [&](int Which) { return std::stoll(Counter(Which == 1 ? "GetCounter" : "GetCounter2")); };
  // A's and B's counter before their write, by the write's value.
  std::mutex lock;
  std::map<std::string, long long> before;
  TDelayedWrites w;
  w.Service = GetParam().Service;
  w.PoolModule = PoolModule();
  w.Checker = Checker();
  w.Write = [&](const std::string& Client, const std::string& Value) {
    const int n = which(Client);
    if (Client.size() == 1) {
      const long long now = counter(n);
      std::lock_guard<std::mutex> lk(lock);
      before[Value] = now;
    }
    return Call(Cmd(n == 1 ? "IncCounter" : "IncCounter2"), {{"Step", Value}}, {"transaction=delay"});
  };
  w.Finish = [](const kovel::Lines& Written) { return Elements{{"UsedDB", ReplyNode(Written, "UsedDB")}}; };
  w.Stored = [&](const std::string& Client, const std::string& Value) {
    const long long now = counter(which(Client));
    std::lock_guard<std::mutex> lk(lock);
    return now == before[Value] + std::stoll(Value);
  };

  ExpectAFinishSentAgainFinishesNothingElse(*server_, w, true);
  ExpectAFinishSentAgainFinishesNothingElse(*server_, w, false);
  const long long first = counter(1), second = counter(2);
  long long added[3] = {0, 0, 0};
  for (const auto& [client, value] : ExpectBusyClientsFinishOnlyTheirOwnWrites(*server_, w, 6, 8)) {
    added[which(client)] += std::stoll(value);
  }
  EXPECT_EQ(counter(1) - first, added[1]);
  EXPECT_EQ(counter(2) - second, added[2]);
  ExpectAForgottenWriteIsRefusedAndItsSessionServesAtOnce(*server_, w, std::chrono::seconds(kDelayTimeOut));
  ExpectTheUsedDBOfARunBeforeARestartNamesNothing(*server_, w);
}

// A pool of 0 sessions is what the file asked for: the service runs, and
// each of its requests fails once it has waited its second for a session.
TEST_P(CounterBackEnd, APoolOfNoSessionsRunsAndFailsEveryRequestAfterItsWait) {
  StartServer(false, 0);
  kovel::Lines r = Call(Cmd("GetCounter"));
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorText"), "WaitForSingleObject() timeout");
  EXPECT_EQ(ReplyNode(Call("DelayCommit", {{"UsedDB", "0"}}), "ErrorText"), "Session is not reserved. IDX = 0");
  EXPECT_TRUE(server_->Log().WaitForLine(PoolModule(), "SelectFreeDB: could not find the free index."));
  EXPECT_FALSE(server_->Log().Contains("SessionPool 0"));
}

INSTANTIATE_TEST_SUITE_P(BackEnd, CounterBackEnd, ::testing::Values(kFirebird, kPostgreSql),
                         [](const ::testing::TestParamInfo<TCounterBackEnd>& info) { return info.param.Name; });

}  // namespace
