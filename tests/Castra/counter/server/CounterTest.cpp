// COUNTER on the real server and the local Firebird server: counters,
// delayed transactions, numbering counters, dump and restore, the
// two-server commands and the module's start-up failures (the cases it
// shares with ORACLE run over both in CounterBackEndTest.cpp). Every
// database is made fresh for its test by castra-dbinit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

using namespace castra_test;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Settings shared by every server in these tests. The file need not be usable: the start-up tests
// pass a missing one and one filled with garbage.
CastraServer::Options CounterOptions(const std::string& dbFile) {
  CastraServer::Options o;
  o.Firebird = "localhost:3050";  // the monitor asks the real database server
  o.Settings["Class/Counter/DatabaseFile"] = dbFile;
  // A delayed transaction keeps its session reserved until it is committed or rolled back, so
  // tests that hold one still need another session for the calls they make meanwhile.
  o.Settings["Class/Counter/SessionPool"] = "3";
  // CONVERT, whose database these tests do not make, stays off: its
  // start-up failure would be logged beside COUNTER's.
  o.Settings["Class/Convert/AutoOnline"] = "False";
  return o;
}

// The items of a dump reply's List/Records, one "key1|key2|key3|counter"
// text each.
std::vector<std::string> DumpItems(const kovel::Lines& reply) {
  // Parses the reply as a document, so escaped markup in a key comes out as plain text: a stored
  // <a&b> is compared in that form.
  pugi::xml_document d;
  kovel::LoadLines(d, reply);
  std::vector<std::string> out;
  for (pugi::xml_node i : kovel::FindPath(d, "List/Records").children("Item")) {
    out.push_back(std::string(i.child_value("Key1")) + "|" + i.child_value("Key2") + "|" +
                  i.child_value("Key3") + "|" + i.child_value("Counter"));
  }
  // Rows come in the database's order, which deletes may change.
  std::sort(out.begin(), out.end());
  return out;
}

// Looks only at what is logged at this moment and does not wait. Wait for a known line first,
// above all before expecting a text to be absent, or the check may run too early to mean anything.
bool LogMentions(CastraServer& s, const std::string& needle) {
  for (const auto& l : s.Log().Lines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Gives every test its own server on its own new database, so counters start at 0 and a
// transaction left open cannot reach the next test.
class CounterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<CastraServer>(CounterOptions(scratch_.MakeCounterDb()));
    server_->Start();
    // The module opens its database after the server has started, so a request sent before it is
    // ONLINE could be refused. The assertion ends the test here if it never gets there.
    ASSERT_TRUE(server_->WaitModule("COUNTER", "ONLINE"));
  }

  kovel::Lines Call(const std::string& command, const Elements& elements = {},
                    const std::vector<std::string>& attrs = {}) {
    return server_->Call("COUNTER", command, elements, attrs);
  }
  // Reads a counter through a request of its own, which sees committed values only. A failed reply
  // is recorded but does not stop the test, and the text found is returned anyway.
  std::string Counter(const char* command = "GetCounter") {
    kovel::Lines r = Call(command);
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    return ReplyNode(r, "Counter");
  }
  // GetCounterValue or EraseCounterValue; a key given as "*" is sent with
  // any="yes".
  kovel::Lines UserCounter(const std::string& command, const std::vector<std::string>& keys,
                           const std::vector<std::string>& attrs = {}) {
    // Keys are matched to Key1, Key2 and Key3 by position. A shorter list leaves the later
    // elements out of the request, which is a different request from one sending them empty.
    kovel::Lines req;
    kovel::BuildCmdSkel2("COUNTER", command, req, attrs);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string node = "Key" + std::to_string(i + 1);
      if (keys[i] == "*") {
        kovel::AddRequestNode2(node, "", req, {"any=yes"});
      } else {
        kovel::AddRequestNode(node, keys[i], req);
      }
    }
    return server_->Call(req);
  }

  // Declared before the server so that it is destroyed after it: the scratch area holding the
  // database outlives the server using it.
  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> server_;
};

