// The xbee_* and zb_* script functions on the running server: XBEE on COM1
// with the simulated XBee module, ZB on COM2 with the simulated ZigBee
// coordinator, each network holding NODE1 and a node named "a&b<2>"; the
// device masters filled by discovery, MASTERS and the script engine real.
// The tables are tests/support/lua/radio_xbee.lua and radio_zb.lua.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptTables.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/XbeeModuleSim.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNode1 = "0013A20040000001";

class RadioScript : public ::testing::Test {
 protected:
  void SetUp() override {
    for (bool zigbee : {false, true}) {
      auto& sim = zigbee ? zb : xbee;
      sim = std::make_unique<TXBeeModuleSim>(ports.Path(), zigbee ? "COM2" : "COM1", zigbee);
      ASSERT_EQ(sim->Cmd(std::string("node ") + kNode1 + " 1001 NODE1"), "ok");
      ASSERT_EQ(sim->Cmd("node 0013A20040000002 1002 hex:6126623C323E"), "ok");  // "a&b<2>"
    }
    // Samples: XBee DIO0 = 1 and ADC0 = 1023; ZB DIO0 = 0, DIO12 = 1 and ADC0 = 512.
    ASSERT_EQ(xbee->Cmd(std::string("set ") + kNode1 + " IS 010201000103FF"), "ok");
    ASSERT_EQ(zb->Cmd(std::string("set ") + kNode1 + " IS 0110010110000200"), "ok");
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    for (const auto& [cls, port] : {std::pair{"XBEE", "COM1"}, std::pair{"ZB", "COM2"}}) {
      o.Settings[std::string("Class/") + cls + "/AutoOnline"] = "True";
      o.Settings[std::string("Class/") + cls + "/COMPort"] = port;
      o.Settings[std::string("Class/") + cls + "/COMTimeOut"] = "1000";
    }
    server = std::make_unique<CastraServer>(o);
    const fs::path scripts = tables::WriteTableScripts(*server);
    WriteFileBytes(scripts / "code.lua", "assert(loadstring(g_params.code))()");
    server->Start();
    for (const char* m : {"XBEE", "ZB", "MASTERS", "SESSION", "SCRIPT"}) {
      ASSERT_TRUE(server->WaitModule(m, "ONLINE")) << m << "\n" << server->StderrText();
    }
    for (const char* cls : {"XBEE", "ZB"}) {
      ASSERT_EQ(ReplyResult(server->Call(cls, "UpdateDeviceMaster")), "Success") << cls;
    }
    xbee->Frames();
    zb->Frames();
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  // The frames the module received since the last look, as one text.
  static std::string Received(TXBeeModuleSim& Sim) {
    std::string all;
    for (const std::string& f : Sim.Frames()) all += f + " ";
    return all;
  }
  // The task id of the run of Code forked on the server.
  std::string Fork(const std::string& Code) {
    kovel::Lines r = tables::RunScript(*server, "code", {{"code", Code}}, {}, "ForkExecuteScript");
    EXPECT_EQ(ReplyResult(r), "Success");
    return ReplyNode(r, "TaskID");
  }
  bool Running(const std::string& Task) {
    return DocText(server->Call("SCRIPT", "JobRoster", {}, {"active_only=yes"}), "List/Records").find(Task) !=
           std::string::npos;
  }

  TempDir ports;
  std::unique_ptr<TXBeeModuleSim> xbee, zb;
  std::unique_ptr<CastraServer> server;
};

TEST_F(RadioScript, XBeeFunctionsDriveTheModuleAndItsNodes) {
  tables::CheckTable(*server, "radio_xbee");
  // D3 on (5) and M1 at 03FF went to NODE1 as remote AT commands.
  const std::string frames = Received(*xbee);
  EXPECT_NE(frames.find("0013A20040000001FFFE024433" "05"), std::string::npos) << frames;
  EXPECT_NE(frames.find("0013A20040000001FFFE024D31" "03FF"), std::string::npos) << frames;
}

TEST_F(RadioScript, ZigBeeFunctionsDriveTheCoordinatorAndItsNodes) {
  tables::CheckTable(*server, "radio_zb");
  // P2 (channel 12) on went to NODE1.
  const std::string frames = Received(*zb);
  EXPECT_NE(frames.find("0013A20040000001" "1001" "02" "5032" "05"), std::string::npos) << frames;
}

// A safe retry that never gets its answer: a count above 20 is sent as 20
// with one log line, and a kill of the run ends the retries after the
// attempt under way instead of waiting out twenty more.
TEST_F(RadioScript, AKilledRunEndsItsSafeRetries) {
  ASSERT_EQ(xbee->Cmd(std::string("reply ") + kNode1 + " -"), "ok");
  const std::string task = Fork("log_msg('retry gave ' .. tostring(xbee_tdcp_safe_retry('NODE1', 'get', 1000)))");
  ASSERT_FALSE(task.empty());
  ASSERT_TRUE(server->Log().WaitFor("SafeTDCPCommand:*WARNING* RequestTDCPCommand retry#1", 15s));
  EXPECT_TRUE(server->Log().Contains("xbee_tdcp_safe_retry:*WARNING* retry count 1000 is more than 20, 20 is sent"));
  EXPECT_EQ(ReplyResult(server->Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
  // The attempt under way waits out its five seconds, then nothing more.
  for (int i = 0; i < 100 && Running(task); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Running(task));
  std::this_thread::sleep_for(6s);
  EXPECT_FALSE(server->Log().Contains("RequestTDCPCommand retry#2"));
  EXPECT_FALSE(server->Log().Contains("retry gave"));
}

}  // namespace
