// COUNTER started on its own, with a host of the test's, against the local
// Firebird server: connections the database server drops are opened
// again, and a shutdown waits for a handler that is still inside a
// database call before the pool goes. Connections are dropped only where
// they are the test's own: attachments to the test's scratch database, or
// connections through the test's relay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/counter/CounterSvcMod.h"
#include "kovel/XmlLines.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/TcpRelay.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

// The host of a module started by the test: its log lines are kept, and
// its main loop does not run (the pool's time-out check stays idle).
class TTestHost : public TModuleHost {
 public:
  const TServerSettings& Config() const override { throw std::logic_error("no configuration in this test"); }
  TMainLoop& MainLoop() override { return FLoop; }
  void Log(const std::string& Module, const std::string& Text, int = 0) override {
    std::lock_guard<std::mutex> lk(FLock);
    FLines.push_back(Module + ": " + Text);
  }
  std::string OwnerName() const override { return "CounterModuleTest"; }
  std::string IBLibraryPath() const override { return ""; }
  TCallResult Send(const std::string&, kovel::Lines&) override {
    TCallResult r;
    r.ErrorText = "no server in this test";
    return r;
  }

  bool WaitLogged(const std::string& Needle, std::chrono::milliseconds Timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + Timeout;
    do {
      {
        std::lock_guard<std::mutex> lk(FLock);
        for (const auto& l : FLines) {
          if (l.find(Needle) != std::string::npos) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  TMainLoop FLoop;
  std::mutex FLock;
  std::vector<std::string> FLines;
};

class CounterModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new castra_test::FirebirdScratch;
    file_ = scratch_->MakeCounterDb();
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  void TearDown() override {
    if (mod_ && mod_->Online()) mod_->Shutdown();
  }

  // Starts COUNTER on the scratch database, directly or through Relay.
  void Start(int Sessions, const castra_test::TcpRelay* Relay = nullptr) {
    static std::atomic<int> n{0};
    std::string conn = Relay == nullptr ? "localhost:" + file_
                                        : "127.0.0.1/" + std::to_string(Relay->Port()) + ":" + file_;
    mod_ = std::make_unique<TCounterSvcMod>();
    mod_->AttachHost(host_);
    castra::TCounterSettings settings;
    settings.DatabaseFile = conn;
    settings.SessionPool = Sessions;
    mod_->Startup(settings, "CounterModuleTest" + std::to_string(++n));
  }

  // Runs Handler on a request Command; returns the reply.
  kovel::Lines Call(const std::string& Handler, const std::string& Command,
                    const std::vector<kovel::TNameValue>& Elements = {},
                    const std::vector<kovel::TNameValue>& Attrs = {}) {
    pugi::xml_document request;
    kovel::LoadLines(request, BuildRequest("COUNTER", Command, Elements, Attrs));
    pugi::xml_document reply;
    TReplyWriter writer(reply);
    EXPECT_TRUE(mod_->CallHandler(Handler, TRequestView(request), writer)) << Handler;
    return writer.Lines();
  }
  std::string Counter() {
    kovel::Lines r = Call("GetCounter", "GetCounter");
    EXPECT_EQ(castra_test::ReplyResult(r), "Success") << castra_test::ReplyNode(r, "ErrorText");
    return castra_test::ReplyNode(r, "Counter");
  }

  // Ends every attachment to the scratch database but this one, as an
  // administrator does. The database is the test's alone, so no other
  // user's connection is touched.
  static long long EndAttachments() {
    platform::fb::TFbConnection db;
    db.Attach("localhost:" + file_);
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    platform::fb::TFbStatement q(db, tr);
    q.Prepare(
        "delete from mon$attachments "
        "where mon$attachment_id <> current_connection and mon$system_flag = 0");
    q.Execute();
    long long ended = q.RowsAffected();
    tr.Commit();
    return ended;
  }

  static castra_test::FirebirdScratch* scratch_;
  static std::string file_;
  TTestHost host_;
  std::unique_ptr<TCounterSvcMod> mod_;
};

castra_test::FirebirdScratch* CounterModule::scratch_ = nullptr;
std::string CounterModule::file_;

using castra_test::ReplyNode;
using castra_test::ReplyResult;

TEST_F(CounterModule, ConnectionsTheDatabaseServerDroppedAreOpenedAgain) {
  struct Case {
    const char* name;
    bool relayed;
    std::function<void(castra_test::TcpRelay&)> drop;
  };
  const Case cases[] = {
      {"the database server ended the attachments", false,
       [](castra_test::TcpRelay&) { ASSERT_GE(EndAttachments(), 3); }},
      {"the network to the database server broke", true, [](castra_test::TcpRelay& r) { r.CutAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    castra_test::TcpRelay relay("localhost", 3050);
    Start(3, c.relayed ? &relay : nullptr);
    const std::string before = Counter();
    kovel::Lines held = Call("IncCounter", "IncCounter", {{"Step", "5"}}, {{"transaction", "delay"}});
    ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");

    c.drop(relay);

    // The request that meets the drop fails with the database's reason...
    kovel::Lines commit = Call("IBDelayCommit", "DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}});
    EXPECT_EQ(ReplyResult(commit), "Fail");
    EXPECT_EQ(ReplyNode(commit, "ErrorCode"), "ERR01001");
    EXPECT_NE(ReplyNode(commit, "ErrorText"), "");
    EXPECT_TRUE(host_.WaitLogged("the database server dropped the connection"));

    // ...the next one works, and the increment went with its connection.
    EXPECT_EQ(Counter(), before);
    // Every session works again, the ones nobody used since the drop too:
    // with two held, the third request takes the third session (the
    // lowest free one).
    std::vector<kovel::Lines> heldNow = {
        Call("IncCounter", "IncCounter", {}, {{"transaction", "delay"}}),
        Call("IncCounter2", "IncCounter2", {}, {{"transaction", "delay"}}),
    };
    kovel::Lines third = Call("GetCounter", "GetCounter");
    EXPECT_EQ(ReplyResult(third), "Success") << ReplyNode(third, "ErrorText");
    for (const auto& r : heldNow) {
      EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
      EXPECT_EQ(ReplyResult(Call("IBDelayRollback", "DelayRollback", {{"UsedDB", ReplyNode(r, "UsedDB")}})),
                "Success");
    }
    EXPECT_EQ(Counter(), before);
    mod_->Shutdown();
  }
}

TEST_F(CounterModule, ShutdownWaitsForAHandlerInsideADatabaseCallBeforeThePoolGoes) {
  castra_test::TcpRelay relay("localhost", 3050);
  Start(1, &relay);
  const std::string value = Counter();
  mod_->HandlerWaitMs = 200;

  // The database server's answers stop on their way: the handler stands
  // inside its database call.
  relay.Pause();
  std::atomic<bool> answered{false};
  kovel::Lines reply;
  std::thread client([&] {
    reply = Call("GetCounter", "GetCounter");
    answered = true;
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(answered);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    mod_->Shutdown();
    stopped = true;
  });
  // Shutdown outlasts its wait, says so, and goes on waiting.
  EXPECT_TRUE(host_.WaitLogged("Shutdown:*WARNING* a handler still runs"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(answered);

  relay.Resume();
  client.join();
  stopper.join();
  EXPECT_EQ(ReplyResult(reply), "Success") << ReplyNode(reply, "ErrorText");
  EXPECT_EQ(ReplyNode(reply, "Counter"), value);
  EXPECT_TRUE(host_.WaitLogged("COUNTER: COUNTER shutdown."));
  EXPECT_FALSE(mod_->Online());
  EXPECT_EQ(mod_->Sessions(), nullptr);
}

}  // namespace