TEST_F(CounterServer, IncrementsAndDecrementsByTheirStep) {
  struct Case {
    const char* command;
    const char* step;  // nullptr: no Step element
    const char* counter1;
    const char* counter2;
  };
  // The cases build on each other, so their order matters. The first counter runs 0 + 1 = 1, 1 - 5
  // = -4, -4 - (-3) = -1, -1 + 10 = 9 and finally 9 + 2 = 11. The second runs 0 + 1 = 1, then 1 -
  // 4 = -3.
  const Case cases[] = {
      {"IncCounter", nullptr, "1", "0"},
      {"DecCounter", "5", "-4", "0"},
      {"DecCounter", "-3", "-1", "0"},
      {"IncCounter", " 10", "9", "0"},
      {"IncCounter2", nullptr, "9", "1"},
      {"DecCounter2", "4", "9", "-3"},
      {"IncCounterFreeQuery", "2", "11", "-3"},
  };
  for (const Case& c : cases) {
    Elements e;
    // Leaving Step out is a case of its own: the step is then 1.
    if (c.step != nullptr) e.push_back({"Step", c.step});
    kovel::Lines r = Call(c.command, e);
    ASSERT_EQ(ReplyResult(r), "Success") << c.command << ": " << ReplyNode(r, "ErrorText");
    EXPECT_NE(ReplyNode(r, "UsedDB"), "") << c.command;
    EXPECT_EQ(DocText(r, "Reply/Counter"), "") << c.command << " returns no value";
    // Both counters are read after every command, so a command that changed the wrong one would be
    // caught.
    EXPECT_EQ(Counter("GetCounter"), c.counter1) << c.command;
    EXPECT_EQ(Counter("GetCounter2"), c.counter2) << c.command;
  }
}

