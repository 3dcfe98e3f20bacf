// DIRUVAZA inside a running service object, the board simulated on a
// pseudo-terminal (tools/TavroBoardSim.h), the real script engine running
// its event script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Castra/devices/DeviceEventQueue.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/DiruvazaService.h"
#include "tools/TavroBoardSim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using castra_test::TTavroBoardSim;

namespace {

using Call = castra::TCallResult;

std::string Node(const Call& r, const std::string& Name) { return kovel::GetReplyNode(Name, r.Reply); }
std::string Error(const Call& r) { return Node(r, "ErrorText"); }
// ReplyString as the board sent it.
std::string Answer(const Call& r) { return kovel::XmtReplaceXMLText(Node(r, "ReplyString"), false); }
bool Has(const Call& r, const std::string& Name) {
  for (const auto& l : r.Reply) {
    if (l.find("<" + Name + ">") != std::string::npos || l.find("<" + Name + "/>") != std::string::npos) return true;
  }
  return false;
}

template <class P>
bool WaitUntil(P pred, std::chrono::milliseconds t = 10s) {
  auto until = std::chrono::steady_clock::now() + t;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class DiruvazaModule : public ::testing::Test {
 protected:
  // The board at COM5 (unless WithBoard is false), Extra settings of
  // Class/DIRUVAZA, and the service started with an event script that logs
  // what it was given.
  void Start(const std::string& Extra = "", bool WithBoard = true) {
    if (WithBoard) board = std::make_unique<TTavroBoardSim>(svc.PortLink());
    svc.Start(Extra,
              "local t = {} for k, v in pairs(g_params) do t[#t + 1] = k .. '=' .. v end\n"
              "table.sort(t) log_msg('DIRUVAZA_EVENT_DATA ' .. table.concat(t, ' '))\n",
              log.Port());
  }

  Call Diruvaza(const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
                const std::vector<kovel::TNameValue>& Attrs = {}) {
    return svc.Call(Command, Elements, Attrs);
  }
  Call Execute(const std::string& Command, const std::vector<kovel::TNameValue>& Attrs = {}) {
    return Diruvaza("ExecuteTAVROCommand", {{"RequestString", Command}}, Attrs);
  }
  std::vector<std::string> Sent() { return board->Commands(); }

  // The service goes first, the board after it, the log catcher last.
  castra_test::EventLogCatcher log;
  std::unique_ptr<TTavroBoardSim> board;
  castra_test::TDiruvazaService svc;
};

TEST_F(DiruvazaModule, AnExchangeWritesTheCommandAndAnswersItsFirstSegment) {
  Start();
  board->Set("pos", 1, "1500");
  Call r = Execute("pos1");
  ASSERT_TRUE(r.Ok) << Error(r);
  EXPECT_EQ(Answer(r), "pos1>1500");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"pos1"}));
  EXPECT_EQ(board->Pty().Lines.load(), 1);

  struct Case {
    const char* Name;
    std::string Request, Written, Rule, Reply;
  } cases[] = {
      // The request's escaping undone towards the board, the answer's
      // markup escaped towards the client.
      {"markup", "m@#60;1", "m<1", "m<1>a&b\"c" + TTavroBoardSim::End(), "m<1>a&b\"c"},
      // Two lines without a NUL end at the idle gap and stay two lines.
      {"two lines", "two", "two", "two>a\r\nb\r\n", "two>a\r\nb"},
      // What follows the first segment is dropped.
      {"after the end", "x", "x", "x>1" + TTavroBoardSim::End() + "tail", "x>1"},
      // "$$$" later in a chunk is part of the answer.
      {"dollars inside", "y", "y", "y>$$$,1" + TTavroBoardSim::End(), "y>$$$,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    board->ClearCommands();
    board->Rule(c.Written, c.Rule);
    r = Execute(c.Request, {{"timeout", "500"}});
    // The reply carries the answer in the protocol's escaping.
    EXPECT_EQ(Node(r, "ReplyString"), kovel::XmtReplaceXMLText(c.Reply, true));
    ASSERT_TRUE(r.Ok) << Error(r);
    EXPECT_EQ(Answer(r), c.Reply);
    EXPECT_EQ(Sent(), (std::vector<std::string>{c.Written}));
  }
}

