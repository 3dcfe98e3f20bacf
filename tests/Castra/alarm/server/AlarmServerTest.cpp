// ALARM on the running server: its device file in the configuration
// folder, the device list through the dispatcher's reply cache over TCP,
// requests to emulated devices, and the network error event script run
// through SCRIPT.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

using Fault = TAlarmDeviceEmulator::TFault;

struct TDeviceItem {
  std::string Name;
  const TAlarmDeviceEmulator* Device;
};

kovel::Lines StoreAlarmRequest(const std::string& Group, const std::string& Red) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("ALARM", "StoreAlarm", q, {});
  kovel::AddRequestNode("Group", Group, q);
  pugi::xml_document d;
  kovel::LoadLines(d, q);
  pugi::xml_node r = d.document_element().append_child("Document").append_child("Rundle");
  for (const char* e : {"Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen", "Beep1", "Beep2"}) {
    r.append_child(e).text() = std::string(e) == "Red" ? Red.c_str() : "OFF";
  }
  return kovel::SaveLines(d);
}

std::string ErrorText(const kovel::Lines& r) { return kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false); }

class AlarmServer : public ::testing::Test {
 protected:
  AlarmServer()
      : server(CastraServer::Options{{{"Class/Alarm/UseErrorEventScript", "True"}}}) {}

  void StartWith(const std::vector<TDeviceItem>& Items) {
    std::vector<TAlarmDeviceFileItem> file;
    for (const auto& i : Items) file.push_back(AlarmDeviceItem(i.Name, *i.Device));
    WriteAlarmDeviceFile(server.ConfigFolder() + "/alarmdevice.xml", file);
    server.Start();
    ASSERT_TRUE(server.WaitModule("ALARM", "ONLINE"));
  }
  std::string ListMsgID() {
    return DocText(server.Call("ALARM", "GetCachedAlarmList"), "Header/MsgID");
  }

  TAlarmDeviceEmulator dev3{"127.0.0.3"};
  TAlarmDeviceEmulator dev4{"127.0.0.4"};
  CastraServer server;
};

}  // namespace

TEST_F(AlarmServer, TheDefaultDeviceFileLiesInTheConfigurationFolder) {
  server.Start();
  ASSERT_TRUE(server.WaitModule("ALARM", "ONLINE"));
  kovel::Lines r = server.Call("ALARM", "GetAlarmDeviceFileName");
  EXPECT_EQ(ReplyNode(r, "AlarmDeviceFileName"), server.ConfigFolder() + "/alarmdevice.xml");
  EXPECT_TRUE(fs::exists(server.ConfigFolder() + "/alarmdevice.xml"));
  EXPECT_TRUE(server.Log().WaitFor("device file not found, creating default file.."));
  r = server.Call("ALARM", "GetAlarmDeviceList");
  EXPECT_EQ(DocText(r, "Document/AlarmDeviceList/Item/Name"), "Default ALARM");
}

TEST_F(AlarmServer, DeviceListComesFromTheReplyCacheUntilACommandDropsIt) {
  StartWith({{"A&B<C", &dev3}, {"Second", &dev4}});
  kovel::Lines first = server.Call("ALARM", "GetCachedAlarmList");
  ASSERT_EQ(ReplyResult(first), "Success");
  EXPECT_EQ(DocText(first, "Document/AlarmList/Item/Name"), "A&B<C");
  // Served from the cache: the very reply that was stored.
  EXPECT_EQ(ListMsgID(), DocText(first, "Header/MsgID"));
  EXPECT_EQ(ReplyNode(server.Call("ALARM", "FindDeviceByName", {{"Name", "A&B<C"}}), "UID"),
            DocText(first, "Document/AlarmList/Item/UID"));
  EXPECT_EQ(ListMsgID(), DocText(first, "Header/MsgID"));

  // A command that may change the table drops the stored list; the next
  // list shows the device the command found unreachable.
  dev4.SetFault(Fault::Refuse);
  kovel::Lines r = server.Call(StoreAlarmRequest("Plant", "ON"));
  EXPECT_EQ(ErrorText(r), "device network error");
  EXPECT_EQ(dev3.Signal(), 0x01);
  kovel::Lines after = server.Call("ALARM", "GetCachedAlarmList");
  EXPECT_NE(DocText(after, "Header/MsgID"), DocText(first, "Header/MsgID"));
  pugi::xml_document doc;
  kovel::LoadLines(doc, after);
  pugi::xml_node second = kovel::FindPath(doc, "Document/AlarmList").child("Item").next_sibling("Item");
  EXPECT_NE(std::string(second.child("LostConnection").text().get()), "");
  EXPECT_EQ(ErrorText(server.Call("ALARM", "FindDeviceNameByHost", {{"HostName", "127.0.0.4"}})), "device not found");

  // The device file with the run-time fields merged, over the wire.
  r = server.Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=yes"});
  EXPECT_EQ(ReplyNode(r, "LastUpdate"), "2024/05/06 07:08:09");
  EXPECT_EQ(DocText(r, "Document/AlarmDeviceList/Item/UID"), DocText(first, "Document/AlarmList/Item/UID"));
}

