// ORACLE on the real server and the PostgreSQL test cluster (through
// SOCI's postgresql backend, as a site's Oracle through its ODBC driver):
// counters with their marker text, delayed transactions, dump and
// restore, the two-server commands, and the module's start on a database
// that is down, wrongly configured or comes up later. The cases ORACLE
// shares with COUNTER (bad input, range, concurrent writers, tables
// without rows) run over both in tests/Castra/counter/server/
// CounterBackEndTest.cpp. Every test has a database of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/PgScratch.h"
#include "support/TcpRelay.h"

using namespace castra_test;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Looks once at the lines logged so far and doesn't wait, unlike Log().WaitFor. Call it after a
// WaitFor or a reply has shown that the server got past the point of interest; this matters most
// when the line is expected to be absent.
bool LogMentions(CastraServer& s, const std::string& needle) {
  for (const auto& l : s.Log().Lines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

CastraServer::Options OracleOptions(const PgScratch& db, int sessions = 3) {
  CastraServer::Options o;
  o.Settings = db.ServerSettings(sessions);
  return o;
}

// db_ is declared before server_, so the server is destroyed first and the database outlives its
// sessions. SetUp starts a plain server; a test that needs environment variables resets server_
// and calls StartServer again on the same database.
class OracleServer : public ::testing::Test {
 protected:
  void SetUp() override { StartServer({}); }
  void StartServer(const std::map<std::string, std::string>& Environment) {
    CastraServer::Options o = OracleOptions(db_);
    o.Environment = Environment;
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("ORACLE", "ONLINE"));
  }

  kovel::Lines Call(const std::string& command, const Elements& elements = {},
                    const std::vector<std::string>& attrs = {}) {
    return server_->Call("ORACLE", command, elements, attrs);
  }
  std::string Counter(const char* command = "OraGetCounter") {
    kovel::Lines r = Call(command);
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    return ReplyNode(r, "Counter");
  }
  kovel::Lines Load(const std::string& c1, const std::string& c2, const std::vector<std::string>& attrs = {}) {
    return Call("LoadRecords", {{"Counter1", c1}, {"Counter2", c2}}, attrs);
  }
  std::string Marker() { return db_.Value("select str1 from counter"); }

  PgScratch db_;
  std::unique_ptr<CastraServer> server_;
};

TEST_F(OracleServer, IncrementsDecrementsAndReadsWriteTheMarkerText) {
  ASSERT_EQ(ReplyResult(Load("41", "0")), "Success");
  EXPECT_EQ(Marker(), ">>テスト[0000000041]試験<<");
  struct Case {
    const char* command;
    const char* step;  // nullptr: no Step element
    const char* counter1;
    const char* counter2;
    const char* marker;
  };
  // The rows form a chain, each starting from the values the one before left: 41 + 1 = 42, 42 - 5
  // = 37, 37 - (-3) = 40, 40 + (-45) = -5. A missing Step counts as 1. The marker follows counter1
  // alone, written as ten digits with a sign in front for negatives, so the counter2 rows leave it
  // as it was.
  const Case cases[] = {
      {"OraIncCounter", nullptr, "42", "0", ">>テスト[0000000042]試験<<"},
      {"OraDecCounter", "5", "37", "0", ">>テスト[0000000037]試験<<"},
      {"OraDecCounter", "-3", "40", "0", ">>テスト[0000000040]試験<<"},
      {"OraIncCounter", " -45", "-5", "0", ">>テスト[-0000000005]試験<<"},
      {"OraIncCounter2", nullptr, "-5", "1", ">>テスト[-0000000005]試験<<"},
      {"OraDecCounter2", "4", "-5", "-3", ">>テスト[-0000000005]試験<<"},
      // The reads come through the increments' handler and change nothing.
      {"OraGetCounter", "7", "-5", "-3", ">>テスト[-0000000005]試験<<"},
      {"OraGetCounter2", nullptr, "-5", "-3", ">>テスト[-0000000005]試験<<"},
  };
  for (const Case& c : cases) {
    Elements e;
    if (c.step != nullptr) e.push_back({"Step", c.step});
    kovel::Lines r = Call(c.command, e);
    ASSERT_EQ(ReplyResult(r), "Success") << c.command << ": " << ReplyNode(r, "ErrorText");
    EXPECT_NE(ReplyNode(r, "UsedDB"), "") << c.command;
    EXPECT_EQ(Counter("OraGetCounter"), c.counter1) << c.command;
    EXPECT_EQ(Counter("OraGetCounter2"), c.counter2) << c.command;
    EXPECT_EQ(Marker(), c.marker) << c.command;
  }
  kovel::Lines dump = Call("SelectRecords");
  ASSERT_EQ(ReplyResult(dump), "Success") << ReplyNode(dump, "ErrorText");
  EXPECT_EQ(ReplyNode(dump, "Counter1"), "-5");
  EXPECT_EQ(ReplyNode(dump, "Counter2"), "-3");
  EXPECT_NE(ReplyNode(dump, "UsedDB"), "");
}

TEST_F(OracleServer, ADelayedIncrementHoldsItsRowAndASecondWriterFailsAtOnce) {
  kovel::Lines held = Call("OraIncCounter", {{"Step", "5"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  // UsedDB is the index of the reserved session in the pool, the same number the IDX messages
  // show. The client has to hand it back to end the transaction.
  const std::string usedDB = ReplyNode(held, "UsedDB");
  ASSERT_TRUE(server_->Log().WaitFor("IncCount: DelayTransaction mode is specified."));

  EXPECT_EQ(Counter(), "0");  // other sessions see the committed value
  for (const char* writer : {"OraIncCounter", "OraDecCounter", "LoadRecords"}) {
    // One set of elements serves the three writers: LoadRecords takes its values from them, and
    // the increments send no Step. What matters is that they fail on the lock at once and don't
    // wait for the holder.
    kovel::Lines second = Call(writer, {{"Counter1", "1"}, {"Counter2", "1"}});
    EXPECT_EQ(ReplyResult(second), "Fail") << writer;
    EXPECT_EQ(ReplyNode(second, "ErrorCode"), "ERR01001");
    EXPECT_NE(ReplyNode(second, "ErrorText").find("could not obtain lock"), std::string::npos)
        << writer << ": " << ReplyNode(second, "ErrorText");
  }
  EXPECT_TRUE(server_->Log().WaitFor("IncCount:*EXCEPTION* "));
  EXPECT_TRUE(server_->Log().WaitFor("IncCount: transaction rollback completed."));

  kovel::Lines commit = Call("DelayCommit", {{"UsedDB", usedDB}});
  ASSERT_EQ(ReplyResult(commit), "Success") << ReplyNode(commit, "ErrorText");
  EXPECT_EQ(ReplyNode(commit, "UsedDB"), usedDB);
  EXPECT_EQ(Counter(), "5");
  EXPECT_EQ(Marker(), ">>テスト[0000000005]試験<<");
  EXPECT_EQ(ReplyNode(Call("DelayCommit", {{"UsedDB", usedDB}}), "ErrorText"),
            "Session is not reserved. IDX = " + usedDB);
  EXPECT_TRUE(server_->Log().WaitFor("DelayCommit: session is not reserved. IDX = " + usedDB));

  // A delayed restore, rolled back: nothing changes, the rows are free.
  kovel::Lines load = Load("100", "200", {"transaction=delay"});
  ASSERT_EQ(ReplyResult(load), "Success") << ReplyNode(load, "ErrorText");
  EXPECT_TRUE(server_->Log().WaitFor("LoadRecords: DelayTransaction mode is specified."));
  // The restore holds the counter2 row as well, so an increment of the other counter fails too.
  // After the rollback the values are 5 and 0 again, not 100 and 200, which is why the next
  // OraIncCounter2 gives 1.
  EXPECT_EQ(ReplyResult(Call("OraIncCounter2")), "Fail");
  ASSERT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(load, "UsedDB")}})), "Success");
  EXPECT_EQ(Counter(), "5");
  EXPECT_EQ(ReplyResult(Call("OraIncCounter2")), "Success");
  EXPECT_EQ(Counter("OraGetCounter2"), "1");
}