TEST_F(CounterServer, DelayedIncrementIsInvisibleUntilDelayCommitAndGoneAfterDelayRollback) {
  // With transaction=delay the update is made but not committed. The reply's UsedDB names the
  // session holding it, and DelayCommit or DelayRollback needs that value to finish the write.
  kovel::Lines held = Call("IncCounter", {{"Step", "5"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  const std::string usedDB = ReplyNode(held, "UsedDB");

  EXPECT_EQ(Counter(), "0");  // other sessions see the committed value
  // A second writer on the locked row fails at once instead of waiting.
  kovel::Lines second = Call("IncCounter");
  EXPECT_EQ(ReplyResult(second), "Fail");
  // A lock conflict comes back as an ordinary failed reply with the database's own message in
  // ErrorText, so the caller can tell it from other failures.
  EXPECT_EQ(ReplyNode(second, "ErrorCode"), "ERR01001");
  EXPECT_NE(ReplyNode(second, "ErrorText").find("concurrent update"), std::string::npos)
      << ReplyNode(second, "ErrorText");

  kovel::Lines commit = Call("DelayCommit", {{"UsedDB", usedDB}});
  ASSERT_EQ(ReplyResult(commit), "Success") << ReplyNode(commit, "ErrorText");
  EXPECT_EQ(ReplyNode(commit, "UsedDB"), usedDB);
  // Exactly 5: the held step was committed and the refused increment added nothing.
  EXPECT_EQ(Counter(), "5");
  // The write is finished: finishing it twice is refused.
  EXPECT_EQ(ReplyNode(Call("DelayCommit", {{"UsedDB", usedDB}}), "ErrorText"),
            "Session is not reserved. IDX = " + usedDB);
  // The refused writer answered with the reason but logged nothing: the
  // increments log only their time-out flag.
  ASSERT_TRUE(server_->Log().WaitFor("DelayCommit: session is not reserved. IDX = " + usedDB));
  // The wait above is for a line logged after the refused increment. Without it the missing
  // exception line might only mean that the log had not got that far.
  EXPECT_FALSE(LogMentions(*server_, "IncCnt:*EXCEPTION*"));

  // The same steps on the second counter, ended by a rollback. The 7 must not be seen while it is
  // held, nor afterwards.
  kovel::Lines held2 = Call("IncCounter2", {{"Step", "7"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held2), "Success");
  EXPECT_EQ(Counter("GetCounter2"), "0");
  kovel::Lines rollback = Call("DelayRollback", {{"UsedDB", ReplyNode(held2, "UsedDB")}});
  ASSERT_EQ(ReplyResult(rollback), "Success") << ReplyNode(rollback, "ErrorText");
  EXPECT_EQ(Counter("GetCounter2"), "0");
  // The row lock went with the rollback.
  EXPECT_EQ(ReplyResult(Call("IncCounter2")), "Success");
  // 1 and not 8: the increment started from 0, so nothing of the rolled back 7 remained.
  EXPECT_EQ(Counter("GetCounter2"), "1");
}

TEST_F(CounterServer, NumberingCountersCountPerKeyTriple) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> attrs;
    const char* counter;
  };
  // The cases run in order on one database. Each triple has its own sequence, written with five
  // digits, and a key left out counts as "Default", so {"A"} is the triple A, Default, Default.
  // With no_increment the current value is returned: 00000 for a triple not yet counted, 00001 for
  // "A" after its one increment.
  const Case cases[] = {
      {{}, {}, "00001"},
      {{}, {}, "00002"},
      {{"", "Default", ""}, {}, "00003"},  // empty keys are "Default"
      {{"A"}, {}, "00001"},
      {{"X", "Y", "Z"}, {"no_increment=yes"}, "00000"},
      {{"A"}, {"no_increment=yes"}, "00001"},
  };
  for (const Case& c : cases) {
    kovel::Lines r = UserCounter("GetCounterValue", c.keys, c.attrs);
    ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    EXPECT_EQ(ReplyNode(r, "Counter"), c.counter);
    EXPECT_NE(ReplyNode(r, "UsedDB"), "");
  }
  // no_increment stored nothing.
  EXPECT_EQ(DumpItems(Call("SelectRecords")),
            (std::vector<std::string>{"A|Default|Default|1", "Default|Default|Default|3"}));
}

TEST_F(CounterServer, EraseCounterValueMatchesTheKeysNotMarkedAny) {
  // The triples differ from A, B1, C in one key each, so a key that is wrongly ignored or wrongly
  // compared changes the set left after the erase.
  for (auto keys : std::vector<std::vector<std::string>>{
           {"A", "B1", "C"}, {"A", "B2", "C"}, {"A", "B1", "D"}, {"X", "B1", "C"}}) {
    ASSERT_EQ(ReplyResult(UserCounter("GetCounterValue", keys)), "Success");
  }
  // Only the second key is open, so A, B1, C and A, B2, C go. A, B1, D differs in the third key
  // and X, B1, C in the first, and both stay.
  kovel::Lines r = UserCounter("EraseCounterValue", {"A", "*", "C"});
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_EQ(ReplyNode(r, "Counter"), "");
  EXPECT_EQ(DumpItems(Call("SelectRecords")), (std::vector<std::string>{"A|B1|D|1", "X|B1|C|1"}));

  // With all three keys marked any there is no condition left, and the remaining counters are
  // erased.
  ASSERT_EQ(ReplyResult(UserCounter("EraseCounterValue", {"*", "*", "*"})), "Success");
  EXPECT_TRUE(DumpItems(Call("SelectRecords")).empty());
}

TEST_F(CounterServer, DumpIsCutAtMaxlistAndRestoreReplacesEverythingOrNothing) {
  // Different steps give the two plain counters different values, so a dump that swapped them
  // would be noticed.
  ASSERT_EQ(ReplyResult(Call("IncCounter", {{"Step", "3"}})), "Success");
  ASSERT_EQ(ReplyResult(Call("IncCounter2", {{"Step", "4"}})), "Success");
  for (const char* k : {"K1", "K2", "K3"}) ASSERT_EQ(ReplyResult(UserCounter("GetCounterValue", {k})), "Success");

  struct Cut {
    std::vector<std::string> attrs;
    size_t items;
    const char* breakList;
  };
  // Three numbering counters exist. A limit of 2 cuts one and sets BreakList, while a limit of 3
  // is reached without cutting and leaves it empty, as does no limit.
  for (const Cut& c : {Cut{{"maxlist=2"}, 2, "True"}, Cut{{"maxlist=3"}, 3, ""}, Cut{{}, 3, ""}}) {
    kovel::Lines r = Call("SelectRecords", {}, c.attrs);
    ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    // The two plain counters are not part of the list, so maxlist does not affect them and even a
    // cut dump carries both.
    EXPECT_EQ(ReplyNode(r, "Counter1"), "3");
    EXPECT_EQ(ReplyNode(r, "Counter2"), "4");
    EXPECT_EQ(DumpItems(r).size(), c.items);
    EXPECT_EQ(ReplyNode(r, "BreakList"), c.breakList);
  }

  // Builds a LoadRecords request with fixed values for the plain counters. The item texts are put
  // into the XML as they are, so a caller has to escape markup in a key itself.
  auto load = [&](const std::vector<std::vector<std::string>>& items) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("COUNTER", "LoadRecords", req, {});
    kovel::AddRequestNode("Counter1", "10", req);
    kovel::AddRequestNode("Counter2", "20", req);
    kovel::Lines block = {"  <List>", "    <Records>"};
    for (const auto& i : items) {
      block.insert(block.end(), {"    <Item>", "      <Key1>" + i[0] + "</Key1>", "      <Key2>" + i[1] + "</Key2>",
                                 "      <Key3>" + i[2] + "</Key3>", "      <Counter>" + i[3] + "</Counter>",
                                 "    </Item>"});
    }
    block.insert(block.end(), {"    </Records>", "  </List>"});
    kovel::AppendXMLList(block, req);
    return server_->Call(req);
  };
  // A key holding markup comes back intact and the dump stays a document.
  kovel::Lines ok = load({{"&lt;a&amp;b&gt;", "P", "Q", "7"}, {"N", "P", "Q", "8"}});
  ASSERT_EQ(ReplyResult(ok), "Success") << ReplyNode(ok, "ErrorText");
  // Kept for later: after the refused load a new dump is compared with this one.
  kovel::Lines dump = Call("SelectRecords");
  EXPECT_EQ(ReplyNode(dump, "Counter1"), "10");
  EXPECT_EQ(ReplyNode(dump, "Counter2"), "20");
  // The rows K1, K2 and K3 from before are gone, so the load replaced the table and did not add to
  // it.
  EXPECT_EQ(DumpItems(dump), (std::vector<std::string>{"<a&b>|P|Q|7", "N|P|Q|8"}));

  // The first item is valid and only the second has a bad counter. If the rows were replaced one
  // by one without undoing them, R|S|T would show up in the dump or the old rows would be missing.
  kovel::Lines bad = load({{"R", "S", "T", "1"}, {"U", "V", "W", "x"}});
  EXPECT_EQ(ReplyResult(bad), "Fail");
  EXPECT_EQ(ReplyNode(bad, "ErrorText"), "'x' is not a valid integer value");
  EXPECT_EQ(DumpItems(Call("SelectRecords")), DumpItems(dump));  // nothing changed
  EXPECT_EQ(Counter(), "10");
}

TEST_F(CounterServer, IncCounterDelayCommitIncrementsThroughItsOwnSubRequests) {
  kovel::Lines r = Call("IncCounterDelayCommit");
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  // This command reports the session under ServerDB, not under UsedDB as the plain increments do.
  EXPECT_NE(ReplyNode(r, "ServerDB"), "");
  EXPECT_EQ(Counter(), "1");

  // With the row held elsewhere the sub-request's own failure is reported.
  kovel::Lines held = Call("IncCounter", {}, {"transaction=delay"});
  // The held transaction has the row locked, so the increment inside this command meets the same
  // conflict as a direct one, and its code and text are passed on to the caller.
  kovel::Lines failed = Call("IncCounterDelayCommit");
  EXPECT_EQ(ReplyResult(failed), "Fail");
  EXPECT_EQ(ReplyNode(failed, "ErrorCode"), "ERR01001");
  EXPECT_NE(ReplyNode(failed, "ErrorText").find("concurrent update"), std::string::npos)
      << ReplyNode(failed, "ErrorText");
  ASSERT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  // Still the 1 from the first call: the held increment was rolled back and the failed one left
  // nothing behind.
  EXPECT_EQ(Counter(), "1");
}

TEST(CounterStartup, ADatabaseThatCannotBeOpenedKeepsTheModuleOffAndSaysWhy) {
  FirebirdScratch scratch;
  // A file that exists and has a plausible size but no database content, so opening it fails for
  // another reason than the missing file does.
  std::string garbage = scratch.Write("GARBAGE.IB", std::string(32768, 'z'));
  // The database server opens the file under its own account. Read and write access for everyone
  // makes its content the reason for the failure, not its permissions.
  chmod(garbage.c_str(), 0666);
  struct Case {
    std::string file;
    const char* reason;
  };
  for (const Case& c : {Case{scratch.File("MISSING.IB"), "No such file or directory"},
                        Case{garbage, "not a valid database"}}) {
    CastraServer s(CounterOptions(c.file));
    s.Start();
    ASSERT_TRUE(s.Log().WaitFor("SvcMonitor:*ERROR* service class startup failed. msg = COUNTER: "
                                "Initialaization failed. database: "))
        << c.file;
    EXPECT_TRUE(s.Log().WaitFor("Startup:*ERROR* initialization failed. msg ="));
    // The cause given by the database has to reach the log, not just the fact that start-up
    // failed. It is checked after both waits, when the failure has been logged.
    EXPECT_TRUE(LogMentions(s, c.reason)) << c.file;
    // The server itself keeps running and answers for the module that is off with an error code of
    // its own.
    kovel::Lines r = s.Call("COUNTER", "GetCounter");
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "SVC01001");
    // The monitor switched the module off: no second try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int tries = 0;
    // COUNTER's own line: USER, which has no database in this home, logs one too.
    for (const auto& l : s.Log().Lines()) {
      tries += l.find(":COUNTER:") != std::string::npos && l.find("initialization failed. msg =") != std::string::npos;
    }
    // The pause above gave the monitor time for another attempt, so exactly one line means that it
    // did not retry.
    EXPECT_EQ(tries, 1);
    EXPECT_FALSE(LogMentions(s, "pelicanox"));
  }
}

