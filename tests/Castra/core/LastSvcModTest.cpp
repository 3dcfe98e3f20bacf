// LAST inside a running service object: the event scripts it asks for, in
// which order, and that a script that hangs never holds up start or stop.
// A small module stands in the SCRIPT class's place and runs "scripts"
// that only take time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/LastSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"

namespace fs = std::filesystem;

namespace {

// Answers ExecuteScript after Hold, recording what it was asked.
class TScriptStandIn : public castra::TServiceModule {
 public:
  TScriptStandIn() : TServiceModule("SCRIPT") {
    AddHandler("ExecuteScript", [this](const castra::TRequestView& q, castra::TReplyWriter& r) {
      {
        // The lock ends with this block, before the sleep, so a test can read the names while a
        // script is still held.
        std::lock_guard<std::mutex> lk(Mutex);
        Names.push_back(q.Raw("Name"));
        pugi::xml_node params = q.Node("List/Params");
        // True only when List/Params is there and has no child; a missing node is recorded as
        // false.
        ParamsEmpty.push_back(params && !params.first_child());
      }
      std::this_thread::sleep_for(Hold);
      r.Success();
      // Counted after the hold, so a script that is still running does not show here.
      ++Finished;
    });
  }
  void StartupFromConfig(castra::TModuleHost&) override { SetOnline(true); }
  // Going offline comes first, so that the wait is for handlers already running and not for new
  // ones.
  void Shutdown() override {
    SetOnline(false);
    WaitForHandlers(10000);
  }
  // Hands out a copy made under the lock; the recorded names stay in place.
  std::vector<std::string> TakeNames() {
    std::lock_guard<std::mutex> lk(Mutex);
    return Names;
  }

  std::mutex Mutex;
  std::vector<std::string> Names;
  std::vector<bool> ParamsEmpty;
  std::chrono::milliseconds Hold{0};
  std::atomic<int> Finished{0};
};

class LastModule : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path folder = fs::path(home.Path()) / "Norvane";
    // The folder must exist before the callback below writes into it, as ofstream creates no
    // folders.
    fs::create_directories(folder);
    // The configuration can only be written once a port is chosen, so it is produced in a callback
    // that receives the port.
    service = castra_test::StartServiceOnFreePort(home.Path(), log.Port(), {&basic, &script, &last}, basic,
                                                  [&](int Port) {
      std::ofstream(folder / "NVAppService.xml")
          << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document xmlns=\"" << kovel::KOVEL_NAMESPACE
          << "\">\r\n  <ServiceMain>\r\n    <PortNumber>" << Port
          << "</PortNumber>\r\n  </ServiceMain>\r\n  <Class>\r\n    <MessageBackup>\r\n"
             "      <AutoOnline>False</AutoOnline>\r\n    </MessageBackup>\r\n  </Class>\r\n</Document>\r\n";
    });
    script.StartupFromConfig(*service);
  }
  void TearDown() override {
    // The stop script of the service stop is waited for to its end.
    script.Hold = std::chrono::milliseconds(0);
    last.MaxScriptWait = std::chrono::seconds(30);
    // The pointer is empty if SetUp did not get as far as a started service.
    if (service) service->ServiceStop();
  }

  castra_test::TempDir home;
  castra_test::EventLogCatcher log;
  castra::TBasicSvcMod basic;
  TScriptStandIn script;
  castra::TLastSvcMod last;
  // Declared last and so destroyed first, while the modules whose addresses it was given still
  // exist.
  std::unique_ptr<castra::TNVAppService> service;
};

}  // namespace

TEST_F(LastModule, StartAndStopRunTheirEventScripts) {
  last.Startup("NVAppService");
  EXPECT_TRUE(last.Online());
  EXPECT_TRUE(log.WaitFor("LAST startup..."));
  last.Shutdown();
  EXPECT_FALSE(last.Online());
  EXPECT_TRUE(log.WaitFor("LAST shutdown."));
  EXPECT_EQ(script.TakeNames(), (std::vector<std::string>{"SERVER_START", "SERVER_STOP"}));
  EXPECT_EQ(script.ParamsEmpty, (std::vector<bool>{true, true}));
  // Script warnings carry this label for the start and the stop script alike, so its absence
  // covers both runs.
  EXPECT_FALSE(log.Contains("ServerStartEvent:"));
}

TEST_F(LastModule, AHangingScriptIsWaitedForOnlyUpToTheBound) {
  // The script takes 1500 ms and the bound is 200 ms. The 1200 ms limit below lies between them: a
  // Startup that waited for the script's end would exceed it, while a slow machine still has a
  // second to spare.
  script.Hold = std::chrono::milliseconds(1500);
  last.MaxScriptWait = std::chrono::milliseconds(200);
  auto t0 = std::chrono::steady_clock::now();
  last.Startup("NVAppService");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
  EXPECT_TRUE(last.Online());
  EXPECT_TRUE(log.WaitFor("ServerStartEvent:*WARNING* SERVER_START still runs after 200 ms"));
  // The script runs on to its end meanwhile.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline keeps a script that never ends from hanging the test; the check after the loop
  // then reports it.
  while (script.Finished < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(script.Finished, 1);
  // Its thread leaves the dispatcher before the service goes down.
  EXPECT_TRUE(last.WaitForScriptThreads(std::chrono::seconds(5)));
}

TEST_F(LastModule, AnOfflineScriptServiceIsLoggedAndChangesNothing) {
  script.Shutdown();
  last.Startup("NVAppService");
  EXPECT_TRUE(last.Online());
  EXPECT_TRUE(log.WaitFor("ServerStartEvent:*WARNING* SERVER_START failed: service not ready"));
  last.Shutdown();
  EXPECT_TRUE(log.WaitFor("ServerStartEvent:*WARNING* SERVER_STOP failed: service not ready"));
  // The handler records a name before anything else, so an empty list shows that it was never
  // entered.
  EXPECT_TRUE(script.TakeNames().empty());
}
