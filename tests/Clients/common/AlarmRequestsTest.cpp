// The ALARM requests against a real server's ALARM and an emulated PULSOR:
// what each one makes the device do or the device file hold, and a failure
// for a device the server does not know or that does not answer; the
// BASIC module switches on the same server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <pugixml.hpp>

#include "Clients/common/AlarmRequests.h"
#include "Clients/common/BasicRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra::client;
using castra_test::TAlarmDeviceEmulator;

namespace {

class AlarmRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    castra_test::WriteAlarmDeviceFile(server.ConfigFolder() + "/alarmdevice.xml",
                                      {castra_test::AlarmDeviceItem("P1", dev)});
    server.Start();
    ASSERT_TRUE(server.WaitModule("ALARM", "ONLINE"));
    uid = castra_test::DocText(server.Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=yes"}),
                               "Document/AlarmDeviceList/Item/UID");
    ASSERT_FALSE(uid.empty());
  }
  TServerLink Link() const { return {"127.0.0.1", server.Port()}; }
  // A port nobody listens on, kept so for the whole program.
  static TServerLink Closed() {
    static castra_test::ClosedTcpPort nobody;
    return {"127.0.0.1", nobody.Port()};
  }

  TAlarmDeviceEmulator dev{"127.0.0.3"};
  castra_test::CastraServer server;
  std::string uid;
};

}  // namespace

TEST_F(AlarmRequests, EachDeviceCommandReachesTheDevice) {
  const TServerLink link = Link();
  TAlarmSignals lamps;
  lamps.Green = lamps.BlinkingRed = lamps.Beep1 = true;
  const struct {
    const char* Name;
    std::function<TRequestOutcome(const std::string&)> Call;
    char First;  // the command byte of the device's last request
  } cases[] = {
      {"FetchAlarm", [&](const std::string& U) { return AlarmDeviceCommand(link, "FetchAlarm", U); }, 'F'},
      {"FetchAndUpdateAlarm", [&](const std::string& U) { return FetchAndUpdateAlarm(link, U, lamps); }, 'U'},
      {"StoreMessage", [&](const std::string& U) { return StoreMessage(link, U, "A&B<C>"); }, 'M'},
      {"SyncClock", [&](const std::string& U) { return AlarmDeviceCommand(link, "SyncClock", U); }, 'T'},
      {"ResetAlarm", [&](const std::string& U) { return AlarmDeviceCommand(link, "ResetAlarm", U); }, 'r'},
      {"EraseConfig", [&](const std::string& U) { return AlarmDeviceCommand(link, "EraseConfig", U); }, 'B'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dev.ClearRequests();
    EXPECT_TRUE(c.Call(uid).Ok);
    ASSERT_FALSE(dev.Requests().empty());
    EXPECT_EQ(dev.Requests().back()[0], c.First);
    // A UID the server does not know reaches no device.
    dev.ClearRequests();
    const TRequestOutcome unknown = c.Call("no-such-uid");
    EXPECT_FALSE(unknown.Ok);
    EXPECT_TRUE(unknown.Answered);
    EXPECT_TRUE(dev.Requests().empty());
  }
  EXPECT_EQ(dev.Message().substr(0, 6), "A&B<C>");

  // The eight signals in their bits: green, blinking red and beep 1.
  EXPECT_TRUE(FetchAndUpdateAlarm(link, uid, lamps).Ok);
  EXPECT_EQ(dev.Signal(), 0x04 | 0x20 | 0x08);

  // A device that does not answer is marked lost; the reset clears the mark.
  dev.SetFault(TAlarmDeviceEmulator::TFault::Refuse);
  EXPECT_FALSE(AlarmDeviceCommand(link, "FetchAlarm", uid).Ok);
  auto lost = [&] {
    const auto list = GetAlarmDeviceList(link, true);
    EXPECT_TRUE(list.Ok) << list.Error;
    return list.Value.Devices.empty() ? std::string("?") : list.Value.Devices[0].LostConnection;
  };
  EXPECT_FALSE(lost().empty());
  EXPECT_TRUE(AllAlarmLostConnectionReset(link).Ok);
  EXPECT_TRUE(lost().empty());
  const TRequestOutcome none = AllAlarmLostConnectionReset(Closed());
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Error, "could not open socket(client)");
}

