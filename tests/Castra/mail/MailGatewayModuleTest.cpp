// The mail command gateway's timer and worker inside the MAIL module: a
// host of the test's own runs the module's requests to itself and answers
// the global-parameter requests; a POP3 peer holds the scan for as long as
// the test wants. The commands themselves run against the real services
// in the server tests (MailGatewayServerTest).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/mail/MailSvcMod.h"
#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/RoutingTable.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/LoopHost.h"
#include "tests/Castra/mail/MailFakePop3.h"
#include "tests/Clients/support/NoNewThreads.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

// Runs MAIL requests on the module, keeps the global parameters SESSION
// would, and runs its main loop on a thread of its own.
class TGatewayTestHost : public castra_test::TLoopHost {
 public:
  TServiceModule* Mail = nullptr;

  TGatewayTestHost() : TLoopHost("MailGatewayModuleTest") {}

  TCallResult Send(const std::string&, kovel::Lines& Request) override {
    pugi::xml_document q, a;
    kovel::LoadLines(q, Request);
    TRequestView view(q);
    TReplyWriter reply(a);
    reply.Start(view.MsgID());
    TCallResult r;
    if (view.Class() == "SESSION") {
      std::lock_guard<std::mutex> lk(FMutex);
      std::string& value = FGlobals[kovel::XmtReplaceXMLText(view.Raw("Key"), false)];
      if (view.Command() == "IncGlobalParam") {
        value = std::to_string(value.empty() ? 1 : std::stoi(value) + 1);
      } else {
        value = kovel::XmtReplaceXMLText(view.Raw("Value"), false);
      }
      reply.Success();
      reply.Node("Value", value);
    } else {
      const TRouteClass* route = FindRouteClass(view.Class());
      const std::string handler = route != nullptr ? FindRouteHandler(*route, view.Command()) : "";
      if (view.Class() != "MAIL" || handler.empty() || !Mail->CallHandler(handler, view, reply)) {
        r.ErrorText = "service not ready";
        return r;
      }
    }
    r.Reply = reply.Lines();
    r.Ok = reply.Status() == "Success";
    r.ErrorText = kovel::GetPathText(a, "Reply/ErrorText");
    return r;
  }

  std::string Global(const std::string& Key) {
    std::lock_guard<std::mutex> lk(FMutex);
    return FGlobals.count(Key) ? FGlobals[Key] : "(unset)";
  }

 private:
  std::mutex FMutex;
  std::map<std::string, std::string> FGlobals;
};

// A POP3 mailbox with no mail that keeps each session waiting before its
// greeting until the test opens the gate.
class THeldPop3 {
 public:
  THeldPop3()
      : FGate(FOpen.get_future().share()),
        FServer({{}, false, [this](int Fd) { Serve(Fd); }}) {}
  ~THeldPop3() { Open(); }
  int Port() const { return FServer.Port(); }
  void Open() {
    std::call_once(FOnce, [this] { FOpen.set_value(); });
  }
  int Sessions() const { return FSessions.load(); }

 private:
  void Serve(int Fd) {
    ++FSessions;
    FGate.wait();
    MailFakePop3::SendAll(Fd, "+OK held\r\n");
    std::string line;
    while (MailFakePop3::ReadLine(Fd, line)) {
      if (line == "STAT") {
        MailFakePop3::SendAll(Fd, "+OK 0 0\r\n");
      } else if (line == "QUIT") {
        MailFakePop3::SendAll(Fd, "+OK bye\r\n");
        return;
      } else {
        MailFakePop3::SendAll(Fd, "+OK\r\n");
      }
    }
  }

  std::promise<void> FOpen;
  std::shared_future<void> FGate;
  std::once_flag FOnce;
  std::atomic<int> FSessions{0};
  MailFakePop3 FServer;
};

class MailGatewayModule : public ::testing::Test {
 protected:
  MailGatewayModule() { host.Mail = &mod; }
  ~MailGatewayModule() override {
    pop.Open();
    if (mod.Online()) mod.Shutdown();
  }
  void Start(int IntervalMs, int Pop3Port = 0) {
    TMailSettings s;
    s.MyMailAddress = "castra@example.com";
    s.Pop3.Host = "127.0.0.1";
    s.Pop3.Port = Pop3Port != 0 ? Pop3Port : pop.Port();
    s.Pop3.UserName = "u";
    s.Pop3.Password = "p";
    s.UseMailCheck = IntervalMs > 0;
    s.MailCheckIntervalMs = IntervalMs;
    mod.AttachHost(host);
    mod.Startup(s, "MailGatewayModuleTest");
  }
  std::string Call(const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
                   const std::vector<kovel::TNameValue>& Attrs = {}) {
    kovel::Lines q = BuildRequest("MAIL", Command, Elements, Attrs);
    TCallResult r = host.Send("localhost", q);
    return r.Ok ? "Success" : "Fail:" + kovel::XmtReplaceXMLText(r.ErrorText, false);
  }
  static bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (!Done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  THeldPop3 pop;
  TGatewayTestHost host;
  TMailSvcMod mod;
};

}  // namespace