TEST_F(AlarmServer, AListThatCouldNotBeMadeIsNotKept) {
  StartWith({{"Slow1", &dev3}, {"Slow2", &dev4}});
  // Two devices that answer after the I/O wait: a silent read of both holds
  // the device lock for about twice the 5000 ms others wait for it.
  dev3.SetFault(Fault::Slow, 6000);
  dev4.SetFault(Fault::Slow, 6000);
  kovel::Lines q;
  kovel::BuildCmdSkel2("ALARM", "FetchAlarm", q, {"silent=yes"});
  kovel::AddRequestNode("Group", "Plant", q);
  auto fetch = std::async(std::launch::async, [&] { return server.Call(q); });
  ASSERT_TRUE(dev3.WaitRequests(1));
  kovel::Lines failed = server.Call("ALARM", "GetCachedAlarmList");
  EXPECT_EQ(ErrorText(failed), "WaitForSingleObject() timeout");
  EXPECT_TRUE(server.Log().WaitFor("GetCachedAllAlarm:*EXCEPTION* WaitForSingleObject() timeout"));
  // The failure was not stored: the next list is made afresh (whether it
  // waits in vain again or gets the lock once the read ends).
  kovel::Lines next = server.Call("ALARM", "GetCachedAlarmList");
  EXPECT_NE(DocText(next, "Header/MsgID"), DocText(failed, "Header/MsgID"));
  EXPECT_EQ(ReplyResult(fetch.get()), "Success");
  kovel::Lines again = server.Call("ALARM", "GetCachedAlarmList");
  EXPECT_EQ(ReplyResult(again), "Success");
  EXPECT_NE(DocText(again, "Document/AlarmList/Item/LostConnection"), "");
}

TEST_F(AlarmServer, AnUnreachableDeviceRunsTheNetworkErrorScript) {
  fs::create_directories(server.ConfigFolder() + "/Scripts");
  WriteFileBytes(server.ConfigFolder() + "/Scripts/ALARM_NETWORK_ERROR.lua",
                 "log_msg('network error at ' .. g_params.DeviceName, 'AlarmTest')");
  dev4.SetFault(Fault::Refuse);
  StartWith({{"Tower & <Gate>", &dev4}});
  ASSERT_TRUE(server.WaitModule("SCRIPT", "ONLINE"));
  kovel::Lines r = server.Call(StoreAlarmRequest("Plant", "ON"));
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorCode"), "");
  EXPECT_TRUE(server.Log().WaitFor("network error at Tower & <Gate>"));
  EXPECT_TRUE(server.Log().Contains("StoreAlarm:*WARNING* SendSignalToDevice failed, "));
}

TEST_F(AlarmServer, LastStartsAfterTheModulesAStartupSwitchedOnDuringAStoppingPass) {
  // A command held by its device keeps ALARM's stop, and with it the
  // monitor's pass, waiting while every module is switched on again: the
  // modules that pass stopped before ALARM start on the next pass, and LAST
  // (whose start event expects the others running) only after them.
  StartWith({{"Held", &dev3}});
  ASSERT_TRUE(server.WaitSettled());
  const std::string uid = DocText(server.Call("ALARM", "GetCachedAlarmList"), "Document/AlarmList/Item/UID");
  ASSERT_NE(uid, "");
  dev3.SetFault(Fault::Hold);
  struct ReleaseAtEnd {
    TAlarmDeviceEmulator& dev;
    ~ReleaseAtEnd() { dev.Release(); }
  } releaseAtEnd{dev3};
  auto fetch = std::async(std::launch::async, [&] { return server.Call("ALARM", "FetchAlarm", {{"UID", uid}}); });
  ASSERT_TRUE(dev3.WaitRequests(1));
  ASSERT_EQ(ReplyResult(server.Call("BASIC", "ShutdownModules")), "Success");
  // CONFIG comes before ALARM in a pass.
  ASSERT_TRUE(server.WaitModule("CONFIG", "OFFLINE", std::chrono::seconds(60)));
  ASSERT_EQ(ReplyResult(server.Call("BASIC", "StartupModules")), "Success");
  dev3.Release();
  fetch.get();
  ASSERT_TRUE(server.WaitModule("LAST", "ONLINE", std::chrono::seconds(60)));
  const std::string log = server.StderrText();
  const size_t restart = log.rfind("StartupModules: start...");
  const size_t config = log.find("CONFIG startup...", restart);
  const size_t last = log.find("LAST startup...", restart);
  ASSERT_NE(config, std::string::npos) << log.substr(restart);
  EXPECT_LT(config, last) << log.substr(restart);
  EXPECT_EQ(DocText(server.Call("BASIC", "GetServerInfo"), "Document/Modules/ALARM"), "ONLINE");
}