TEST_F(OracleServer, DecPermanentParamIsNotACommandOfOracle) {
  kovel::Lines dec = Call("DecPermanentParam", {{"Key", "k"}});
  // The error codes tell the cases apart in these tests: SVC01003 for a command the module doesn't
  // have, SVC01001 for a module that is off, ERR01001 for a command that ran and failed.
  EXPECT_EQ(ReplyNode(dec, "ErrorText"), "unknown class or command");
  EXPECT_EQ(ReplyNode(dec, "ErrorCode"), "SVC01003");
}

TEST_F(OracleServer, AConnectionDroppedUnderLoadIsOpenedAgainAndItsRequestFailsCleanly) {
  std::atomic<bool> stop{false};
  // Failures are counted but not limited: besides the dropped connections, clients that meet on
  // the same row can fail on its lock. A reply that is neither Success nor Fail counts as empty,
  // and none is allowed.
  std::atomic<int> successes{0}, failures{0}, empty{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&] {
      while (!stop) {
        kovel::Lines r = Call("OraIncCounter2");
        const std::string result = ReplyResult(r);
        if (result == "Success") {
          ++successes;
        } else if (result == "Fail") {
          ++failures;
        } else {
          ++empty;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(db_.TerminateConnections(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  // The clients are joined before the counter is read, so no increment is under way. The database
  // is new and starts at 0; the total equals successes only if no reported step was lost and no
  // failed one was stored.
  for (auto& t : clients) t.join();
  EXPECT_EQ(empty.load(), 0);  // every request was answered
  EXPECT_TRUE(server_->Log().WaitFor("connection opened again."));
  // Every "Success" is one step stored; the pool works on.
  EXPECT_EQ(std::stoll(Counter("OraGetCounter2")), successes.load());
  kovel::Lines after = Call("OraIncCounter2");
  EXPECT_EQ(ReplyResult(after), "Success") << ReplyNode(after, "ErrorText");
}

TEST_F(OracleServer, TheStepOfNineHoldsTheRowOnlyWithTheTestSettingOn) {
  // Off (the default): a step of 9 is a step of 9.
  kovel::Lines plain = Call("OraIncCounter", {{"Step", "9"}});
  ASSERT_EQ(ReplyResult(plain), "Success") << ReplyNode(plain, "ErrorText");
  EXPECT_EQ(Counter(), "9");
  EXPECT_FALSE(LogMentions(*server_, "IncCnt: enter sleep"));

  // The first server is stopped before another is made for the same database. The row keeps its 9,
  // which is why the final count is 18: 9 + 9, with nothing from the increment that failed.
  server_.reset();
  StartServer({{"CASTRA_TEST_ORACLE_STEP9_WAIT_MS", "1500"}});
  std::string result;
  // The call blocks until the reply comes, so it runs in a thread of its own. Waiting for the
  // sleep line makes sure that the row is already locked when the second increment arrives; result
  // may be read only after the join.
  std::thread slow([&] { result = ReplyResult(Call("OraIncCounter", {{"Step", "9"}})); });
  ASSERT_TRUE(server_->Log().WaitFor("IncCnt: enter sleep"));
  EXPECT_EQ(ReplyResult(Call("OraIncCounter")), "Fail");  // the row is held meanwhile
  slow.join();
  EXPECT_EQ(result, "Success");
  EXPECT_TRUE(server_->Log().WaitFor("IncCnt: wakeup"));
  EXPECT_EQ(Counter(), "18");
}

TEST(OracleStartup, AModuleThatCannotOpenItsDatabaseStaysOffAndSaysWhyWithoutThePassword) {
  PgScratch db;
  // The secret is text that must show up neither in the log nor on stderr, while the reason must
  // be found in the log.
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    const char* reason;
    const char* secret;
  };
  std::map<std::string, std::string> wrongPassword = db.ServerSettings();
  wrongPassword["Class/Oracle/Password"] = "wrong-secret-991";
  std::map<std::string, std::string> unknownBackend = db.ServerSettings();
  unknownBackend["Class/Oracle/Backend"] = "oracle";
  unknownBackend["Class/Oracle/Password"] = "backend-secret-5";
  // The built-in settings: no ODBC driver or data source is named.
  std::map<std::string, std::string> unconfigured = db.ServerSettings();
  // Without these keys the server falls back to its built-in values. The ODBC driver manager then
  // finds no data source and says so, which is the reason looked for below.
  for (const char* key : {"Backend", "ServerName", "User", "Password", "SessionPool"}) {
    unconfigured.erase(std::string("Class/Oracle/") + key);
  }
  const Case cases[] = {
      {"wrong password", wrongPassword, "password authentication failed", "wrong-secret-991"},
      {"unknown backend", unknownBackend, "unknown database backend 'oracle'", "backend-secret-5"},
      {"unconfigured", unconfigured, "Data source name not found", "quinsbar"},
  };
  for (const Case& c : cases) {
    CastraServer::Options o;
    o.Settings = c.settings;
    CastraServer s(o);
    s.Start();
    ASSERT_TRUE(s.Log().WaitFor("SvcMonitor:*ERROR* service class startup failed. msg = ORACLE: "
                                "Initialaization failed. database: "))
        << c.what;
    EXPECT_TRUE(s.Log().WaitFor("*ERROR* initialization failed. msg =")) << c.what;
    EXPECT_TRUE(LogMentions(s, c.reason)) << c.what;
    kovel::Lines r = s.Call("ORACLE", "OraGetCounter");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "SVC01001") << c.what;
    // The monitor switched the module off: no second try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Counted after the pause, so that a second start attempt would have had time to log its line.
    // One line means one try.
    int tries = 0;
    // ORACLE's line (other modules' start-up failures begin "Startup:").
    for (const auto& l : s.Log().Lines()) {
      tries += l.find("*ERROR* initialization failed. msg =") != std::string::npos && l.find("Startup:") == std::string::npos;
    }
    EXPECT_EQ(tries, 1) << c.what;
    EXPECT_FALSE(LogMentions(s, c.secret)) << c.what;
    EXPECT_EQ(s.StderrText().find(c.secret), std::string::npos) << c.what;
  }
}

TEST(OracleStartup, ADatabaseThatIsDownAtStartServesOnceItIsUpAndTheModuleIsSwitchedOn) {
  PgScratch db;
  CastraServer::Options o = OracleOptions(db);
  ClosedTcpPort nothingYet;
  // ClosedTcpPort keeps the number for the test while connections to it are refused, so the
  // settings can name the address before anything serves there.
  const int port = nothingYet.Port();
  o.Settings["Class/Oracle/ServerName"] = "127.0.0.1:" + std::to_string(port) + "/" + db.Name();
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.Log().WaitFor("SvcMonitor:*ERROR* service class startup failed. msg = ORACLE: "
                                "Initialaization failed. database: "));
  EXPECT_TRUE(LogMentions(s, "refused"));
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/ORACLE"), "OFFLINE");

  // The database server comes up at that address; an operator switches
  // the module on again.
  nothingYet.Release();
  // The port must be released first, or the relay could not bind it. The relay passes connections
  // on to the test cluster, so from here the configured address reaches the database.
  TcpRelay relay(PgScratch::Host(), std::stoi(PgScratch::Port()), port);
  ASSERT_EQ(ReplyResult(s.Call("BASIC", "StartupModules", {{"TargetClass", "ORACLE"}})), "Success");
  ASSERT_TRUE(s.WaitModule("ORACLE", "ONLINE"));
  EXPECT_EQ(ReplyResult(s.Call("ORACLE", "OraIncCounter")), "Success");
  EXPECT_EQ(ReplyNode(s.Call("ORACLE", "OraGetCounter"), "Counter"), "1");
  EXPECT_TRUE(s.Log().WaitFor("ORACLE startup..."));
}

// Two servers on one port number, bound to 127.0.0.1 and 127.0.0.2, each
// with its own database.
class TwoOracleServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // One number serves both servers because they bind different loopback addresses. The
    // two-server commands name their targets by address alone, so the port has to be the same on
    // both.
    int port = ServerTcpPort();
    for (int i = 0; i < 2; ++i) {
      CastraServer::Options o = OracleOptions(db_[i]);
      o.BindAddress = i == 0 ? "127.0.0.1" : "127.0.0.2";
      o.Port = port;
      server_[i] = std::make_unique<CastraServer>(o);
      server_[i]->Start();
    }
    for (auto& s : server_) ASSERT_TRUE(s->WaitModule("ORACLE", "ONLINE"));
  }
  std::string Counter(int server, const char* command) {
    return ReplyNode(server_[server]->Call("ORACLE", command), "Counter");
  }
  // The first server takes the request and is also named as Server1, so one half of the job
  // concerns itself. The second address can be replaced to name one where no server listens.
  kovel::Lines Both(const char* command, const std::string& second = "127.0.0.2") {
    return server_[0]->Call("ORACLE", command, {{"Server1", "127.0.0.1"}, {"Server2", second}});
  }

  PgScratch db_[2];
  std::unique_ptr<CastraServer> server_[2];
};

