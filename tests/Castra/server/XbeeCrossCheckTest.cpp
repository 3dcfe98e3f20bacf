// The XBee frames checked by an outside witness, the public xbee-api
// package (tests/tools/xbee-api), so that the server and the test
// simulator cannot share one misreading of the frame layouts:
// - every frame type the server writes is parsed by the package, field by
//   field against the request, and rebuilt by it byte for byte;
// - every frame type the server reads is sent by the simulator (answering
//   requests the package built) and parsed by the package.
// Each end is a pseudo-terminal pair made by socat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "tools/ChildProcess.h"
#include "tools/SocatPair.h"
#include "tools/XbeeModuleSim.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

std::string ModulesDir() {
  const char* build = std::getenv("CASTRA_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/xbee-api";
}

// The package on the end of a pair whose other end is linked as Link (or,
// with OwnPair false, on the device Link itself).
class TXBeeApiProbe {
 public:
  explicit TXBeeApiProbe(const std::string& Link, bool OwnPair = true)
      : FEnd(OwnPair ? FDir.Path() + "/probe" : Link) {
    const std::string install = "sh " CASTRA_TOOLS_DIR "/xbee-api/install.sh " + ModulesDir();
    if (std::system(install.c_str()) != 0) throw std::runtime_error("could not install xbee-api with npm");
    if (OwnPair) FLine = std::make_unique<TSocatPair>(Link, FEnd);
    FNode = std::make_unique<TChildProcess>(std::vector<std::string>{
        "/usr/bin/node", CASTRA_TOOLS_DIR "/xbee-api/probe.js", ModulesDir() + "/node_modules", FEnd});
    if (FNode->WaitLine("ready") != "ready") throw std::runtime_error("the xbee-api probe did not start");
  }
  ~TXBeeApiProbe() {
    try {
      FNode->WriteLine("quit");
    } catch (...) {
    }
    FNode.reset();
    FLine.reset();
  }
  // The next line that begins with Prefix ("" on time-out).
  std::string Next(const std::string& Prefix, std::chrono::milliseconds T = 5s) { return FNode->WaitLine(Prefix, T); }
  std::string Cmd(const std::string& Line, const std::string& Answer) {
    FNode->WriteLine(Line);
    return Next(Answer);
  }

 private:
  TempDir FDir;
  std::string FEnd;
  std::unique_ptr<TSocatPair> FLine;
  std::unique_ptr<TChildProcess> FNode;
};

// "rebuilt" of a probe line.
std::string Rebuilt(const std::string& Line) {
  const std::string key = "\"rebuilt\":\"";
  auto at = Line.find(key);
  if (at == std::string::npos) return "";
  return Line.substr(at + key.size(), Line.find('"', at + key.size()) - at - key.size());
}

kovel::Lines Request(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& Elements,
                     const std::string& AsciiElement = "") {
  kovel::Lines req;
  kovel::BuildCmdSkel2("XBEE", Command, req, {});
  for (const auto& [k, v] : Elements) {
    if (k == AsciiElement) {
      kovel::AddRequestNode2(k, v, req, {"encode=ascii"});
    } else {
      kovel::AddRequestNode(k, v, req);
    }
  }
  return req;
}

TEST(XbeeCrossCheck, TheFramesTheServerWritesReadAsThePackageReadsThem) {
  TempDir ports;
  TXBeeApiProbe probe(ports.Path() + "/COM1");
  CastraServer::Options o;
  o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
  o.Settings["Class/XBEE/AutoOnline"] = "True";
  o.Settings["Class/XBEE/COMPort"] = "COM1";
  o.Settings["Class/XBEE/COMTimeOut"] = "200";
  o.Settings["Class/XBEE/ATCommandMaxRetry"] = "0";
  CastraServer server(o);
  server.Start();
  ASSERT_TRUE(server.WaitModule("XBEE", "ONLINE")) << server.StderrText();
  struct Case {
    kovel::Lines Request;
    std::string Parsed;  // the package's fields of the frame written
  } cases[] = {
      {Request("TransmitDataAddr16",
               {{"FrameID", "01"}, {"DestinationAddress16", "1001"}, {"CommandOption", "00"}, {"RFData", "OK"}}, "RFData"),
       R"({"frame":{"type":1,"id":1,"destination16":"1001","options":0,"data":"4F4B"})"},
      {Request("TransmitDataAddr64", {{"FrameID", "02"},
                                      {"DestinationAddress64", "0013A20040000001"},
                                      {"CommandOption", "04"},
                                      {"RFData", "0102"}}),
       R"({"frame":{"type":0,"id":2,"destination64":"0013A20040000001","options":4,"data":"0102"})"},
      {Request("RequestATCommand", {{"FrameID", "03"}, {"ATCommand", "NI"}, {"ParameterValue", "ABC"}}, "ParameterValue"),
       R"({"frame":{"type":8,"id":3,"command":"NI","commandParameter":"414243"})"},
      {Request("RequestRemoteATCommand", {{"FrameID", "04"},
                                          {"DestinationAddress64", "0013A20040000001"},
                                          {"DestinationAddress16", "FFFE"},
                                          {"CommandOption", "02"},
                                          {"ATCommand", "D3"},
                                          {"ParameterValue", "05"}}),
       R"({"frame":{"type":23,"id":4,"destination64":"0013A20040000001","destination16":"FFFE","remoteCommandOptions":2,"command":"D3","commandParameter":"05"})"},
  };
  std::string rebuilt;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Parsed);
    server.Call(k.Request);  // nobody answers: the command times out
    std::string line = probe.Next("{");
    EXPECT_EQ(line.substr(0, k.Parsed.size()), k.Parsed) << line;
    rebuilt += Rebuilt(line);
  }
  // The package builds the same bytes from what it read.
  EXPECT_EQ(probe.Cmd("raw", "raw"), "raw " + rebuilt);
}