TEST_F(AlarmRequests, TheDeviceListIsReadAndReplacedWhole) {
  const TServerLink link = Link();
  auto list = GetAlarmDeviceList(link, true);
  ASSERT_TRUE(list.Ok) << list.Error;
  EXPECT_EQ(list.Value.LastUpdate, "2024/05/06 07:08:09");
  ASSERT_EQ(list.Value.Devices.size(), 1u);
  const TAlarmDevice& p1 = list.Value.Devices[0];
  EXPECT_EQ(p1.Name, "P1");
  EXPECT_EQ(p1.Type, "PULSOR");
  EXPECT_EQ(p1.PortNumber, std::to_string(dev.Port()));
  EXPECT_EQ(p1.UID, uid);
  EXPECT_EQ(p1.Source, 0);
  // Without the cache the module's own fields are not there.
  const auto plain = GetAlarmDeviceList(link, false);
  ASSERT_TRUE(plain.Ok);
  EXPECT_EQ(plain.Value.Devices.at(0).UID, "");

  // Texts with markup go as typed; control characters are dropped; the
  // first device keeps what the file holds beside the seven fields.
  TAlarmDeviceList changed = list.Value;
  changed.Devices[0].Group = "A&B <工場> \"1\" ]]>";
  TAlarmDevice added;
  added.Enabled = "False";
  added.Type = "RUNDLE";
  added.Name = "</Name><x/>&\t\x01" "end";
  added.HostName = "127.0.0.9";
  added.PortNumber = "1";
  changed.Devices.push_back(added);
  ASSERT_TRUE(ReplaceAlarmDeviceList(link, changed).Ok);
  const auto after = GetAlarmDeviceList(link, false);
  ASSERT_TRUE(after.Ok);
  EXPECT_NE(after.Value.LastUpdate, list.Value.LastUpdate);
  ASSERT_EQ(after.Value.Devices.size(), 2u);
  EXPECT_EQ(after.Value.Devices[0].Group, "A&B <工場> \"1\" ]]>");
  EXPECT_EQ(after.Value.Devices[0].Name, "P1");
  EXPECT_EQ(after.Value.Devices[1].Name, "</Name><x/>&end");
  EXPECT_EQ(after.Value.Devices[1].Group, "");
  pugi::xml_document file;
  kovel::LoadBytes(file, castra_test::ReadFileBytes(server.ConfigFolder() + "/alarmdevice.xml"));
  EXPECT_STREQ(file.document_element().child("Description").text().get(), "alarm device file");
  std::string order;
  for (pugi::xml_node e : file.document_element().child("AlarmDeviceList").last_child().children())
    order += std::string(e.name()) + ";";
  EXPECT_EQ(order, "Enabled;Type;Name;Group;IsSystemAlertDevice;HostName;PortNumber;");

  // Removing: the devices left, in order.
  TAlarmDeviceList removed = after.Value;
  removed.Devices.erase(removed.Devices.begin());
  ASSERT_TRUE(ReplaceAlarmDeviceList(link, removed).Ok);
  const auto last = GetAlarmDeviceList(link, false);
  ASSERT_EQ(last.Value.Devices.size(), 1u);
  EXPECT_EQ(last.Value.Devices[0].Name, "</Name><x/>&end");

  // A list read before another change is refused and stores nothing.
  const TRequestOutcome stale = ReplaceAlarmDeviceList(link, list.Value);
  EXPECT_FALSE(stale.Ok);
  EXPECT_TRUE(stale.Answered);
  EXPECT_EQ(stale.Error, "Command failed, timestamp mismatch error");
  EXPECT_EQ(GetAlarmDeviceList(link, false).Value.Devices.size(), 1u);
  EXPECT_FALSE(GetAlarmDeviceList(Closed(), true).Ok);
  // A list never read has no stamp: it is not sent, as it would replace
  // the whole file.
  TAlarmDeviceList unread;
  unread.Devices.push_back(added);
  const TRequestOutcome notSent = ReplaceAlarmDeviceList(link, unread);
  EXPECT_FALSE(notSent.Ok);
  EXPECT_EQ(notSent.Error, "no device list was read");
  EXPECT_EQ(GetAlarmDeviceList(link, false).Value.Devices.size(), 1u);
}

