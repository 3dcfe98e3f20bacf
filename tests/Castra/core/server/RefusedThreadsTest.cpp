// Threads the machine refuses while the server runs (a preloaded library
// refuses them as the system's limit does, support/ThreadBudget.c): the
// listener that cannot make a connection thread, and modules whose start
// threads are refused, each say so under their own names; the CSV and HTTP
// listeners close a connection they have no thread for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Castra/csvclient/CsvPacket.h"
#include "Castra/csvif/CsvWire.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/RawPeer.h"
#include "support/TestSupport.h"
#include "support/TransferCalls.h"
#include "support/UserCalls.h"

using namespace castra_test;

namespace {

// A server whose program may make Made threads of its own, and no more:
// with 2, the stop signals' watcher and the listener's first connection
// thread.
CastraServer::Options WithThreads(const TempDir& Dir, int Made) {
  WriteFileBytes(Dir.Path() + "/budget", std::to_string(Made) + "\n");
  CastraServer::Options o;
  o.Environment = {{"LD_PRELOAD", THREAD_BUDGET_LIB}, {"CASTRA_TEST_THREAD_BUDGET", Dir.Path() + "/budget"}};
  return o;
}

}  // namespace

// The listener's one thread serves a slow exchange and no other thread
// can be made: that is said, and a connection that comes meanwhile is
// closed within two seconds or so (once it has waited through one of the
// listener's tries for a thread) rather than left waiting behind the slow
// one. Once the exchange ends, the thread serves again, one request after
// another.
TEST(RefusedThreads, AListenerWithoutAThreadToSpareClosesWhatWaitsAndSaysSo) {
  TempDir dir;
  CastraServer s(WithThreads(dir, 2));
  s.Start();
  auto slow = std::make_unique<RawPeer>("127.0.0.1", s.Port());
  slow->SendLine("SMG:100");
  ASSERT_EQ(slow->Receive(5000), "OK");  // mid-exchange, on the only thread
  EXPECT_TRUE(s.Log().WaitForMessage(
      "ServiceMain:*WARNING* no connection thread could be made (Resource temporarily unavailable)"));

  for (int i = 0; i < 3; ++i) {
    RawPeer waiting("127.0.0.1", s.Port());
    waiting.Send("SMG");
    EXPECT_TRUE(waiting.ClosedSilently(5000));  // a guard against a hang
  }
  EXPECT_TRUE(s.Log().WaitForMessage(
      "ServiceMain:*WARNING* connection from 127.0.0.1 closed at once: every connection thread is busy and no "
      "other could be made"));

  slow.reset();
  // The thread learns of the slow peer's end when it is next scheduled; a
  // request that came before that may still be closed.
  EXPECT_TRUE(transfer_test::WaitUntil([&] { return ReplyResult(s.Call("BASIC", "GetServerInfo")) == "Success"; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
  EXPECT_EQ(s.StderrText().find("terminate called"), std::string::npos);
}

// The CSV and HTTP listeners start a connection thread for each connection
// through the one call that names threads: a refused one closes its
// connection at once, is said under the module, and ends nothing else;
// once threads are made again, both serve.
TEST(RefusedThreads, TheCsvAndHttpListenersCloseAConnectionTheyHaveNoThreadFor) {
  TempDir dir;
  const std::string budget = dir.Path() + "/budget";
  CastraServer::Options o;
  o.Environment = {{"LD_PRELOAD", THREAD_BUDGET_LIB}, {"CASTRA_TEST_THREAD_BUDGET", budget}};
  const int csvPort = ServerTcpPort(), httpPort = ServerTcpPort();
  o.Settings["Class/CSVIF/ServerPort"] = std::to_string(csvPort);
  o.Settings["Class/WebProxy/AutoOnline"] = "True";
  o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(httpPort);
  CastraServer s(o);
  s.Start();
  for (const char* m : {"CSVIF", "WEBPROXY", "LAST"}) ASSERT_TRUE(s.WaitModule(m, "ONLINE")) << m;

  const std::string packet = castra::csvif::EncodePacket("CS", "10", "NOSUCHSCRIPT", "A", "1");
  const std::string page = "GET /nosuchpage HTTP/1.1\r\nHost: h\r\n\r\n";
  auto exchange = [](int Port, const std::string& Bytes) {
    csv_test::TRawPeer peer(Port);
    EXPECT_TRUE(peer.Send(Bytes));
    bool closed = false;
    std::string got = peer.ReadUntilClosed(std::chrono::seconds(10), &closed);
    EXPECT_TRUE(closed);  // a guard against a hang
    return got;
  };
  WriteFileBytes(budget, "0\n");  // from now on no thread of the server's own is made
  EXPECT_EQ(exchange(csvPort, packet), "");
  EXPECT_EQ(exchange(httpPort, page), "");
  const std::string refused = "closed at once: no thread could be made to serve it (Resource temporarily unavailable)";
  EXPECT_TRUE(s.Log().WaitForLine("CSVIF", "CSVIFServer:*WARNING* connection from 127.0.0.1 " + refused));
  EXPECT_TRUE(s.Log().WaitForLine("WEBPROXY", "*WARNING* connection from 127.0.0.1 " + refused));

  std::filesystem::remove(budget);
  EXPECT_GE(exchange(csvPort, packet).size(), castra::csvif::kHeaderSize);
  EXPECT_EQ(exchange(httpPort, page).rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
  EXPECT_EQ(s.StderrText().find("terminate called"), std::string::npos);
}

// A module whose start thread is refused names itself and the thread, in
// a line of its own and in the module monitor's, and stays offline; the
// server runs on.
TEST(RefusedThreads, AModuleWhoseStartThreadIsRefusedNamesItselfAndTheThread) {
  FirebirdScratch scratch;
  TempDir dir;
  CastraServer::Options o = WithThreads(dir, 2);
  o.Firebird = "localhost:3050";
  o.Settings["Class/Transfer/DatabaseFile"] = transfer_test::MakeDb(scratch, "t", "TRANSFER.IB");
  o.Settings["Class/User/DatabaseFile"] = user_test::MakeUserDb(scratch, "u");
  o.Settings["Class/Script/SessionPool"] = "3";
  CastraServer s(o);
  s.Start();
  struct Case {
    const char* module;
    const char* thread;
  };
  const Case cases[] = {
      {"TRANSFER", "the job thread"},
      {"USER", "the clean-up thread"},
      {"SCRIPT", "script worker thread 1 of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string refused = std::string("could not start ") + c.thread + ": Resource temporarily unavailable";
    EXPECT_TRUE(s.Log().WaitForLine(c.module, "Startup:*ERROR* " + refused, 1, std::chrono::seconds(30)))
        << s.StderrText();
    EXPECT_TRUE(s.Log().WaitForLine(
        "Main", "SvcMonitor:*ERROR* service class startup failed. msg = " + std::string(c.module) + ": " + refused));
    EXPECT_TRUE(s.WaitModule(c.module, "OFFLINE"));
  }
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}

// COUNTER whose database client cannot make its thread (the machine out of
// threads for every library too) says in the module monitor's line which
// module failed and why, and stays offline; the server runs on.
TEST(RefusedThreads, ADatabaseModuleWhoseDatabaseThreadIsRefusedNamesItselfAndWhy) {
  FirebirdScratch scratch;
  TempDir dir;
  WriteFileBytes(dir.Path() + "/budget", "2 all\n");
  CastraServer::Options o;
  o.Environment = {{"LD_PRELOAD", THREAD_BUDGET_LIB}, {"CASTRA_TEST_THREAD_BUDGET", dir.Path() + "/budget"}};
  o.Firebird = "localhost:3050";
  o.Settings["Class/Counter/DatabaseFile"] = scratch.MakeCounterDb();
  o.Settings["Class/Convert/AutoOnline"] = "False";
  CastraServer s(o);
  s.Start();
  const std::string failed =
      "SvcMonitor:*ERROR* service class startup failed. msg = COUNTER: Initialaization failed. database: ";
  ASSERT_TRUE(s.Log().WaitFor(failed, std::chrono::seconds(30))) << s.StderrText();
  std::string line;
  for (const std::string& m : s.Log().Messages("Main")) {
    if (m.rfind(failed, 0) == 0) line = m;
  }
  EXPECT_NE(line.find("pthread_create"), std::string::npos) << line;
  EXPECT_NE(line.find("Resource temporarily unavailable"), std::string::npos) << line;
  EXPECT_TRUE(s.WaitModule("COUNTER", "OFFLINE"));
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}
