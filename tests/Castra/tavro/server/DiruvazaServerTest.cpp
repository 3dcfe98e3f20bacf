// DIRUVAZA on the running server: the board simulated on a pseudo-terminal
// linked into the port folder, requests sent by the request tool
// castra-call, the event script run by the script engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/RequestTool.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/TavroBoardSim.h"

using namespace castra_test;

namespace {

class DiruvazaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_unique<TTavroBoardSim>(ports.Path() + "/COM5");
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/DIRUVAZA/AutoOnline"] = "True";
    o.Settings["Class/DIRUVAZA/COMPort"] = "COM5";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule("DIRUVAZA", "ONLINE")) << server->StderrText();
    WriteEventScript(*server, "DIRUVAZA_EVENT_DATA",
                     "log_msg('board event on ' .. g_params['COMPort'] .. ': ' .. g_params['EVENT_DATA_COUNT'] ..\n"
                     "        ' fields, last ' .. g_params['EVENT_DATA_' .. g_params['EVENT_DATA_COUNT']], 'Probe')\n");
  }
  void TearDown() override {
    if (server) server->Stop();
  }

  TempDir ports;
  std::unique_ptr<TTavroBoardSim> board;
  std::unique_ptr<CastraServer> server;
};

TEST_F(DiruvazaServer, ARequestToolDrivesTheBoardAndItsEventsRunTheScript) {
  board->Servo = 0b100;
  board->Set("duty", 1, "<50%>");
  std::string out;
  EXPECT_EQ(CallTool(*server, {"DIRUVAZA", "TAVRO_servo", "Channel=2"}, out), 0) << out;
  EXPECT_NE(out.find("<OutputFlag>True</OutputFlag>"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(CallTool(*server, {"DIRUVAZA", "TAVRO_duty", "Channel=1"}, out), 0) << out;
  EXPECT_NE(out.find("<Duty>&lt;50%&gt;</Duty>"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(CallTool(*server, {"DIRUVAZA", "ExecuteTAVROCommand", "RequestString=pos3", "--attr", "timeout=500"}, out),
            0)
      << out;
  EXPECT_NE(out.find("<ReplyString>pos3@#62;0</ReplyString>"), std::string::npos) << out;
  // One command each; one sent again is a retry the server logged (an
  // answer that missed the module's 100 ms on a loaded machine).
  std::size_t repeats = 0;
  EXPECT_EQ(board->CommandsOnce(repeats), (std::vector<std::string>{"servo2", "duty1", "pos3"}));
  EXPECT_EQ(TTavroBoardSim::LoggedRetries([&] { return server->Log().Messages("DIRUVAZA"); }, repeats), repeats);

  board->Silent = true;
  board->ClearCommands();
  out.clear();
  EXPECT_EQ(CallTool(*server, {"DIRUVAZA", "SafeTAVROCommand", "RequestString=pos3", "--attr", "max_retry=1"}, out), 1);
  EXPECT_NE(out.find("<ErrorText>max retry count was exceeded</ErrorText>"), std::string::npos) << out;
  EXPECT_EQ(board->Commands(), (std::vector<std::string>{"pos3", "pos3"}));

  board->Event("$$$,1,0,255");
  EXPECT_TRUE(server->WaitStderr("board event on COM5: 4 fields, last 255")) << server->StderrText();
}

}  // namespace
