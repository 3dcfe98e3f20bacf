// The ZigBee frames checked by the outside witness, the public xbee-api
// package (tests/tools/xbee-api), so that the server and the test
// simulator cannot share one misreading of the frame layouts:
// - every frame type the ZB service writes is parsed by the package, field
//   by field against the request, and rebuilt by it byte for byte;
// - every frame type the ZB service reads is sent by the simulator in
//   ZigBee mode (answering requests the package built, or unasked) and
//   parsed by the package.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "tools/XbeeApiProbe.h"
#include "tools/XbeeModuleSim.h"

using namespace castra_test;
using namespace std::chrono_literals;

namespace {

std::string Rebuilt(const std::string& Line) {
  const std::string key = "\"rebuilt\":\"";
  auto at = Line.find(key);
  if (at == std::string::npos) return "";
  return Line.substr(at + key.size(), Line.find('"', at + key.size()) - at - key.size());
}

kovel::Lines Request(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& Elements) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("ZB", Command, req, {});
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  return req;
}

TEST(ZbCrossCheck, TheFramesTheServerWritesReadAsThePackageReadsThem) {
  TempDir ports;
  TXBeeApiProbe probe(ports.Path() + "/COM1");
  CastraServer::Options o;
  o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
  o.Settings["Class/ZB/AutoOnline"] = "True";
  o.Settings["Class/ZB/COMPort"] = "COM1";
  o.Settings["Class/ZB/COMTimeOut"] = "200";
  o.Settings["Class/ZB/ATCommandMaxRetry"] = "0";
  CastraServer server(o);
  server.Start();
  ASSERT_TRUE(server.WaitModule("ZB", "ONLINE")) << server.StderrText();
  struct Case {
    kovel::Lines Request;
    std::string Parsed;  // the package's fields of the frame written
  } cases[] = {
      {Request("TransmitDataAddr64", {{"FrameID", "02"},
                                      {"DestinationAddress64", "0013A20040000001"},
                                      {"DestinationAddress16", "1001"},
                                      {"BroadcastRadius", "03"},
                                      {"CommandOption", "20"},
                                      {"RFData", "0102"}}),
       R"({"frame":{"type":16,"id":2,"destination64":"0013A20040000001","destination16":"1001","broadcastRadius":3,"options":32,"data":"0102"})"},
      {Request("RequestATCommand", {{"FrameID", "03"}, {"ATCommand", "NO"}, {"ParameterValue", "03"}}),
       R"({"frame":{"type":8,"id":3,"command":"NO","commandParameter":"03"})"},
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
  EXPECT_EQ(probe.Cmd("raw", "raw"), "raw " + rebuilt);
}

TEST(ZbCrossCheck, TheFramesTheSimulatorSendsReadAsThePackageReadsThem) {
  TempDir folder;
  TXBeeModuleSim sim(folder.Path(), "SIM", true);
  TXBeeApiProbe probe(folder.Path() + "/SIM", false);
  ASSERT_EQ(sim.Cmd("node 0013A20040000001 1001 SENSOR-1"), "ok");
  ASSERT_EQ(sim.Cmd("set 0013A20040000001 DD 00030000"), "ok");
  struct Build {
    const char* Frame;
    std::vector<std::string> Parsed;  // the frames that come back, in order
  } builds[] = {
      {R"({"type":"AT_COMMAND","id":2,"command":"ND","commandParameter":[]})",
       {R"({"frame":{"type":136,"id":2,"command":"ND","commandStatus":0,"nodeIdentification":{"remote16":"1001","remote64":"0013A20040000001","nodeIdentifier":"SENSOR-1","remoteParent16":"FFFE","deviceType":1,"sourceEvent":0,"digiProfileID":"C105","digiManufacturerID":"101E"}}})",
        R"({"frame":{"type":136,"id":2,"command":"ND","commandStatus":0,"commandData":""}})"}},
      {R"({"type":"REMOTE_AT_COMMAND_REQUEST","id":3,"destination64":"0013A20040000001","destination16":"FFFE","remoteCommandOptions":2,"command":"DD","commandParameter":[]})",
       {R"({"frame":{"type":151,"id":3,"remote64":"0013A20040000001","remote16":"1001","command":"DD","commandStatus":0,"commandData":"00030000"}})"}},
      {R"({"type":"ZIGBEE_TRANSMIT_REQUEST","id":4,"destination64":"0013A20040000001","destination16":"FFFE","broadcastRadius":0,"options":0,"data":{"hex":"2424243132333435362C6869"}})",
       {R"({"frame":{"type":139,"id":4,"remote16":"1001","transmitRetryCount":0,"deliveryStatus":0,"discoveryStatus":0}})",
        R"({"frame":{"type":144,"remote64":"0013A20040000001","remote16":"1001","receiveOptions":1,"data":"24242431323334352C4F4B"}})"}},
      {R"({"type":"ZIGBEE_TRANSMIT_REQUEST","id":5,"destination64":"0013A200DEADBEEF","destination16":"FFFE","broadcastRadius":0,"options":0,"data":{"hex":"41"}})",
       {R"({"frame":{"type":139,"id":5,"remote16":"FFFE","transmitRetryCount":0,"deliveryStatus":36,"discoveryStatus":0}})"}},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.Frame);
    ASSERT_EQ(probe.Cmd(std::string("build ") + b.Frame, "sent").substr(0, 4), "sent");
    for (const auto& want : b.Parsed) EXPECT_EQ(probe.Next("{"), want);
  }
  struct Event {
    const char* Command;
    const char* Parsed;
  } events[] = {
      {"packet 0013A20040000001 414243",
       R"({"frame":{"type":144,"remote64":"0013A20040000001","remote16":"1001","receiveOptions":1,"data":"414243"}})"},
      // Bits 8 and 9 of the digital word are no channels; the supply
      // voltage is analog channel 7.
      {"sample 0013A20040000001 01000381030100010BB8",
       R"({"frame":{"type":146,"remote64":"0013A20040000001","remote16":"1001","receiveOptions":1,"digitalSamples":{"DIO0":1,"DIO1":0},"analogSamples":{"AD0":1,"SUPPLY":3000},"numSamples":1}})"},
      {"modem 02", R"({"frame":{"type":138,"modemStatus":2}})"},
      // A node identification (ZB_OTHER): the node's addresses, NI, parent,
      // device type, event, profile and manufacturer.
      {"event 95 0013A20040000001 1001" "0013A20040000001" "53454E534F522D3100" "FFFE" "01" "01" "C105" "101E",
       R"({"frame":{"type":149,"sender64":"0013A20040000001","sender16":"1001","receiveOptions":1,"remote16":"1001","remote64":"0013A20040000001","nodeIdentifier":"SENSOR-1","remoteParent16":"FFFE","deviceType":1,"sourceEvent":1,"digiProfileID":"C105","digiManufacturerID":"101E"}})"},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.Command);
    ASSERT_EQ(sim.Cmd(e.Command), "ok");
    EXPECT_EQ(probe.Next("{"), e.Parsed);
  }
}

}  // namespace
