// The device script functions on the running server: a script started by
// the request tool drives a simulated serial device (pyserial, its port a
// socat link COM7 in the port folder), the recording fax program and the
// simulated TAVRO board (COM5), and tells what it got through log_msg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RequestTool.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/ChildProcess.h"
#include "tools/SocatPair.h"
#include "tools/TavroBoardSim.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

// Builds the chain from the outside in for each test: the serial line and its simulator, the
// board, then the server configured with both ports. A test sets the peers' answers, runs one Lua
// script through RunProbe, and checks both ends: what the script logged and what the peers
// recorded.
class DeviceScriptServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/socat")) << "socat is missing: run scripts/install-deps.sh";
    // Both ends are called COM7 and so need separate folders: the server looks for its end under
    // ports, the simulator opens the one under sims.
    line = std::make_unique<TSocatPair>(ports.Path() + "/COM7", sims.Path() + "/COM7");
    sim = std::make_unique<TChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", CASTRA_TOOLS_DIR "/serial-device-sim.py", "--device", sims.Path() + "/COM7"});
    ASSERT_EQ(sim->WaitLine("ready"), "ready");
    board = std::make_unique<TTavroBoardSim>(ports.Path() + "/COM5");
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/Serial/AutoOnline"] = "True";
    o.Settings["Class/Serial/DeviceList/Item/COMPort"] = "COM7";
    o.Settings["Class/Serial/DeviceList/Item/Type"] = "STRING";
    o.Settings["Class/Serial/DeviceList/Item/BaudRate"] = "9600";
    o.Settings["Class/Serial/DeviceList/Item/BufferedMode"] = "False";
    o.Settings["Class/Serial/DeviceList/Item/Title"] = "Scale";
    o.Settings["Class/Serial/FaxCommand"] = "/usr/bin/python3 " CASTRA_TOOLS_DIR "/fax-recorder.py --record " +
                                           records.Path() + "/fax --body {BodyFile} {RecipientFax}";
    o.Settings["Class/DIRUVAZA/AutoOnline"] = "True";
    o.Settings["Class/DIRUVAZA/COMPort"] = "COM5";
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule("SERIAL", "ONLINE")) << server->StderrText();
    ASSERT_TRUE(server->WaitModule("DIRUVAZA", "ONLINE")) << server->StderrText();
    fs::create_directories(server->ConfigFolder() + "/Temp");
  }
  // Runs even when a failed assertion stopped SetUp halfway, hence the null checks. The server
  // stops before the line goes, so its port does not vanish under it.
  void TearDown() override {
    if (sim) sim->WriteLine("quit");
    sim.reset();
    if (server) server->Stop();
    line.reset();
  }

  std::string Sim(const std::string& Command) { return AskSerialSim(*sim, Command); }
  // Runs Lua as the script "probe" through SCRIPT ExecuteScript.
  void RunProbe(const std::string& Lua) {
    WriteEventScript(*server, "probe", Lua);
    std::string out;
    EXPECT_EQ(CallTool(*server, {"SCRIPT", "ExecuteScript", "Name=probe"}, out), 0) << out;
  }

  // Members are destroyed in reverse order, so the folders, declared first, outlast the processes
  // and links that use them.
  TempDir ports, sims, records;
  std::unique_ptr<TSocatPair> line;
  std::unique_ptr<TChildProcess> sim;
  std::unique_ptr<TTavroBoardSim> board;
  std::unique_ptr<CastraServer> server;
};

}  // namespace

TEST_F(DeviceScriptServer, AScriptTalksToTheSerialDeviceAndSendsAFax) {
  ASSERT_EQ(Sim("answer 573F0D 31322E35206B670D0A"), "ok");  // "W?\r" -> "12.5 kg\r\n"
  // 'Scale' is the configured Title and COM7 its port; COM9 is not configured, so the last call
  // has to return false, and the script must still go on to log that.
  RunProbe("local ok, w = serial_command('Scale', 'W?')\n"
           "log_msg('weight ' .. tostring(ok) .. ' ' .. tostring(w), 'Probe')\n"
           "log_msg('print ' .. tostring(serial_print('COM7', 'A&B', 3)), 'Probe')\n"
           "log_msg('fax ' .. tostring(fax_submit('0311', {'hello'})), 'Probe')\n"
           "log_msg('missing ' .. tostring(serial_print('COM9', 'x')), 'Probe')\n");
  EXPECT_TRUE(server->WaitStderr("weight true 12.5 kg")) << server->StderrText();
  EXPECT_TRUE(server->WaitStderr("print true"));
  EXPECT_TRUE(server->WaitStderr("fax true"));
  EXPECT_TRUE(server->WaitStderr("missing false"));
  EXPECT_TRUE(server->WaitStderr("serial_print:*EXCEPTION* TransmitData failed, COMPort not found"));
  // The device got the question and then the printed line.
  std::string all;
  // The bytes may come in pieces, so the answers are joined, for example 573F0D and then
  // 4126420D0A; this relies on the simulator reporting each byte once. A hundred rounds with 20 ms
  // pauses allow the device about two seconds.
  for (int i = 0; i < 100 && all != "573F0D4126420D0A"; i++) {
    const std::string r = Sim("received");
    if (r.size() > 9 && r.rfind("received ", 0) == 0) all += r.substr(9);
    if (all != "573F0D4126420D0A") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(all, "573F0D4126420D0A");  // "W?" CR, then "A&B" CR LF
  std::ifstream fax(records.Path() + "/fax");
  std::vector<std::string> recorded;
  for (std::string l; std::getline(fax, l);) recorded.push_back(l);
  // Fatal, because the indexing below would be undefined on a shorter record.
  ASSERT_GE(recorded.size(), 3u);
  EXPECT_EQ(recorded[1], "68656C6C6F0D0A");  // "hello" CR LF
  EXPECT_EQ(recorded.back(), "0311");
}

TEST_F(DeviceScriptServer, AScriptReadsAndDrivesTheBoard) {
  // 5 is binary 101, so bits 1 and 3 read true and bit 2 false, logged as truefalsetrue; the raw
  // di command shows the same value as 0x5.
  board->Inputs = 5;
  // Only the value 5 gets a rule, written as two hex digits; tavro_do(6) has none and is expected
  // to return false.
  board->Rule("do 0x05", "do 0x05>OK" + TTavroBoardSim::End());
  RunProbe("local ok, bits = tavro_di()\n"
           "log_msg('di ' .. tostring(ok) .. ' ' .. tostring(bits[1]) .. tostring(bits[2]) .. tostring(bits[3]), "
           "'Probe')\n"
           "log_msg('do ' .. tostring(tavro_do(5)) .. ' ' .. tostring(tavro_do(6)), 'Probe')\n"
           "local f, text = tavro_command('di')\n"
           "log_msg('command ' .. tostring(f) .. ' ' .. tostring(text), 'Probe')\n"
           "log_msg('two lines ' .. tostring(tavro_command('di@#13;@#10;do 0xFF')), 'Probe')\n");
  EXPECT_TRUE(server->WaitStderr("di true truefalsetrue")) << server->StderrText();
  EXPECT_TRUE(server->WaitStderr("do true false"));
  EXPECT_TRUE(server->WaitStderr("command true 0x5"));
  EXPECT_TRUE(server->WaitStderr("two lines false"));
  // The refused two-line text must not reach the board in part, as its second half is a command of
  // its own. The wait above ensures that the call is over before the list is read.
  for (const std::string& c : board->Commands()) EXPECT_NE(c, "do 0xFF");
}
