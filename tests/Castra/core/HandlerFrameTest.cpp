// The handler frame's answer to each form of failure: the reply's text and
// error code, and the one log line (its name, level and words) or none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/LoopHost.h"

using namespace castra;

namespace {

// A module without a host (its lines go to the program's event log) and
// with an error code of its own, so that "the module's code" shows.
class TFrameMod : public TServiceModule {
 public:
  TFrameMod() : TServiceModule("FRAMETEST") {
    FFailCode = "ERR09009";
    SetOnline(true);
  }
  void Add(const std::string& Name, std::function<void()> Raise, THandlerLog Log) {
    AddHandler(
        Name,
        [Raise](const TRequestView&, TReplyWriter& r) {
          r.Node("Partial", "written before the failure");
          Raise();
        },
        Log);
  }
  void Every(int IntervalMs, std::function<void()> Tick) { AddModuleTimer(IntervalMs, std::move(Tick)); }
  void StartupFromConfig(TModuleHost&) override {}
  void Shutdown() override { StopModuleTimers(); }
};

// The event lines of the module, from the text on (level and words
// included: "<level>:<action>:<text>").
std::vector<std::string> ModuleLines(const std::vector<std::string>& Lines) {
  std::vector<std::string> out;
  for (const std::string& l : Lines) {
    const std::string tag = ":FRAMETEST:";
    const size_t at = l.find(tag);
    if (at != std::string::npos) out.push_back(l.substr(at + tag.size()));
  }
  return out;
}

TEST(HandlerFrame, EachFailureFormGetsItsCodeAndItsLogLine) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    THandlerLog log;
    const char* text;
    const char* code;
    const char* line;  // "" for none
  };
  const Case cases[] = {
      {"plain exception", [] { throw std::runtime_error("disk full"); }, {}, "disk full", "ERR09009",
       "0:0:plain exception:*EXCEPTION* disk full"},
      {"job abort", [] { throw EJobAbort("sender refused"); }, {}, "sender refused", "ERR09009",
       "0:0:job abort:*EXCEPTION* sender refused"},
      {"coded", [] { throw EJobAbort("timestamp mismatch error", ErrorCode::StaleStamp); }, {},
       "timestamp mismatch error", "ERR01002", "0:0:coded:*EXCEPTION* timestamp mismatch error"},
      {"empty code", [] { throw EJobAbort("no code", ""); }, {}, "no code", "",
       "0:0:empty code:*EXCEPTION* no code"},
      {"answered", [] { throw EJobAbort::Answered("device not found"); }, {}, "device not found",
       "ERR09009", ""},
      {"answered coded", [] { throw EJobAbort::Answered("stale", ErrorCode::StaleStamp); }, {}, "stale",
       "ERR01002", ""},
      {"table's name and level", [] { throw std::runtime_error("locked"); }, {"ReadConfig", 7}, "locked",
       "ERR09009", "7:0:ReadConfig:*EXCEPTION* locked"},
      {"table's lead", [] { throw EJobAbort("port closed"); }, {nullptr, 0, false, "msg = "}, "port closed",
       "ERR09009", "0:0:table's lead:*EXCEPTION* msg = port closed"},
      {"quiet entry", [] { throw EJobAbort("not worth a line"); }, {nullptr, 0, true}, "not worth a line",
       "ERR09009", ""},
      {"refused", [] { throw EJobAbort::Refused("Name is too long (at most 255 characters)"); }, {},
       "Name is too long (at most 255 characters)", "ERR09009",
       "0:0:refused:*WARNING* refused: Name is too long (at most 255 characters)"},
      // Refused under the table's name and level, quiet or not; a code
      // kept through WithDefaultCode.
      {"refused quiet", [] { throw EJobAbort::Refused("Key is too long", ""); }, {"UpdateStore", 7, true},
       "Key is too long", "", "7:0:UpdateStore:*WARNING* refused: Key is too long"},
      {"refused, default code", [] { throw EJobAbort::Refused("UID is too long").WithDefaultCode(""); }, {},
       "UID is too long", "", "0:0:refused, default code:*WARNING* refused: UID is too long"},
  };

  castra_test::EventLogCatcher catcher;
  kovel::TAppEventMsg sender(catcher.Port(), "127.0.0.1");
  sender.EnableSender();
  kovel::SetEventLogSender(&sender);
  TFrameMod mod;
  for (const Case& c : cases) mod.Add(c.name, c.raise, c.log);

  for (const Case& c : cases) {
    kovel::Lines lines;
    kovel::BuildCmdSkel2("FRAMETEST", "Any", lines, {});
    pugi::xml_document request;
    kovel::LoadLines(request, lines);
    pugi::xml_document doc;
    TReplyWriter writer(doc);
    ASSERT_TRUE(mod.CallHandler(c.name, TRequestView(request), writer)) << c.name;
    const kovel::Lines reply = writer.Lines();
    EXPECT_EQ(castra_test::ReplyResult(reply), "Fail") << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "ErrorText"), c.text) << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "ErrorCode"), c.code) << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "Partial"), "") << c.name;

    // A marker after each case: what came before it is all the case logged.
    const std::string marker = std::string("end of ") + c.name;
    kovel::EventLog(marker, "FRAMETEST");
    ASSERT_TRUE(catcher.WaitFor(marker)) << c.name;
    std::vector<std::string> got = ModuleLines(catcher.Lines());
    std::vector<std::string> caseLines;
    for (auto it = got.rbegin() + 1; it != got.rend() && it->find(":end of ") == std::string::npos; ++it) {
      caseLines.insert(caseLines.begin(), *it);
    }
    if (*c.line == '\0') {
      EXPECT_TRUE(caseLines.empty()) << c.name << ": " << (caseLines.empty() ? "" : caseLines.front());
    } else {
      EXPECT_EQ(caseLines, std::vector<std::string>{c.line}) << c.name;
    }
  }
  kovel::SetEventLogSender(nullptr);
}

// The main loop drops what a tick raises; a module's timer says it under
// the module, and ticks on.
TEST(HandlerFrame, AModuleTimerTickThatRaisesIsLoggedAndTheTimerGoesOn) {
  castra_test::TLoopHost host("HandlerFrameTest");
  TFrameMod mod;
  mod.AttachHost(host);
  std::atomic<int> ticks{0};
  mod.Every(10, [&ticks] {
    if (++ticks == 1) throw std::runtime_error("WaitForSingleObject() timeout");
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ticks < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  mod.Shutdown();
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(host.LogLines(), std::vector<std::string>{"FRAMETEST: ModuleTimer:*EXCEPTION* WaitForSingleObject() timeout"});
}

}  // namespace