TEST_F(TwoOracleServers, OraIncCounter12CommitsOnBothOrRollsBackWhatItHeldAndSaysSo) {
  kovel::Lines r = Both("OraIncCounter12");
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_NE(ReplyNode(r, "Server1DB"), "");
  EXPECT_NE(ReplyNode(r, "Server2DB"), "");
  // The command increments counter1 on the first server and counter2 on the second. The second
  // server's counter1 stays 0, which shows that the halves are not mixed up.
  EXPECT_EQ(Counter(0, "OraGetCounter"), "1");
  EXPECT_EQ(Counter(1, "OraGetCounter2"), "1");
  EXPECT_EQ(Counter(1, "OraGetCounter"), "0");

  kovel::Lines both = Both("OraGetCounter12");
  ASSERT_EQ(ReplyResult(both), "Success") << ReplyNode(both, "ErrorText");
  EXPECT_EQ(ReplyNode(both, "Counter1"), "1");
  EXPECT_EQ(ReplyNode(both, "Counter2"), "1");
  EXPECT_TRUE(server_[0]->Log().WaitFor("OraGetCounter12: Job#1 transaction completed."));

  // The second server's row is held: its increment fails, and the one
  // already held on the first server is rolled back.
  kovel::Lines held = server_[1]->Call("ORACLE", "OraIncCounter2", {}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success");
  kovel::Lines failed = Both("OraIncCounter12");
  EXPECT_EQ(ReplyResult(failed), "Fail");
  EXPECT_EQ(ReplyNode(failed, "ErrorCode"), "ERR01001");
  const std::string text = kovel::XmtReplaceXMLText(ReplyNode(failed, "ErrorText"), false);
  EXPECT_NE(text.find("could not obtain lock"), std::string::npos) << text;
  EXPECT_NE(text.find("(Server1 127.0.0.1: rolled back; Server2 127.0.0.2: not incremented)"), std::string::npos)
      << text;
  EXPECT_TRUE(server_[0]->Log().WaitFor("OraIncCounter12: Job#0 delay rollback completed."));
  EXPECT_EQ(Counter(0, "OraGetCounter"), "1");
  // Succeeds only if the rollback released the row, and raises counter1 to 2. That is the value
  // still expected after the attempt with the unreachable server below, which must add nothing.
  EXPECT_EQ(ReplyResult(server_[0]->Call("ORACLE", "OraIncCounter")), "Success");  // row not left locked
  ASSERT_EQ(ReplyResult(server_[1]->Call("ORACLE", "DelayRollback", {{"UsedDB", ReplyNode(held, "UsedDB")}})),
            "Success");

  // The second server cannot be reached: the first is rolled back and the
  // reply names the transport's reason.
  kovel::Lines unreachable = Both("OraIncCounter12", "127.0.0.3");
  EXPECT_EQ(ReplyResult(unreachable), "Fail");
  const std::string why = kovel::XmtReplaceXMLText(ReplyNode(unreachable, "ErrorText"), false);
  EXPECT_NE(why.find("Server1 127.0.0.1: rolled back"), std::string::npos) << why;
  EXPECT_EQ(Counter(0, "OraGetCounter"), "2");
  EXPECT_EQ(ReplyResult(server_[0]->Call("ORACLE", "OraIncCounter")), "Success");
  // Still 1 from the first command: the delayed increment was rolled back and the failed commands
  // stored no step here. The increment after it shows that the row is free.
  EXPECT_EQ(Counter(1, "OraGetCounter2"), "1");
  EXPECT_EQ(ReplyResult(server_[1]->Call("ORACLE", "OraIncCounter2")), "Success");
}

TEST_F(TwoOracleServers, ACommitRefusedOnTheSecondServerIsReportedWithTheFirstCommitted) {
  // The second database refuses the commit of any increment: counter2
  // gets a second row and a uniqueness that is checked at commit, when
  // the update has given both rows the same value.
  db_[1].Exec("insert into counter2 (cnt2) values (5)");
  // A deferred constraint lets the update itself pass and fails at the commit. An immediate one
  // would stop the increment and lead to the "not incremented" outcome, which is the case of the
  // test before this one.
  db_[1].Exec("alter table counter2 add constraint u_cnt2 unique (cnt2) deferrable initially deferred");
  kovel::Lines failed = Both("OraIncCounter12");
  EXPECT_EQ(ReplyResult(failed), "Fail");
  const std::string text = kovel::XmtReplaceXMLText(ReplyNode(failed, "ErrorText"), false);
  EXPECT_NE(text.find("u_cnt2"), std::string::npos) << text;
  // The commits run one after the other, the first server's before the second's. Once the first is
  // done it can't be taken back, so the reply has to say which side is stored and which isn't.
  EXPECT_NE(text.find("(Server1 127.0.0.1: committed; Server2 127.0.0.2: commit refused, not committed)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(server_[0]->Log().WaitFor("OraIncCounter12: Job#0 delay commit completed."));
  EXPECT_EQ(Counter(0, "OraGetCounter"), "1");
  EXPECT_EQ(db_[1].Value("select count(*) from counter2 where cnt2 in (0, 5)"), "2");  // as before
  // Nothing is left held on the second server.
  db_[1].Exec("alter table counter2 drop constraint u_cnt2");
  db_[1].Exec("delete from counter2 where cnt2 = 5");
  // Removing the constraint and the extra row leaves the single row with 0; this increment then
  // takes it to 1 and proves that the row on the second server is no longer locked.
  EXPECT_EQ(ReplyResult(server_[1]->Call("ORACLE", "OraIncCounter2")), "Success");
  EXPECT_EQ(Counter(1, "OraGetCounter2"), "1");
}

}  // namespace
