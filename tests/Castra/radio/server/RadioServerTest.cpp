// XBEE and ZB on the running server: the port a link into a port folder
// made by socat, the simulated XBee module (or XBee ZB coordinator) at the
// other end, requests sent by the request tool castra-call as a person
// would, and the event scripts run by the real script engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/ChildProcess.h"
#include "tools/XbeeModuleSim.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

// The server with the radio service Class online on COM1, the simulator
// (ZigBee: in ZigBee mode) holding two nodes, and one script per name in
// Scripts that logs its run: the name, the SourceAddress, the
// NodeIdentifier in brackets and the first of RFData, TDCP_2 or
// SAMPLE_1_ADC_7 the run has.
class RadioServer : public ::testing::Test {
 protected:
  void StartWith(const std::string& Class, bool ZigBee, const std::vector<std::string>& Scripts) {
    sim = std::make_unique<TXBeeModuleSim>(ports.Path(), "COM1", ZigBee);
    ASSERT_EQ(sim->Cmd(std::string("node 0013A20040000001 1001 SENSOR-1") + (ZigBee ? "" : " 30")), "ok");
    ASSERT_EQ(sim->Cmd("node 0013A20040000002 1002 hex:6126623C323E"), "ok");  // "a&b<2>"
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/" + Class + "/AutoOnline"] = "True";
    o.Settings["Class/" + Class + "/COMPort"] = "COM1";
    o.Settings["Class/" + Class + "/COMTimeOut"] = "1000";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule(Class, "ONLINE")) << server->StderrText();
    ASSERT_TRUE(server->WaitModule("MASTERS", "ONLINE"));
    ASSERT_TRUE(server->WaitModule("SESSION", "ONLINE"));
    fs::create_directories(server->ConfigFolder() + "/Scripts");
    for (const std::string& script : Scripts) {
      WriteFileBytes(server->ConfigFolder() + "/Scripts/" + script + ".lua",
                     "log_msg('" + script +
                         " ' .. g_params['SourceAddress'] .. ' [' .. g_params['NodeIdentifier'] .. '] ' ..\n"
                         "        (g_params['RFData'] or g_params['TDCP_2'] or g_params['SAMPLE_1_ADC_7'] or ''),"
                         " 'ScriptProbe')\n");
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

TEST_F(RadioServer, ARequestToolDiscoversTheXBeeNetworkAndTalksToIt) {
  StartWith("XBEE", false, {"XBEE_PACKET_DATA", "XBEE_TDCP_DATA"});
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

TEST_F(RadioServer, ARequestToolDiscoversTheZigBeeNetworkAndItsEventsRunScripts) {
  StartWith("ZB", true, {"ZB_PACKET_DATA", "ZB_TDCP_DATA", "ZB_IO_DATA"});
  std::string out;
  ASSERT_EQ(CallTool({"ZB", "UpdateDeviceMaster"}, out), 0) << out;
  // The discovery taught the nodes' addresses; the network then moves one.
  ASSERT_EQ(sim->Cmd("readdress 0013A20040000002 2002"), "ok");
  ASSERT_EQ(sim->Cmd("packet 0013A20040000002 414243"), "ok");
  EXPECT_TRUE(server->WaitStderr("ZB_PACKET_DATA 0013A20040000002 [a&b<2>] 414243")) << server->StderrText();
  out.clear();
  ASSERT_EQ(CallTool({"ZB", "GetDeviceMaster"}, out), 0) << out;
  EXPECT_NE(out.find("<NetworkAddress16>2002</NetworkAddress16>"), std::string::npos) << out;
  EXPECT_NE(out.find("<NodeIdentifier>a@#38;b@#60;2@#62;</NodeIdentifier>"), std::string::npos) << out;
  EXPECT_NE(out.find("<IsLocal>Yes</IsLocal>"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(CallTool({"ZB", "RequestTDCPCommand", "NodeIdentifierOrRemoteAddress=a@#38;b@#60;2@#62;", "TDCPCommand=get"},
                     out),
            0)
      << out;
  EXPECT_NE(out.find("<I>OK</I>"), std::string::npos) << out;
  EXPECT_TRUE(server->WaitStderr("ZB_TDCP_DATA 0013A20040000002 [a&b<2>] OK")) << server->StderrText();
  // A sample with the supply voltage.
  ASSERT_EQ(sim->Cmd("sample 0013A20040000001 01000080" "0BB8"), "ok");
  EXPECT_TRUE(server->WaitStderr("ZB_IO_DATA 0013A20040000001 [SENSOR-1] 3000")) << server->StderrText();
  out.clear();
  ASSERT_EQ(CallTool({"ZB", "GetAddrConvTable"}, out), 0) << out;
  EXPECT_NE(out.find("<Address64>0013A20040000002</Address64>"), std::string::npos) << out;
}

// A read that does not begin with a start delimiter fails the command that
// waits with XBEE_RECV_FRAME_READ_ERROR and is logged; a bad checksum
// likewise with its own line. Each failed command has its line, however
// close together they come and whichever came before.
TEST_F(RadioServer, BytesOutsideAFrameFailTheWaitingCommandAndAreLogged) {
  StartWith("XBEE", false, {});
  const std::string corrupted = "ComPortRxChar:*ERROR* frame data corrupted, initializing frame buffers..";
  const std::string checksum = "ComPortRxChar:*ERROR* frame checksum error, initializing frame buffers..";
  const struct {
    const char* Mode;  // the simulator's answers
    std::string Result;
    std::string Line;
  } cases[] = {
      {"garbage", "XBEE_RECV_FRAME_READ_ERROR", corrupted},
      {"badsum", "XBEE_RECV_FRAME_CHECKSUM_ERROR", checksum},
      {"garbage", "XBEE_RECV_FRAME_READ_ERROR", corrupted},
      {"garbage", "XBEE_RECV_FRAME_READ_ERROR", corrupted},
      {"normal", "", ""},
  };
  std::map<std::string, std::size_t> lines;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(std::to_string(k) + " " + c.Mode);
    ASSERT_EQ(sim->Cmd(std::string("mode ") + c.Mode), "ok");
    kovel::Lines r = server->Call("XBEE", "RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}});
    if (c.Result.empty()) {
      EXPECT_EQ(ReplyResult(r), "Success");
      continue;
    }
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false), "ATCommand() failed. result = " + c.Result);
    EXPECT_TRUE(server->Log().WaitForLine("XBeeComLib", c.Line, ++lines[c.Line]));
  }
  EXPECT_EQ(server->Log().Count("XBeeComLib", corrupted), 3u);
  EXPECT_EQ(server->Log().Count("XBeeComLib", checksum), 1u);
}

}  // namespace