TEST_F(MailGatewayModule, EachTickStartsAScanButNeverASecondWhileOneRuns) {
  Start(50);
  EXPECT_EQ(host.LogCount("MailCheck timer started (for mail commands)"), 1u);
  ASSERT_TRUE(WaitFor([&] { return pop.Sessions() == 1; }));
  // The first scan is held at the mailbox; the ticks meanwhile start none.
  ASSERT_TRUE(WaitFor([&] { return host.LogCount("the last mail scan still runs") >= 3; }));
  EXPECT_EQ(pop.Sessions(), 1);
  EXPECT_EQ(host.Global("$MAILBOX_COUNT"), "(unset)");

  pop.Open();
  ASSERT_TRUE(WaitFor([&] { return pop.Sessions() >= 3; }));
  EXPECT_EQ(host.Global("$MAILBOX_COUNT"), "0");
  EXPECT_EQ(host.LogCount("DoMailCommandsThread:*ERROR*"), 0u);
}

TEST_F(MailGatewayModule, TheWorkerLogsAScanThatFailed) {
  // A port nothing listens on: every listing fails.
  int closed = 0;
  {
    MailFakePop3 gone({{}, false, [](int) {}});
    closed = gone.Port();
  }
  Start(50, closed);
  ASSERT_TRUE(WaitFor([&] { return host.LogCount("DoMailCommandsThread:*ERROR* SearchMail failed, ") >= 2; }));
  EXPECT_GE(std::stoi(host.Global("$MAIL_SEARCH_ERROR_COUNT")), 2);
  EXPECT_EQ(host.Global("$MAILBOX_COUNT"), "(unset)");
}

// A tick that finds no thread for its scan says so and starts none; once
// threads can be made again, the next tick scans.
TEST_F(MailGatewayModule, ATickWithoutAThreadSaysSoAndTheNextOneScans) {
  pop.Open();
  {
    castra_test::NoNewThreads none;
    Start(50);
    ASSERT_TRUE(WaitFor([&] {
      return host.LogCount("DoMailCommandsThread:*ERROR* the mail scan's thread could not be made (") >= 2;
    }));
    EXPECT_EQ(pop.Sessions(), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return host.Global("$MAILBOX_COUNT") == "0"; }));
}

TEST_F(MailGatewayModule, WithoutMailCheckNoTimerRuns) {
  Start(0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pop.Sessions(), 0);
  EXPECT_EQ(host.LogCount("MailCheck timer started"), 0u);
}

TEST_F(MailGatewayModule, ShutdownWaitsForTheRunningScanBeforeItFreesTheLists) {
  Start(50);
  ASSERT_EQ(Call("UpdatePooledSession", {{"From", "a@example.com"}, {"SessionToken", "ST0000000000000A"}}),
            "Success");
  ASSERT_TRUE(WaitFor([&] { return pop.Sessions() == 1; }));

  std::atomic<bool> down{false};
  std::thread stopper([&] {
    mod.Shutdown();
    down = true;
  });
  std::this_thread::sleep_for(500ms);
  // The scan still waits at the mailbox, and the module with it.
  EXPECT_FALSE(down.load());
  EXPECT_EQ(host.Global("$MAILBOX_COUNT"), "(unset)");
  pop.Open();
  stopper.join();
  // The scan ran to its end before the module went.
  EXPECT_EQ(host.Global("$MAILBOX_COUNT"), "0");
  EXPECT_EQ(pop.Sessions(), 1);
  EXPECT_EQ(host.LogCount("DoMailCommandsThread:*ERROR*"), 0u);
  EXPECT_FALSE(mod.Online());

  // A new start begins with empty lists.
  Start(0);
  EXPECT_EQ(Call("GetPooledSession", {{"From", "a@example.com"}}), "Fail:session not found");
}

TEST_F(MailGatewayModule, AScanAskedForWhileTheModuleStopsEndsAtOnce) {
  Start(0);
  std::thread stopper;
  std::string outcome;
  std::thread scan([&] { outcome = Call("SearchAndExecMailCommands"); });
  ASSERT_TRUE(WaitFor([&] { return pop.Sessions() == 1; }));
  stopper = std::thread([&] { mod.Shutdown(); });
  // Shutdown waits for the held scan; a second scan now is refused.
  ASSERT_TRUE(WaitFor([&] { return host.LogCount("Shutdown: waiting for the running mail scan") == 1; }));
  EXPECT_EQ(Call("SearchAndExecMailCommands"), "Fail:MAIL service is stopping");
  pop.Open();
  scan.join();
  stopper.join();
  EXPECT_EQ(outcome, "Success");
  EXPECT_EQ(pop.Sessions(), 1);
}
