// The ALARM request wrappers against a real server's ALARM and an emulated
// PULSOR: what each one makes the device do, and false for a device the
// server does not know or that does not answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <pugixml.hpp>

#include "Clients/common/AlarmRequests.h"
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
  std::string Host() const { return "127.0.0.1"; }

  TAlarmDeviceEmulator dev{"127.0.0.3"};
  castra_test::CastraServer server;
  std::string uid;
};

}  // namespace

TEST_F(AlarmRequests, EachWrapperReachesTheDevice) {
  const int port = server.Port();
  TAlarmSignals lamps;
  lamps.Green = lamps.BlinkingRed = lamps.Beep1 = true;
  const struct {
    const char* Name;
    std::function<bool(const std::string&)> Call;
    char First;  // the command byte of the device's last request
  } cases[] = {
      {"FetchAlarm", [&](const std::string& U) { return NVFetchAlarm(Host(), port, U); }, 'F'},
      {"FetchAndUpdateAlarm", [&](const std::string& U) { return NVFetchAndUpdateAlarm(Host(), port, U, lamps); }, 'U'},
      {"StoreMessage", [&](const std::string& U) { return NVStoreMessage(Host(), port, U, "A&B<C>"); }, 'M'},
      {"SyncClock", [&](const std::string& U) { return NVSyncClock(Host(), port, U); }, 'T'},
      {"ResetAlarm", [&](const std::string& U) { return NVResetAlarm(Host(), port, U); }, 'r'},
      {"EraseConfig", [&](const std::string& U) { return NVEraseConfig(Host(), port, U); }, 'B'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dev.ClearRequests();
    EXPECT_TRUE(c.Call(uid));
    ASSERT_FALSE(dev.Requests().empty());
    EXPECT_EQ(dev.Requests().back()[0], c.First);
    // A UID the server does not know reaches no device.
    dev.ClearRequests();
    EXPECT_FALSE(c.Call("no-such-uid"));
    EXPECT_TRUE(dev.Requests().empty());
  }
  EXPECT_EQ(dev.Message().substr(0, 6), "A&B<C>");

  // The eight signals in their bits: green, blinking red and beep 1.
  EXPECT_TRUE(NVFetchAndUpdateAlarm(Host(), port, uid, lamps));
  EXPECT_EQ(dev.Signal(), 0x04 | 0x20 | 0x08);

  // A device that does not answer is marked lost; the reset clears the mark.
  dev.SetFault(TAlarmDeviceEmulator::TFault::Refuse);
  EXPECT_FALSE(NVFetchAlarm(Host(), port, uid));
  auto lost = [&] {
    return castra_test::DocText(server.Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=yes"}),
                                "Document/AlarmDeviceList/Item/LostConnection");
  };
  EXPECT_FALSE(lost().empty());
  EXPECT_TRUE(NVAllAlarmLostConnectionReset(Host(), port));
  EXPECT_TRUE(lost().empty());
  EXPECT_FALSE(NVAllAlarmLostConnectionReset(Host(), castra_test::FreeTcpPort()));
}