TEST_F(AlarmRequests, TheDevicesROMSettingsAreReadAndWritten) {
  const TServerLink link = Link();
  dev.SetNetConfig({0xC0A8010A, 0xFFFFFF00, 0xC0A80100, 0xC0A80101, 27103});
  const auto net = GetNetworkConfig(link, uid);
  ASSERT_TRUE(net.Ok) << net.Error;
  EXPECT_EQ(net.Value.IP, "192.168.1.10");
  EXPECT_EQ(net.Value.NetMask, "255.255.255.0");
  EXPECT_EQ(net.Value.DefaultGatewayIP, "192.168.1.1");
  EXPECT_EQ(net.Value.Port, "27103");
  ASSERT_TRUE(SetNetworkConfig(link, uid, {"10.1.2.3", "255.255.0.0", "10.1.0.1", "27200"}).Ok);
  const auto net2 = GetNetworkConfig(link, uid);
  EXPECT_EQ(net2.Value.IP, "10.1.2.3");
  EXPECT_EQ(net2.Value.Port, "27200");

  ASSERT_TRUE(SetCSVIFConfig(link, uid, {"10.0.0.30", "27102"}).Ok);
  EXPECT_EQ(dev.ROMLongword(112), 0x0A00001Eu);
  EXPECT_EQ(dev.ROMLongword(116), 27102u);
  const auto csv = GetCSVIFConfig(link, uid);
  ASSERT_TRUE(csv.Ok) << csv.Error;
  EXPECT_EQ(csv.Value.Server, "10.0.0.30");
  EXPECT_EQ(csv.Value.Port, "27102");

  // A setting byte as two hexadecimal digits; the range check's limits.
  ASSERT_TRUE(SetConfigValue(link, uid, "DIO_FLAG", 0xA5).Ok);
  EXPECT_EQ(dev.ROMByte(50), 0xA5);
  const auto dio = GetConfigValue(link, uid, "DIO_FLAG");
  ASSERT_TRUE(dio.Ok) << dio.Error;
  EXPECT_EQ(std::stoi(dio.Value.Value, nullptr, 16), 0xA5) << dio.Value.Value;
  std::vector<kovel::TNameValue> limits;
  for (int i = 0; i < 8; ++i)
    limits.emplace_back(std::string("AD") + std::to_string(i % 4 + 1) + (i < 4 ? "_LOW_VALUE" : "_HIGH_VALUE"),
                        std::to_string(100 + i));
  ASSERT_TRUE(SetConfigValue(link, uid, "ALARM_ADRANGE_EXCEED", 1, limits).Ok);
  EXPECT_EQ(dev.ROMLongword(144), 100u);
  const auto range = GetConfigValue(link, uid, "ALARM_ADRANGE_EXCEED");
  ASSERT_TRUE(range.Ok) << range.Error;
  EXPECT_EQ(range.Value.More.at("AD4_HIGH_VALUE"), "107");
  EXPECT_EQ(range.Value.More.at("AD1_LOW_VALUE"), "100");

  dev.SetRangeFlags({1, 0, 0, 0, 0, 0, 0, 1});
  const auto flags = GetADRangeCheckRunFlag(link, uid);
  ASSERT_TRUE(flags.Ok) << flags.Error;
  EXPECT_EQ(flags.Value, (TRangeCheckRunFlags{true, false, false, false, false, false, false, true}));
  ASSERT_TRUE(UpdateADRangeCheckRunFlag(link, uid, {false, false, false, true, false, false, false, true}).Ok);
  // AD1 low, AD1 high, AD2 low, ... in the device's order.
  EXPECT_EQ(dev.RangeFlags(), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 1, 1}));

  // A device that does not answer: each read and write fails.
  dev.SetFault(TAlarmDeviceEmulator::TFault::Refuse);
  EXPECT_FALSE(GetNetworkConfig(link, uid).Ok);
  EXPECT_FALSE(GetConfigValue(link, uid, "DIO_FLAG").Ok);
  EXPECT_FALSE(SetCSVIFConfig(link, uid, {"10.0.0.30", "27102"}).Ok);
  EXPECT_FALSE(UpdateADRangeCheckRunFlag(link, uid, {}).Ok);
}

TEST_F(AlarmRequests, AModuleIsSwitchedAndItsStateRead) {
  const TServerLink link = Link();
  const auto online = ModuleStatus(link, "ALARM");
  ASSERT_TRUE(online.Ok) << online.Error;
  EXPECT_EQ(online.Value, "ONLINE");
  EXPECT_EQ(ModuleStatus(link, "NOSUCH").Value, "");
  ASSERT_TRUE(ShutdownModule(link, "ALARM").Ok);
  EXPECT_TRUE(server.WaitModule("ALARM", "OFFLINE"));
  EXPECT_EQ(ModuleStatus(link, "ALARM").Value, "OFFLINE");
  ASSERT_TRUE(StartupModule(link, "ALARM").Ok);
  EXPECT_TRUE(server.WaitModule("ALARM", "ONLINE"));
  const auto none = ModuleStatus(Closed(), "ALARM");
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Value, "");
}
