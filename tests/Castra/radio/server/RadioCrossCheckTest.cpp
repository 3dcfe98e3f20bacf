// The radio frames checked by an outside witness, the public xbee-api
// package (tests/tools/xbee-api), so that the server and the test
// simulator cannot share one misreading of the frame layouts, for the XBee
// 802.15.4 module (XBEE) and the XBee ZB module (ZB):
// - every frame type the service writes is parsed by the package, field by
//   field against the request, and rebuilt by it byte for byte;
// - every frame type the service reads is sent by the simulator (answering
//   requests the package built, or unasked) and parsed by the package.
// Each end is a pseudo-terminal pair made by socat.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "tools/XbeeApiProbe.h"
#include "tools/XbeeModuleSim.h"

using namespace castra_test;
using namespace std::chrono_literals;

namespace {

// "rebuilt" of a probe line.
std::string Rebuilt(const std::string &Line) {
  const std::string key = "\"rebuilt\":\"";
  auto at = Line.find(key);
  if (at == std::string::npos) return "";
  return Line.substr(at + key.size(), Line.find('"', at + key.size()) - at - key.size());
}

kovel::Lines Request(const std::string &Class, const std::string &Command,
                     const std::vector<std::pair<std::string, std::string>> &Elements,
                     const std::string &AsciiElement = "") {
  kovel::Lines req;
  kovel::BuildCmdSkel2(Class, Command, req, {});
  for (const auto &[k, v] : Elements) {
    if (k == AsciiElement) {
      kovel::AddRequestNode2(k, v, req, {"encode=ascii"});
    } else {
      kovel::AddRequestNode(k, v, req);
    }
  }
  return req;
}

struct Written {
  kovel::Lines Request;
  std::string Parsed;  // the package's fields of the frame written
};

// The server with service Class on the probe's pair: each request's frame
// as the package reads it, and the package's own build of them all.
void CheckWrittenFrames(const std::string &Class, const std::vector<Written> &Cases) {
  TempDir ports;
  TXBeeApiProbe probe(ports.Path() + "/COM1");
  CastraServer::Options o;
  o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
  o.Settings["Class/" + Class + "/AutoOnline"] = "True";
  o.Settings["Class/" + Class + "/COMPort"] = "COM1";
  o.Settings["Class/" + Class + "/COMTimeOut"] = "200";
  o.Settings["Class/" + Class + "/ATCommandMaxRetry"] = "0";
  CastraServer server(o);
  server.Start();
  ASSERT_TRUE(server.WaitModule(Class, "ONLINE")) << server.StderrText();
  std::string rebuilt;
  for (const auto &k : Cases) {
    SCOPED_TRACE(k.Parsed);
    kovel::Lines request = k.Request;
    server.Call(request);  // nobody answers: the command times out
    std::string line = probe.Next("{");
    EXPECT_EQ(line.substr(0, k.Parsed.size()), k.Parsed) << line;
    rebuilt += Rebuilt(line);
  }
  // The package builds the same bytes from what it read.
  EXPECT_EQ(probe.Cmd("raw", "raw"), "raw " + rebuilt);
}

struct Built {
  const char *Frame;
  std::vector<std::string> Parsed;  // the frames that come back, in order
};
struct Unasked {
  const char *Command;  // of the simulator
  const char *Parsed;
};

// The package on the end the server would have: the simulator answers
// what the package writes, then sends frames unasked.
void CheckSimulatorFrames(TXBeeModuleSim &Sim, TXBeeApiProbe &Probe, const std::vector<Built> &Builds,
                          const std::vector<Unasked> &Events) {
  for (const auto &b : Builds) {
    SCOPED_TRACE(b.Frame);
    ASSERT_EQ(Probe.Cmd(std::string("build ") + b.Frame, "sent").substr(0, 4), "sent");
    for (const auto &want : b.Parsed) EXPECT_EQ(Probe.Next("{"), want);
  }
  for (const auto &e : Events) {
    SCOPED_TRACE(e.Command);
    ASSERT_EQ(Sim.Cmd(e.Command), "ok");
    EXPECT_EQ(Probe.Next("{"), e.Parsed);
  }
}

TEST(XbeeCrossCheck, TheFramesTheServerWritesReadAsThePackageReadsThem) {
  CheckWrittenFrames(
      "XBEE",
      {
          {Request("XBEE", "TransmitDataAddr16",
                   {{"FrameID", "01"}, {"DestinationAddress16", "1001"}, {"CommandOption", "00"}, {"RFData", "OK"}},
                   "RFData"),
           R"({"frame":{"type":1,"id":1,"destination16":"1001","options":0,"data":"4F4B"})"},
          {Request("XBEE", "TransmitDataAddr64",
                   {{"FrameID", "02"},
                    {"DestinationAddress64", "0013A20040000001"},
                    {"CommandOption", "04"},
                    {"RFData", "0102"}}),
           R"({"frame":{"type":0,"id":2,"destination64":"0013A20040000001","options":4,"data":"0102"})"},
          {Request("XBEE", "RequestATCommand", {{"FrameID", "03"}, {"ATCommand", "NI"}, {"ParameterValue", "ABC"}},
                   "ParameterValue"),
           R"({"frame":{"type":8,"id":3,"command":"NI","commandParameter":"414243"})"},
          {Request("XBEE", "RequestRemoteATCommand",
                   {{"FrameID", "04"},
                    {"DestinationAddress64", "0013A20040000001"},
                    {"DestinationAddress16", "FFFE"},
                    {"CommandOption", "02"},
                    {"ATCommand", "D3"},
                    {"ParameterValue", "05"}}),
           R"({"frame":{"type":23,"id":4,"destination64":"0013A20040000001","destination16":"FFFE","remoteCommandOptions":2,"command":"D3","commandParameter":"05"})"},
      });
}

TEST(XbeeCrossCheck, TheFramesTheSimulatorSendsReadAsThePackageReadsThem) {
  TempDir folder;
  TXBeeModuleSim sim(folder.Path(), "SIM");
  TXBeeApiProbe probe(folder.Path() + "/SIM", false);
  ASSERT_EQ(sim.Cmd("node 0013A20040000001 1001 SENSOR-1 30"), "ok");
  ASSERT_EQ(sim.Cmd("set 1001 D3 05"), "ok");
  CheckSimulatorFrames(
      sim, probe,
      {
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
      },
      // The frames the module sends unasked.
      {
          {"packet 0013A20040000001 414243",
           R"({"frame":{"type":128,"remote64":"0013A20040000001","rssi":48,"receiveOptions":0,"data":"414243"}})"},
          {"sample 1001 01020100010200",
           R"({"frame":{"type":131,"remote16":"1001","rssi":48,"receiveOptions":0,"data":{"sampleQuantity":1,"channelMask":513,"channels":{"ADC0":1,"DIO0":1},"analogSamples":[{"ADC0":512}],"digitalSamples":["1"]}}})"},
          {"sample 0013A20040000001 01020100010200",
           R"({"frame":{"type":130,"remote64":"0013A20040000001","rssi":48,"receiveOptions":0,"data":"01020100010200"}})"},
          {"modem 02", R"({"frame":{"type":138,"modemStatus":2}})"},
      });
}

TEST(ZbCrossCheck, TheFramesTheServerWritesReadAsThePackageReadsThem) {
  CheckWrittenFrames(
      "ZB",
      {
          {Request("ZB", "TransmitDataAddr64",
                   {{"FrameID", "02"},
                    {"DestinationAddress64", "0013A20040000001"},
                    {"DestinationAddress16", "1001"},
                    {"BroadcastRadius", "03"},
                    {"CommandOption", "20"},
                    {"RFData", "0102"}}),
           R"({"frame":{"type":16,"id":2,"destination64":"0013A20040000001","destination16":"1001","broadcastRadius":3,"options":32,"data":"0102"})"},
          {Request("ZB", "RequestATCommand", {{"FrameID", "03"}, {"ATCommand", "NO"}, {"ParameterValue", "03"}}),
           R"({"frame":{"type":8,"id":3,"command":"NO","commandParameter":"03"})"},
          {Request("ZB", "RequestRemoteATCommand",
                   {{"FrameID", "04"},
                    {"DestinationAddress64", "0013A20040000001"},
                    {"DestinationAddress16", "FFFE"},
                    {"CommandOption", "02"},
                    {"ATCommand", "D3"},
                    {"ParameterValue", "05"}}),
           R"({"frame":{"type":23,"id":4,"destination64":"0013A20040000001","destination16":"FFFE","remoteCommandOptions":2,"command":"D3","commandParameter":"05"})"},
      });
}

TEST(ZbCrossCheck, TheFramesTheSimulatorSendsReadAsThePackageReadsThem) {
  TempDir folder;
  TXBeeModuleSim sim(folder.Path(), "SIM", true);
  TXBeeApiProbe probe(folder.Path() + "/SIM", false);
  ASSERT_EQ(sim.Cmd("node 0013A20040000001 1001 SENSOR-1"), "ok");
  ASSERT_EQ(sim.Cmd("set 0013A20040000001 DD 00030000"), "ok");
  CheckSimulatorFrames(
      sim, probe,
      {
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
      },
      {
          {"packet 0013A20040000001 414243",
           R"({"frame":{"type":144,"remote64":"0013A20040000001","remote16":"1001","receiveOptions":1,"data":"414243"}})"},
          // Bits 8 and 9 of the digital word are no channels; the supply
          // voltage is analog channel 7.
          {"sample 0013A20040000001 01000381030100010BB8",
           R"({"frame":{"type":146,"remote64":"0013A20040000001","remote16":"1001","receiveOptions":1,"digitalSamples":{"DIO0":1,"DIO1":0},"analogSamples":{"AD0":1,"SUPPLY":3000},"numSamples":1}})"},
          {"modem 02", R"({"frame":{"type":138,"modemStatus":2}})"},
          // A node identification (ZB_OTHER): the node's addresses, NI, parent,
          // device type, event, profile and manufacturer.
          {"event 95 0013A20040000001 1001"
           "0013A20040000001"
           "53454E534F522D3100"
           "FFFE"
           "01"
           "01"
           "C105"
           "101E",
           R"({"frame":{"type":149,"sender64":"0013A20040000001","sender16":"1001","receiveOptions":1,"remote16":"1001","remote64":"0013A20040000001","nodeIdentifier":"SENSOR-1","remoteParent16":"FFFE","deviceType":1,"sourceEvent":1,"digiProfileID":"C105","digiManufacturerID":"101E"}})"},
      });
}

}  // namespace