TEST(XbeeCrossCheck, TheFramesTheSimulatorSendsReadAsThePackageReadsThem) {
  TempDir folder;
  // The package on the end the server would have: the simulator answers
  // what the package writes.
  TXBeeModuleSim sim(folder.Path(), "SIM");
  TXBeeApiProbe probe(folder.Path() + "/SIM", false);
  ASSERT_EQ(sim.Cmd("node 0013A20040000001 1001 SENSOR-1 30"), "ok");
  ASSERT_EQ(sim.Cmd("set 1001 D3 05"), "ok");
  struct Build {
    const char* Frame;
    std::vector<std::string> Parsed;  // the frames that come back, in order
  } builds[] = {
      {R"({"type":"AT_COMMAND","id":1,"command":"SL","commandParameter":[]})",
       {R"({"frame":{"type":136,"id":1,"command":"SL","commandStatus":0,"commandData":"40A0B0C0"}})"}},
      // The package reads node answers in the ZigBee layout: the RSSI byte
      // (0x30) leads its node identifier.
      {R"({"type":"AT_COMMAND","id":2,"command":"ND","commandParameter":[]})",
       {R"({"frame":{"type":136,"id":2,"command":"ND","commandStatus":0,"nodeIdentification":{"remote16":"1001","remote64":"0013A20040000001","nodeIdentifier":"0SENSOR-1"}}})",
        R"({"frame":{"type":136,"id":2,"command":"ND","commandStatus":0,"commandData":""}})"}},
      {R"({"type":"REMOTE_AT_COMMAND_REQUEST","id":3,"destination64":"0013A20040000001","destination16":"FFFE","remoteCommandOptions":2,"command":"D3","commandParameter":[]})",
       {R"({"frame":{"type":151,"id":3,"remote64":"0013A20040000001","remote16":"1001","command":"D3","commandStatus":0,"commandData":"05"}})"}},
      {R"({"type":"TX_REQUEST_16","id":4,"destination16":"1001","options":0,"data":{"hex":"2424243132333435362C6869"}})",
       {R"({"frame":{"type":137,"id":4,"deliveryStatus":0}})",
        R"({"frame":{"type":129,"remote16":"1001","rssi":48,"receiveOptions":0,"data":"24242431323334352C4F4B"}})"}},
      {R"({"type":"TX_REQUEST_64","id":5,"destination64":"0013A200DEADBEEF","options":0,"data":{"hex":"41"}})",
       {R"({"frame":{"type":137,"id":5,"deliveryStatus":1}})"}},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.Frame);
    ASSERT_EQ(probe.Cmd(std::string("build ") + b.Frame, "sent").substr(0, 4), "sent");
    for (const auto& want : b.Parsed) EXPECT_EQ(probe.Next("{"), want);
  }
  // The frames the module sends unasked.
  struct Event {
    const char* Command;
    const char* Parsed;
  } events[] = {
      {"packet 0013A20040000001 414243",
       R"({"frame":{"type":128,"remote64":"0013A20040000001","rssi":48,"receiveOptions":0,"data":"414243"}})"},
      {"sample 1001 01020100010200",
       R"({"frame":{"type":131,"remote16":"1001","rssi":48,"receiveOptions":0,"data":{"sampleQuantity":1,"channelMask":513,"channels":{"ADC0":1,"DIO0":1},"analogSamples":[{"ADC0":512}],"digitalSamples":["1"]}}})"},
      {"sample 0013A20040000001 01020100010200",
       R"({"frame":{"type":130,"remote64":"0013A20040000001","rssi":48,"receiveOptions":0,"data":"01020100010200"}})"},
      {"modem 02", R"({"frame":{"type":138,"modemStatus":2}})"},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.Command);
    ASSERT_EQ(sim.Cmd(e.Command), "ok");
    EXPECT_EQ(probe.Next("{"), e.Parsed);
  }
}

}  // namespace