// An answer written in pieces, each within the idle gap, is one answer.
// The gap is long here, so a loaded machine that holds the board's writes
// up for a while does not cut the answer.
TEST_F(DiruvazaModule, AnAnswerWrittenInPiecesWithinTheIdleGapIsOneAnswer) {
  Start("<ReadIdleGap>2000</ReadIdleGap>");
  board->Set("pos", 1, "1500");
  board->PieceBytes = 2;
  board->PieceGapMs = 3;
  Call r = Execute("pos1", {{"timeout", "10000"}});
  ASSERT_TRUE(r.Ok) << Error(r);
  EXPECT_EQ(Answer(r), "pos1>1500");
}

TEST_F(DiruvazaModule, ErrorTestOnlyWaitsForWhatTheBoardSendsNext) {
  Start();
  auto waiting = std::async(std::launch::async, [&] {
    return Diruvaza("ExecuteTAVROCommand", {{"RequestString", "pos1"}, {"ErrorTestFlag", "True"}},
                    {{"timeout", "3000"}});
  });
  // What comes before the wait begins is an event, not the answer: the
  // board says it again until the command has its answer.
  for (int i = 0; i < 600 && waiting.wait_for(100ms) != std::future_status::ready; i++) {
    board->Pty().Send("unasked>7" + TTavroBoardSim::End());
  }
  Call r = waiting.get();
  ASSERT_TRUE(r.Ok) << Error(r);
  EXPECT_EQ(Answer(r), "unasked>7");
  EXPECT_TRUE(Sent().empty());
  // Only "True" exactly.
  r = Diruvaza("ExecuteTAVROCommand", {{"RequestString", "pos1"}, {"ErrorTestFlag", "true"}});
  EXPECT_TRUE(r.Ok) << Error(r);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"pos1"}));
}