TEST(CounterStartup, WaitsForADatabaseServerThatComesUpLater) {
  FirebirdScratch scratch;
  CastraServer::Options o = CounterOptions(scratch.MakeCounterDb());
  ClosedTcpPort nothingYet;
  // The number is remembered because the same port is opened further down, after its holder has
  // been released.
  const int port = nothingYet.Port();
  // Only the address the monitor asks is changed. The database file is a good one, so the module
  // has nothing else to wait for.
  o.Firebird = "127.0.0.1:" + std::to_string(port);
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.Log().WaitFor("SvcMonitor: waiting for firebird startup.."));
  // The server already answers requests while it waits, and reports the module as OFFLINE, not as
  // failed.
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/COUNTER"), "OFFLINE");

  // The database server "comes up": its port accepts connections.
  nothingYet.Release();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets the bind succeed even if earlier connections on this port are still being wound down by
  // the system.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing here calls accept. The system completes incoming connections for a listening socket by
  // itself, up to the backlog, and that is enough for the monitor to take the database server as
  // started.
  ASSERT_EQ(listen(fd, 16), 0);
  EXPECT_TRUE(s.WaitModule("COUNTER", "ONLINE"));
  // The listener speaks no database protocol, so this success shows that the module reaches its
  // database by another way than the address the monitor asks.
  EXPECT_EQ(ReplyResult(s.Call("COUNTER", "IncCounter")), "Success");
  close(fd);
}

