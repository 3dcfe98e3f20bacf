// The ZB, XBEE and MASTERS request files against the real server's radio
// services and the simulated modules: what each request asks reaches the
// module (as the frames it records show), the typed reply holds what the
// module answered, and a failure keeps the server's words.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Clients/common/MastersRequests.h"
#include "Clients/common/XbeeRequests.h"
#include "Clients/common/ZbRequests.h"
#include "RadioTools/RadioToolFixture.h"
#include "RadioTools/ZigBeeValues.h"

using namespace castra::client;
using namespace radiotest;

namespace {

const std::string kSelf = "0013A20040A0B0C0";
const std::string kRouter = "0013A20040000001";
const std::string kEndDevice = "0013A20040000002";  // "a&b<2>"

class ZbRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new RadioToolBench("ZB", true);
    bench_->Sim("node 0013A20040000001 1001 SENSOR-1");
    bench_->Sim("node 0013A20040000002 1002 hex:6126623C323E");
    bench_->Sim("nd parent 0013A20040000002 1001 02");
    bench_->Sim("ndself on");
    for (const char* who : {"local", "0013A20040000001", "0013A20040000002"}) {
      for (const auto& [at, value] : kZigBeeValues) bench_->Sim(std::string("set ") + who + " " + at + " " + value);
    }
    ASSERT_TRUE(bench_->Start("ZB")) << bench_->server->StderrText();
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { bench_->sim->Frames(); }

  static TServerLink Link() { return {"127.0.0.1", bench_->server->Port()}; }
  static RadioToolBench* bench_;
};

RadioToolBench* ZbRequests::bench_ = nullptr;

TEST_F(ZbRequests, TheModuleAtTheServerAndItsDevicesAreListedFromTheMaster) {
  const auto self = zb::ZbService().GetSelfSerialNumber(Link());
  ASSERT_TRUE(self.Ok) << self.Error;
  EXPECT_EQ(self.Value, kSelf);

  // No master yet: the question fails with the server's answer.
  bench_->server->Call("MASTERS", "DeleteMaster", {{"MasterName", "ZBDevice"}});
  const TRequestOutcome none = MasterExist(Link(), "ZBDevice");
  EXPECT_FALSE(none.Ok);
  EXPECT_TRUE(none.Answered);

  ASSERT_TRUE(zb::ZbService().UpdateDeviceMaster(Link()).Ok);
  EXPECT_TRUE(MasterExist(Link(), "ZBDevice").Ok);
  auto list = zb::GetDeviceMaster(Link());
  ASSERT_TRUE(list.Ok) << list.Error;
  ASSERT_EQ(list.Value.size(), 3u);
  const zb::TZbDevice* end = nullptr;
  for (const zb::TZbDevice& d : list.Value) {
    if (d.SerialNumber == kEndDevice) end = &d;
  }
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->NodeIdentifier, "a&b<2>");  // unescaped
  EXPECT_EQ(end->DeviceType, "02");
  EXPECT_EQ(end->ParentAddress, "1001");
  EXPECT_EQ(end->IsLocal, "No");

  // One item removed, the others stay.
  ASSERT_TRUE(DeleteMasterItem(Link(), "ZBDevice", kEndDevice, true).Ok);
  list = zb::GetDeviceMaster(Link());
  ASSERT_TRUE(list.Ok);
  EXPECT_EQ(list.Value.size(), 2u);
  ASSERT_TRUE(zb::ZbService().UpdateDeviceMaster(Link()).Ok);
}