TEST_F(DiruvazaModule, TimeOutsAndRetriesAreBounded) {
  Start();
  board->Silent = true;
  Call r = Execute("pos1");
  EXPECT_EQ(Error(r), "WAIT_TIMEOUT");
  EXPECT_EQ(Node(r, "ErrorCode"), "ERR01001");
  EXPECT_TRUE(log.WaitFor("SendAndRecv:*EXCEPTION* WAIT_TIMEOUT"));

  // A time-out that is not a number fails before anything is written.
  board->ClearCommands();
  r = Execute("pos1", {{"timeout", "abc"}});
  EXPECT_EQ(Error(r), "'abc' is not a valid integer value");
  EXPECT_TRUE(log.WaitFor("ExecuteTAVROCommand:*EXCEPTION* 'abc' is not a valid integer value"));
  EXPECT_TRUE(Sent().empty());

  // A negative time-out waits no time (it is no endless wait); a huge one
  // is a long wait, not an overflow.
  board->Silent = false;
  board->DelayMs = 300;
  r = Execute("pos1", {{"timeout", "-5"}});
  EXPECT_EQ(Error(r), "WAIT_TIMEOUT");
  std::this_thread::sleep_for(500ms);  // the late answer goes by
  r = Execute("pos2", {{"timeout", "99999999999999999999"}});
  EXPECT_TRUE(r.Ok) << Error(r);
  EXPECT_EQ(Answer(r), "pos2>0");
  board->DelayMs = 0;

  // SafeTAVROCommand: three attempts by default, each logged.
  board->Silent = true;
  board->ClearCommands();
  r = Diruvaza("SafeTAVROCommand", {{"RequestString", "pos1"}});
  EXPECT_EQ(Error(r), "max retry count was exceeded");
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_TRUE(log.WaitFor("SafeTAVROCommand:*WARNING* ExecuteTAVROCommand retry#2"));
  EXPECT_TRUE(log.WaitFor("SafeTAVROCommand:*EXCEPTION* max retry count was exceeded"));

  struct Case {
    std::string MaxRetry;
    size_t Attempts;
    std::string Error;
  } cases[] = {
      {"0", 1, "max retry count was exceeded"},
      {"-3", 1, "max retry count was exceeded"},
      {"1000", 21, "max retry count was exceeded"},
      {"x", 0, "'x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MaxRetry);
    board->ClearCommands();
    r = Diruvaza("SafeTAVROCommand", {{"RequestString", "pos1"}}, {{"max_retry", c.MaxRetry}, {"timeout", "0"}});
    EXPECT_EQ(Error(r), c.Error);
    EXPECT_TRUE(WaitUntil([&] { return Sent().size() >= c.Attempts; }, 2s));
    EXPECT_EQ(Sent().size(), c.Attempts);
  }
  // The time-out is checked before the first attempt too.
  board->ClearCommands();
  r = Diruvaza("SafeTAVROCommand", {{"RequestString", "pos1"}}, {{"timeout", "1s"}});
  EXPECT_EQ(Error(r), "'1s' is not a valid integer value");
  EXPECT_TRUE(Sent().empty());

  // A query whose board stays silent.
  r = Diruvaza("TAVRO_pos", {{"Channel", "1"}});
  EXPECT_EQ(Error(r), "SafeTAVROCommand failed");
  EXPECT_TRUE(log.WaitFor("TAVRO_xxxx:*EXCEPTION* SafeTAVROCommand failed, reply = "));
}

TEST_F(DiruvazaModule, ALateAnswerEndsNoLaterExchange) {
  Start();
  board->DelayMs = 300;
  Call r = Execute("pos1");
  EXPECT_EQ(Error(r), "WAIT_TIMEOUT");
  std::this_thread::sleep_for(500ms);  // pos1's answer arrives and is kept
  board->DelayMs = 0;
  board->Set("pos", 2, "22");
  r = Execute("pos2");
  EXPECT_EQ(Answer(r), "pos2>22");
  // Without an answer of its own, an exchange does not take the kept one.
  board->Silent = true;
  r = Execute("pos3");
  EXPECT_EQ(Error(r), "WAIT_TIMEOUT");
}

TEST_F(DiruvazaModule, QueriesTurnAnswersIntoValues) {
  Start();
  board->Servo = 0b100;
  board->Inputs = 0x1F;
  for (int i = 0; i < 4; i++) board->Set("ad", i, std::to_string(100 + i));
  board->Set("duty", 1, "<1&2>");
  board->Rule("pos9", "pos9>*ERROR*" + TTavroBoardSim::End());
  board->Rule("pos8", "other>1" + TTavroBoardSim::End());
  board->Rule("pos7", "pos7=1" + TTavroBoardSim::End());
  board->Rule("pos<", "pos<>7" + TTavroBoardSim::End());

  struct Case {
    std::string Command;
    std::vector<kovel::TNameValue> Elements;
    std::string Written;
    std::vector<kovel::TNameValue> Values;  // empty with Error: a failure
    std::string Error;
  } cases[] = {
      {"TAVRO_servo", {{"Channel", "2"}}, "servo2", {{"OutputFlag", "True"}}, ""},
      {"TAVRO_servo", {{"Channel", "1"}}, "servo1", {{"OutputFlag", "False"}}, ""},
      {"TAVRO_pwm", {{"Channel", "0"}}, "pwm0", {{"OutputFlag", "False"}}, ""},
      {"TAVRO_din", {{"BitNumber", "4"}}, "di4", {{"BitFlag", "True"}}, ""},
      {"TAVRO_di", {}, "di", {{"Value", "31"}}, ""},
      {"TAVRO_adn", {{"Channel", "2"}}, "ad2", {{"Value", "102"}}, ""},
      {"TAVRO_ad", {}, "ad", {{"AD0", "100"}, {"AD1", "101"}, {"AD2", "102"}, {"AD3", "103"}}, ""},
      {"TAVRO_duty", {{"Channel", "1"}}, "duty1", {{"Duty", "<1&2>"}}, ""},
      {"TAVRO_pos", {{"Channel", "9"}}, "pos9", {}, "command error"},
      {"TAVRO_pos", {{"Channel", "8"}}, "pos8", {}, "illegal device response"},
      {"TAVRO_pos", {{"Channel", "7"}}, "pos7", {}, "invalid device response"},
      // The element's escaping is undone before the board sees it.
      {"TAVRO_pos", {{"Channel", "@#60;"}}, "pos<", {{"Position", "7"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command + " " + c.Written);
    board->ClearCommands();
    Call r = Diruvaza(c.Command, c.Elements);
    EXPECT_EQ(Error(r), c.Error);
    EXPECT_EQ(r.Ok, c.Error.empty());
    for (const auto& [name, value] : c.Values) EXPECT_EQ(Node(r, name), value) << name;
    EXPECT_EQ(Sent(), (std::vector<std::string>{c.Written}));
  }
  EXPECT_TRUE(log.WaitFor("TAVRO_xxxx:*EXCEPTION* illegal device response, reply = other>1"));

  // A sample of six or seven fields; any other count answers no values.
  board->Counter = 12;
  Call r = Diruvaza("TAVRO_force_sample", {});
  EXPECT_EQ(Node(r, "IO"), "31");
  EXPECT_EQ(Node(r, "Counter"), "12");
  EXPECT_EQ(Node(r, "AD3"), "103");
  EXPECT_FALSE(Has(r, "Frequency"));
  board->Rule("force_sample", "force_sample>1,60,2,3,4,5,6" + TTavroBoardSim::End());
  r = Diruvaza("TAVRO_force_sample", {});
  EXPECT_EQ(Node(r, "Frequency"), "60");
  EXPECT_EQ(Node(r, "AD3"), "6");
  board->Rule("force_sample", "force_sample>1,2,3,4,5" + TTavroBoardSim::End());
  r = Diruvaza("TAVRO_force_sample", {});
  EXPECT_TRUE(r.Ok);
  EXPECT_FALSE(Has(r, "IO"));

  // A name of the family that is no query: an empty failure, not logged.
  board->ClearCommands();
  r = Diruvaza("TAVRO_foo", {});
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(Error(r).empty());
  EXPECT_EQ(Node(r, "ErrorCode"), "ERR01001");
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(log.Contains("TAVRO_xxxx:*EXCEPTION* , reply"));
}

TEST_F(DiruvazaModule, EventLinesRunTheEventScript) {
  Start();
  board->Event("$$$,1,0,255");
  EXPECT_TRUE(log.WaitFor("DIRUVAZA_EVENT_DATA COMPort=COM5 EVENT_DATA_1=$$$ EVENT_DATA_2=1 EVENT_DATA_3=0 "
                          "EVENT_DATA_4=255 EVENT_DATA_COUNT=4 EVENT_DATA_WHOLE=$$$,1,0,255"));
  // Markup and quoted fields reach the script as the board sent them.
  board->Event("$$$,<a&b>,\"x, y\"");
  EXPECT_TRUE(log.WaitFor("EVENT_DATA_2=<a&b> EVENT_DATA_3=x, y EVENT_DATA_COUNT=3 EVENT_DATA_WHOLE=$$$,<a&b>,\"x, y\""));

  // An event line while an exchange waits leaves it waiting for its answer.
  board->DelayMs = 200;
  auto waiting = std::async(std::launch::async, [&] { return Execute("pos1", {{"timeout", "2000"}}); });
  ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 1; }));
  board->Event("$$$,during");
  Call r = waiting.get();
  EXPECT_EQ(Answer(r), "pos1>0");
  EXPECT_TRUE(log.WaitFor("EVENT_DATA_2=during"));
  board->DelayMs = 0;

  // An answer and an event line in one write are both taken.
  board->Rule("pos2", "pos2>5" + TTavroBoardSim::End() + "$$$,with" + TTavroBoardSim::End());
  r = Execute("pos2");
  EXPECT_EQ(Answer(r), "pos2>5");
  EXPECT_TRUE(log.WaitFor("EVENT_DATA_2=with"));
  EXPECT_FALSE(log.Contains("ExecuteScript failed"));

  // A failed run is logged under the port object.
  fs::remove(fs::path(svc.Scripts()) / "DIRUVAZA_EVENT_DATA.lua");
  board->Event("$$$,gone");
  EXPECT_TRUE(log.WaitFor("DIRUVAZA_EVENT_DATA:*ERROR* ExecuteScript failed, msg = "));
}

