// SERIAL on the running server, its port a link into a port folder made by
// socat, a simulated device (pyserial) at the other end, and requests sent
// by the request tool castra-call as a person would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/RequestTool.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/ChildProcess.h"
#include "tools/SocatPair.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

size_t Count(const std::string& Text, const std::string& Needle) {
  size_t n = 0;
  for (size_t at = Text.find(Needle); at != std::string::npos; at = Text.find(Needle, at + 1)) n++;
  return n;
}

class SerialServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/socat")) << "socat is missing: run scripts/install-deps.sh";
    StartLine();
    sim = std::make_unique<TChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", CASTRA_TOOLS_DIR "/serial-device-sim.py", "--device", SimEnd()});
    ASSERT_EQ(sim->WaitLine("ready"), "ready");
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/Serial/AutoOnline"] = "True";
    o.Settings["Class/Serial/ReopenInterval"] = "300";
    o.Settings["Class/Serial/DeviceList/Item/COMPort"] = "COM1";
    o.Settings["Class/Serial/DeviceList/Item/Type"] = "STRING";
    o.Settings["Class/Serial/DeviceList/Item/BaudRate"] = "14400";
    o.Settings["Class/Serial/DeviceList/Item/BufferedMode"] = "False";
    o.Settings["Class/Serial/DeviceList/Item/Title"] = "Scale <1>";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule("SERIAL", "ONLINE")) << server->StderrText();
    // The port's event script tells what it was given.
    WriteEventScript(*server, "SERIAL_STRING",
                     "log_msg('SERIAL_STRING ' .. g_params['COMPort'] .. ' [' .. g_params['Title'] .. '] ' ..\n"
                     "        g_params['STRING'], 'ScriptProbe')\n");
  }
  void TearDown() override {
    if (sim) sim->WriteLine("quit");
    sim.reset();
    if (server) server->Stop();
    line.reset();
  }

  std::string SimEnd() const { return sims.Path() + "/COM1"; }

  // The linked pair: the server's end in the port folder, the device's
  // end beside the simulator.
  void StartLine() {
    line = std::make_unique<TSocatPair>(ports.Path() + "/COM1", SimEnd());
  }

  std::string Sim(const std::string& Command) { return AskSerialSim(*sim, Command); }

  // Waits until the server has read every byte the device sent so far: a
  // numbered marker line is sent until its event comes (an event may be
  // dropped when a burst fills the queue, so one marker is not enough).
  bool AllTakenIn() {
    for (int i = 0; i < 20; i++) {
      std::string hex;
      for (unsigned char c : "mark-" + std::to_string(i) + "-") {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      if (Sim("send " + hex + "0D0A") != "ok") return false;
      if (server->WaitStderr("SERIAL_STRING COM1 [Scale <1>] mark-" + std::to_string(i) + "-", 15s)) return true;
    }
    return false;
  }

  TempDir ports, sims;
  std::unique_ptr<TSocatPair> line;
  std::unique_ptr<TChildProcess> sim;
  std::unique_ptr<CastraServer> server;
};

TEST_F(SerialServer, ARequestToolAsksTheDeviceAndSendsToIt) {
  ASSERT_EQ(Sim("answer 50494E470D 504F4E47203C6F6B3E0D0A"), "ok");  // "PING\r" -> "PONG <ok>\r\n"
  std::string out;
  EXPECT_EQ(
      CallTool(*server, {"SERIAL", "QueryString", "COMPort=scale <1>", "SerialData=PING", "--attr", "trailing_cr=yes"},
               out),
      0)
      << out;
  EXPECT_NE(out.find("<ReplyStringData>PONG @#60;ok@#62;</ReplyStringData>"), std::string::npos) << out;

  ASSERT_EQ(Sim("received").substr(0, 9), "received ");
  out.clear();
  EXPECT_EQ(
      CallTool(*server, {"SERIAL", "TransmitData", "COMPort=COM1", "SerialData=41420D", "SerialData@encode=hex"}, out),
      0)
      << out;
  std::string got;
  for (int i = 0; i < 100 && got != "received 41420D"; i++) {
    got = Sim("received");
    if (got != "received 41420D") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(got, "received 41420D");

  out.clear();
  EXPECT_EQ(CallTool(*server, {"SERIAL", "TransmitData", "COMPort=COM1", "SerialData=41"}, out), 1);
  EXPECT_NE(out.find("<ErrorText>invalid encode</ErrorText>"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(CallTool(*server, {"SERIAL"}, out), 2);
}

TEST_F(SerialServer, ABurstAndGarbageRunAnEventForEveryLine) {
  // A line with markup reaches the script as it was sent.
  ASSERT_EQ(Sim("send 3C6126623E0D0A"), "ok");  // "<a&b>" CR LF
  EXPECT_TRUE(server->WaitStderr("SERIAL_STRING COM1 [Scale <1>] <a&b>")) << server->StderrText();
  // Every line of a burst runs the script (or its drop is logged).
  ASSERT_EQ(Sim("burst 2000 line"), "ok");
  const std::string ran = "SERIAL_STRING COM1 [Scale <1>] line";
  bool all = false;
  for (int i = 0; i < 3600 && !all; i++) {  // up to 3 minutes on a loaded machine
    std::string text = server->StderrText();
    all = Count(text, ran) + Count(text, "dropped so far") >= 2000;
    if (!all) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(all) << Count(server->StderrText(), ran);
  EXPECT_TRUE(server->StderrText().find("ExecuteScript failed") == std::string::npos);
  // Random bytes, partial lines and bytes that are no text leave the port
  // serving.
  ASSERT_EQ(Sim("garbage 20000 7"), "ok");
  ASSERT_EQ(Sim("send 0D0A"), "ok");
  // A query takes the next line that comes: the garbage must all be in
  // before the question goes out.
  ASSERT_TRUE(AllTakenIn()) << server->StderrText();
  ASSERT_EQ(Sim("echo on"), "ok");
  std::string out;
  EXPECT_EQ(CallTool(*server,
                     {"SERIAL", "QueryString", "COMPort=COM1", "SerialData=still", "--attr", "trailing_lf=yes"}, out),
            0)
      << out;
  EXPECT_NE(out.find("<ReplyStringData>re:still</ReplyStringData>"), std::string::npos) << out;
}

TEST_F(SerialServer, AHangUpAndReturnRecoverWithoutARestart) {
  line->Stop();  // the adapter is pulled: both ends of the line go
  ASSERT_TRUE(server->WaitStderr("COM1: port lost")) << server->StderrText();
  std::string out;
  EXPECT_EQ(
      CallTool(*server, {"SERIAL", "TransmitData", "COMPort=COM1", "SerialData=41", "SerialData@encode=hex"}, out), 1);
  EXPECT_NE(out.find("<ErrorText>COM1 is not open</ErrorText>"), std::string::npos) << out;

  StartLine();  // plugged in again: a new pair under the same link
  ASSERT_EQ(Sim("reopen"), "ok");
  ASSERT_TRUE(server->WaitStderr("COM1: port open again")) << server->StderrText();
  ASSERT_EQ(Sim("echo on"), "ok");
  out.clear();
  EXPECT_EQ(
      CallTool(*server, {"SERIAL", "QueryString", "COMPort=COM1", "SerialData=back", "--attr", "trailing_cr=yes"}, out),
      0)
      << out;
  EXPECT_NE(out.find("<ReplyStringData>re:back</ReplyStringData>"), std::string::npos) << out;
  EXPECT_EQ(Count(server->StderrText(), "COM1: port lost"), 1u);
}

}  // namespace