// Two servers on one port number, bound to 127.0.0.1 and 127.0.0.2, each
// with its own COUNTER.IB.
class TwoCounterServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken once and given to both servers. The two-server commands are sent host addresses
    // without a port, so the servers are told apart by address alone.
    int port = ServerTcpPort();
    for (int i = 0; i < 2; ++i) {
      // Separate databases make it visible on which server an increment took place.
      CastraServer::Options o = CounterOptions(scratch_.MakeCounterDb(i == 0 ? "one" : "two"));
      o.BindAddress = i == 0 ? "127.0.0.1" : "127.0.0.2";
      o.Port = port;
      server_[i] = std::make_unique<CastraServer>(o);
      server_[i]->Start();
    }
    // Waits only after both have been started. The two-server commands need both modules ONLINE.
    for (auto& s : server_) ASSERT_TRUE(s->WaitModule("COUNTER", "ONLINE"));
  }
  // Asks one server directly, by index, and so checks the result without going through the
  // two-server commands under test.
  std::string Counter(int server, const char* command) {
    return ReplyNode(server_[server]->Call("COUNTER", command), "Counter");
  }
  // The request goes to the first server, which is also named as Server1. It works on its own
  // counter as well as on that of the second server.
  kovel::Lines Both(const char* command) {
    return server_[0]->Call("COUNTER", command, {{"Server1", "127.0.0.1"}, {"Server2", "127.0.0.2"}});
  }

  // Destroyed after the servers, because members go in reverse order of declaration, so both
  // databases outlive their servers.
  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> server_[2];
};