TEST_F(DiruvazaModule, ABurstOfEventLinesRunsOnABoundedNumberOfThreads) {
  Start();
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  const auto before = queue->Done();
  std::string burst;
  for (int i = 0; i < 500; i++) burst += "$$$," + std::to_string(i) + TTavroBoardSim::End();
  board->Pty().Send(burst);
  ASSERT_TRUE(WaitUntil([&] { return queue->Done() - before >= 500; }, 60s)) << queue->Done() - before;
  EXPECT_LE(queue->PeakThreads(), 4);  // Script/SessionPool
  EXPECT_TRUE(log.WaitFor("EVENT_DATA_2=499 "));
  EXPECT_FALSE(log.Contains("ExecuteScript failed"));
}

TEST_F(DiruvazaModule, ExchangesFromManyThreadsTakeTurns) {
  Start();
  for (int i = 0; i < 8; i++) board->Set("pos", i, "v" + std::to_string(i));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        const int ch = (t + i) % 8;
        Call r = Execute("pos" + std::to_string(ch), {{"timeout", "2000"}});
        if (Answer(r) != "pos" + std::to_string(ch) + ">v" + std::to_string(ch)) wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Sent().size(), 100u);
}

TEST_F(DiruvazaModule, ALostBoardFailsTheWaitingExchangeAndServesAgainWhenBack) {
  Start();
  board->Silent = true;
  auto waiting = std::async(std::launch::async, [&] { return Execute("pos1", {{"timeout", "20000"}}); });
  ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  board->HangUp();
  Call r = waiting.get();
  EXPECT_EQ(Error(r), "COM5 was lost while waiting for the answer");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(log.WaitFor("COM5: port lost"));
  EXPECT_EQ(Error(Execute("pos1")), "COM5 is not open");

  board->Silent = false;
  board->Return();
  ASSERT_TRUE(log.WaitFor("COM5: port open again"));
  r = Execute("pos1");
  EXPECT_EQ(Answer(r), "pos1>0");
}

