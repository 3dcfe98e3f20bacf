// Threads the machine refuses while the server runs (a preloaded library
// refuses them as the system's limit does, support/ThreadBudget.c): the
// listener that cannot make a connection thread, and modules whose start
// threads are refused, each say so under their own names.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
// closed within a second or two rather than left waiting behind the slow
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