TEST_F(TwoCounterServers, IncCounter12CommitsOnBothOrRollsBackWhatItHeld) {
  kovel::Lines r = Both("IncCounter12");
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_NE(ReplyNode(r, "Server1DB"), "");
  EXPECT_NE(ReplyNode(r, "Server2DB"), "");
  // The command raises the first counter on Server1 and the second counter on Server2. The first
  // counter of Server2 must stay at 0.
  EXPECT_EQ(Counter(0, "GetCounter"), "1");
  EXPECT_EQ(Counter(1, "GetCounter2"), "1");
  EXPECT_EQ(Counter(1, "GetCounter"), "0");

  // Reads the same pair that IncCounter12 raises: Counter1 from the first server and Counter2 from
  // the second.
  kovel::Lines both = Both("GetCounter12");
  ASSERT_EQ(ReplyResult(both), "Success") << ReplyNode(both, "ErrorText");
  EXPECT_EQ(ReplyNode(both, "Counter1"), "1");
  EXPECT_EQ(ReplyNode(both, "Counter2"), "1");

  // The second server's counter2 row is held: its increment fails, and the
  // increment already held on the first server is rolled back.
  kovel::Lines held = server_[1]->Call("COUNTER", "IncCounter2", {}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success");
  kovel::Lines failed = Both("IncCounter12");
  EXPECT_EQ(ReplyResult(failed), "Fail");
  EXPECT_EQ(ReplyNode(failed, "ErrorCode"), "ERR01001");
  EXPECT_NE(ReplyNode(failed, "ErrorText").find("concurrent update"), std::string::npos)
      << ReplyNode(failed, "ErrorText");
  // The rollback is logged by the first server, which ran the command. Waiting for the line also
  // makes sure that the first increment is undone before its counter is read.
  EXPECT_TRUE(server_[0]->Log().WaitFor("IncCounter12: Job#0 delay rollback completed."));
  EXPECT_EQ(Counter(0, "GetCounter"), "1");
  EXPECT_EQ(ReplyResult(server_[0]->Call("COUNTER", "IncCounter")), "Success");  // row not left locked
  // 2 and not 3: one from the successful IncCounter12 and one from the plain increment just made,
  // with nothing from the failed command.
  EXPECT_EQ(Counter(0, "GetCounter"), "2");
  ASSERT_EQ(ReplyResult(server_[1]->Call("COUNTER", "DelayRollback", {{"UsedDB", ReplyNode(held, "UsedDB")}})),
            "Success");
  // The held increment was rolled back too, so only the successful IncCounter12 has counted on
  // this server.
  EXPECT_EQ(Counter(1, "GetCounter2"), "1");
}

}  // namespace