TEST_F(DiruvazaModule, ABoardThatCannotBeOpenedKeepsTheServiceOffline) {
  EXPECT_EQ(castra_test::ErrorOf([&] { Start("", false); }), "Initialaization failed.");
  EXPECT_FALSE(svc.Diruvaza.Online());
  EXPECT_TRUE(log.WaitFor("Startup:*ERROR* initialization failed. msg =could not open " + svc.PortLink()));
  // Offline: the dispatcher answers for the module.
  Call r = Execute("pos1");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(Node(r, "ErrorCode"), "SVC01001");
}

TEST_F(DiruvazaModule, TheUsbDeviceIsRestartedBeforeThePortOpens) {
  castra_test::TempDir sysfs;
  board = std::make_unique<TTavroBoardSim>(svc.PortLink());
  // The board's USB device, its tty named as the pseudo-terminal is.
  const std::string tty = fs::path(board->Pty().PortPath()).filename().string();
  const fs::path device = fs::path(sysfs.Path()) / "bus" / "usb" / "devices" / "1-1";
  fs::create_directories(device / "1-1:1.0" / "tty" / tty);
  std::ofstream(device / "idVendor") << "04d8\n";
  std::ofstream(device / "idProduct") << "fe92\n";
  std::ofstream(device / "bcdDevice") << "0001\n";
  std::ofstream(device / "authorized") << "x\n";
  Start("<AutoRestartCOMPort>True</AutoRestartCOMPort><SysfsRoot>" + sysfs.Path() +
            "</SysfsRoot><RestartWaitTime>200</RestartWaitTime>",
        false);
  EXPECT_TRUE(log.WaitFor("Startup: restarting the COM port, port = COM5"));
  std::string auth;
  std::getline(std::ifstream(device / "authorized"), auth);
  EXPECT_EQ(auth, "1");
  EXPECT_TRUE(svc.Diruvaza.Online());
  EXPECT_TRUE(Execute("pos1").Ok);
  EXPECT_FALSE(log.Contains("restarting the COM port failed"));
}

TEST_F(DiruvazaModule, AFailedRestartIsLoggedAndTheStartGoesOn) {
  board = std::make_unique<TTavroBoardSim>(svc.PortLink());
  Start("<AutoRestartCOMPort>True</AutoRestartCOMPort><SysfsRoot>" + svc.Home.Path() + "/nosys</SysfsRoot>", false);
  EXPECT_TRUE(log.WaitFor("Startup:*ERROR* restarting the COM port failed. msg =could not read " + svc.Home.Path() +
                          "/nosys/bus/usb/devices"));
  EXPECT_TRUE(svc.Diruvaza.Online());
  EXPECT_TRUE(Execute("pos1").Ok);
}

}  // namespace
