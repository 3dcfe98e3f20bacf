// XBEE on the running server: its port a link into a port folder made by
// socat, the simulated XBee module at the other end, requests sent by the
// request tool castra-call as a person would, and the event scripts run by
// the real script engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/ChildProcess.h"
#include "tools/XbeeModuleSim.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

class XbeeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<TXBeeModuleSim>(ports.Path());
    ASSERT_EQ(sim->Cmd("node 0013A20040000001 1001 SENSOR-1 30"), "ok");
    ASSERT_EQ(sim->Cmd("node 0013A20040000002 1002 hex:6126623C323E"), "ok");  // "a&b<2>"
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/XBEE/AutoOnline"] = "True";
    o.Settings["Class/XBEE/COMPort"] = "COM1";
    o.Settings["Class/XBEE/COMTimeOut"] = "1000";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule("XBEE", "ONLINE")) << server->StderrText();
    ASSERT_TRUE(server->WaitModule("MASTERS", "ONLINE"));
    ASSERT_TRUE(server->WaitModule("SESSION", "ONLINE"));
    fs::create_directories(server->ConfigFolder() + "/Scripts");
    for (const char* script : {"XBEE_PACKET_DATA", "XBEE_TDCP_DATA"}) {
      WriteFileBytes(server->ConfigFolder() + "/Scripts/" + script + ".lua",
                     std::string("log_msg('") + script +
                         " ' .. g_params['SourceAddress'] .. ' [' .. g_params['NodeIdentifier'] .. '] ' ..\n"
                         "        (g_params['RFData'] or g_params['TDCP_2'] or ''), 'ScriptProbe')\n");
    }
  }
  void TearDown() override {
    if (server) server->Stop();
    sim.reset();
  }
  int CallTool(const std::vector<std::string>& Args, std::string& Output) {
    std::vector<std::string> argv{CASTRA_CALL, "--port", std::to_string(server->Port())};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChildProcess tool(argv);
    return tool.Finish(Output);
  }

  TempDir ports;
  std::unique_ptr<TXBeeModuleSim> sim;
  std::unique_ptr<CastraServer> server;
};

TEST_F(XbeeServer, ARequestToolDiscoversTheNetworkAndTalksToIt) {
  std::string out;
  ASSERT_EQ(CallTool({"XBEE", "UpdateDeviceMaster"}, out), 0) << out;
  out.clear();
  ASSERT_EQ(CallTool({"XBEE", "ND"}, out), 0) << out;
  // A node identifier from the radio stays text inside the reply.
  EXPECT_NE(out.find("<NodeIdentifier encode=\"ascii\">a@#38;b@#60;2@#62;</NodeIdentifier>"), std::string::npos)
      << out;
  out.clear();
  ASSERT_EQ(CallTool({"XBEE", "FindDevice", "NodeIdentifierOrRemoteAddress=a@#38;b@#60;2@#62;"}, out), 0) << out;
  EXPECT_NE(out.find("<Address16>1002</Address16>"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(CallTool({"XBEE", "RequestTDCPCommand", "NodeIdentifierOrRemoteAddress=SENSOR-1", "TDCPCommand=get"}, out),
            0)
      << out;
  EXPECT_NE(out.find("<I>OK</I>"), std::string::npos) << out;
  EXPECT_NE(out.find("<DestinationAddress64>0013A20040000001</DestinationAddress64>"), std::string::npos) << out;
  EXPECT_TRUE(server->WaitStderr("XBEE_TDCP_DATA 0013A20040000001 [SENSOR-1] OK")) << server->StderrText();
  // A packet runs its event script with the sender's node identifier.
  ASSERT_EQ(sim->Cmd("packet 1002 414243"), "ok");
  EXPECT_TRUE(server->WaitStderr("XBEE_PACKET_DATA 1002 [a&b<2>] 414243")) << server->StderrText();
  out.clear();
  EXPECT_EQ(CallTool({"XBEE", "D3", "Config=2"}, out), 0) << out;
  out.clear();
  EXPECT_EQ(CallTool({"XBEE", "D3"}, out), 0) << out;
  EXPECT_NE(out.find("<Config>2</Config>"), std::string::npos) << out;
}

}  // namespace