TEST_F(ZbRequests, ParametersAreReadAndWrittenAsTheModuleHoldsThem) {
  struct TCase {
    const char* Name;
    TRadioParam Param;
    std::string Remote;
    bool Ok;
    std::string Value;  // the value read, or a part of the failure text
  };
  const TCase cases[] = {
      {"remote hex value", {"ID", "PAN_ID"}, kRouter, true, "0000000000001234"},
      {"local module", {"NT", "NodeDiscoveryTimeout"}, "", true, "3C"},
      {"a free text, unescaped", {"NI", "NodeIdentifier", true}, kEndDevice, true, "a&b<2>"},
      {"the same as the reply carries it", {"NI", "NodeIdentifier"}, kEndDevice, true, "a@#38;b@#60;2@#62;"},
      // A reply without the parameter's element answers another question.
      {"reply without the element", {"NT", "NoSuchElement"}, kRouter, false, "NoSuchElement"},
      // A command the service does not know: the server says so.
      {"unknown command", {"Q?", "Value"}, kRouter, false, "Command failed, "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = zb::ZbService().ReadParameter(Link(), c.Param, c.Remote);
    EXPECT_EQ(r.Ok, c.Ok) << r.Error;
    if (c.Ok) {
      EXPECT_EQ(r.Value, c.Value);
    } else {
      EXPECT_NE(r.Error.find(c.Value), std::string::npos) << r.Error;
      EXPECT_EQ(r.Value, "");
    }
  }
  EXPECT_EQ(zb::ZbService().NodeIdentifier(Link(), kEndDevice).Value, "a&b<2>");

  // A free text goes escaped as ascii and arrives as its own bytes; a hex
  // value as it stands; WR last.
  bench_->sim->Frames();
  ASSERT_TRUE(zb::ZbService().WriteParameter(Link(), {"NI", "NodeIdentifier", true}, "x&y<1>", kRouter).Ok);
  ASSERT_TRUE(zb::ZbService().WriteParameter(Link(), {"NT", "NodeDiscoveryTimeout"}, "20", kRouter).Ok);
  ASSERT_TRUE(zb::ZbService().WriteToMemory(Link(), kRouter).Ok);
  EXPECT_EQ(Writes(bench_->sim->Frames()), (std::vector<std::string>{"NI=7826793C313E", "NT=20", "WR="}));
  EXPECT_EQ(zb::ZbService().NodeIdentifier(Link(), kRouter).Value, "x&y<1>");
  bench_->Sim("set 0013A20040000001 NI 53454E534F522D31");
  bench_->Sim("set 0013A20040000001 NT 3C");
}

TEST_F(ZbRequests, CommandsDataAndTDCPReachTheirModule) {
  // An AT command answers its frame; ND on the server's module lists the
  // nodes under Records.
  auto ni = zb::ZbService().UserATCommand(Link(), {kRouter, "NI", "", false});
  ASSERT_TRUE(ni.Ok) << ni.Error;
  EXPECT_FALSE(ni.Value.FrameData.empty());
  auto nd = zb::ZbService().UserATCommand(Link(), {"", "ND", "", false});
  ASSERT_TRUE(nd.Ok) << nd.Error;
  EXPECT_FALSE(nd.Value.Records.empty());

  bench_->sim->Frames();
  ASSERT_TRUE(zb::ZbService().TransmitData(Link(), kRouter, "414243", true).Ok);
  ASSERT_TRUE(zb::ZbService().TransmitData(Link(), kRouter, "AB", false).Ok);
  std::vector<std::string> data;
  for (const std::string& f : bench_->sim->Frames()) {
    if (f.substr(6, 2) == "10" && f.substr(10, 16) == kRouter) data.push_back(f.substr(f.size() - 8, 6));
  }
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], "414243");
  EXPECT_EQ(data[1].substr(2), "4142");  // "AB" as its bytes

  // A destination named with markup is found by its name in the master.
  ASSERT_TRUE(zb::ZbService().UpdateDeviceMaster(Link()).Ok);
  auto tdcp = zb::ZbService().SafeTDCPCommand(Link(), "a&b<2>", "get", false);
  ASSERT_TRUE(tdcp.Ok) << tdcp.Error;
  ASSERT_GE(tdcp.Value.size(), 2u);
  EXPECT_EQ(tdcp.Value[1], "OK");
  // The table's form takes exactly one destination.
  EXPECT_TRUE(zb::ZbService().TDCPCommand(Link(), {"SENSOR-1"}, "get", false).Ok);
  EXPECT_THROW(zb::ZbService().TDCPCommand(Link(), {"SENSOR-1", "a&b<2>"}, "get", false), std::invalid_argument);
}

TEST_F(ZbRequests, AServerThatIsNotThereIsNoAnswer) {
  castra_test::ClosedTcpPort nobody;
  const TServerLink closed{"127.0.0.1", nobody.Port()};
  const auto self = zb::ZbService().GetSelfSerialNumber(closed);
  EXPECT_FALSE(self.Ok);
  EXPECT_FALSE(self.Answered);
  EXPECT_EQ(self.Error, "could not open socket(client)");
}

class XbeeRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new RadioToolBench("XBEE", false);
    bench_->Sim("node 0013A20040000001 1001 SENSOR-1 30");
    bench_->Sim("node 0013A20040000002 1002 hex:6126623C323E 2A");
    ASSERT_TRUE(bench_->Start("XBEE")) << bench_->server->StderrText();
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  static TServerLink Link() { return {"127.0.0.1", bench_->server->Port()}; }
  static RadioToolBench* bench_;
};

RadioToolBench* XbeeRequests::bench_ = nullptr;

TEST_F(XbeeRequests, TheMasterListsTheDiscoveredModules) {
  ASSERT_TRUE(xbee::XbeeService().UpdateDeviceMaster(Link()).Ok);
  const auto master = GetMaster(Link(), "XBeeDevice");
  ASSERT_TRUE(master.Ok) << master.Error;
  EXPECT_FALSE(master.Value.LastUpdate.empty());
  bool found = false;
  for (const TMasterItem& item : master.Value.Items) {
    if (item["SerialNumber"] != "0013A20040000002") continue;
    found = true;
    EXPECT_EQ(item["MyAddress16"], "1002");
    EXPECT_EQ(item["NodeIdentifier"], "a@#38;b@#60;2@#62;");  // as the master keeps it
    EXPECT_EQ(item.Fields.front().first, "SerialNumber");
  }
  EXPECT_TRUE(found);
  // The same as the tool lists it: the node identifier unescaped.
  const auto devices = xbee::GetDeviceMaster(Link());
  ASSERT_TRUE(devices.Ok) << devices.Error;
  EXPECT_EQ(devices.Value.LastUpdate, master.Value.LastUpdate);
  ASSERT_EQ(devices.Value.Devices.size(), master.Value.Items.size());
  for (std::size_t i = 0; i < master.Value.Items.size(); ++i) {
    const TMasterItem& item = master.Value.Items[i];
    const xbee::TXbeeDevice& d = devices.Value.Devices[i];
    EXPECT_EQ(d.SerialNumber, item["SerialNumber"]);
    EXPECT_EQ(d.MyAddress16, item["MyAddress16"]);
    EXPECT_EQ(d.RSSI, item["RSSI"]);
    EXPECT_EQ(d.NodeIdentifier, item["SerialNumber"] == "0013A20040000002" ? "a&b<2>" : item["NodeIdentifier"]);
  }
  const auto none = GetMaster(Link(), "NoSuchMaster");
  EXPECT_FALSE(none.Ok);
  EXPECT_TRUE(none.Answered);
  EXPECT_TRUE(none.Value.Items.empty());
}

TEST_F(XbeeRequests, TDCPGoesDirectlyOrThroughRelays) {
  ASSERT_TRUE(xbee::XbeeService().UpdateDeviceMaster(Link()).Ok);
  const auto self = xbee::XbeeService().GetSelfSerialNumber(Link());
  ASSERT_TRUE(self.Ok) << self.Error;
  EXPECT_EQ(self.Value, kSelf);

  auto one = xbee::XbeeService().TDCPCommand(Link(), {"SENSOR-1"}, "get", false);
  ASSERT_TRUE(one.Ok) << one.Error;
  ASSERT_GE(one.Value.size(), 2u);
  EXPECT_EQ(one.Value[1], "OK");

  // Two names: the first relays to the second, so the frame goes to it.
  bench_->sim->Frames();
  const auto relayed = xbee::XbeeService().TDCPCommand(Link(), {"SENSOR-1", "a&b<2>"}, "get", true);
  EXPECT_TRUE(relayed.Ok) << relayed.Error;
  const std::vector<std::string> sent = bench_->sim->WaitFrames(1);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].substr(10, 16), kRouter);
  for (std::vector<std::string> n : {std::vector<std::string>{"A"}, std::vector<std::string>{"A", "B", "C", "D"}})
    EXPECT_THROW(xbee::DistantTDCPCommand(Link(), n, "get", false), std::invalid_argument);

  // ND answers the nodes under Records and the closing frame.
  const auto nd = xbee::XbeeService().UserATCommand(Link(), {"", "ND", "", false});
  ASSERT_TRUE(nd.Ok) << nd.Error;
  EXPECT_FALSE(nd.Value.Records.empty());
  EXPECT_FALSE(nd.Value.FrameData.empty());
}

}  // namespace
