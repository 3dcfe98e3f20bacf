// CSVIF packets for the alarm devices on the running server: ALARM's
// commands on emulated devices, and the devices' own reports, which come
// as CSV packets to the address that SetCSVIFConfig gave them and run
// their event scripts.
#include <filesystem>

#include "support/CsvifTest.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"

using namespace csvif_test;
using namespace castra_test;

namespace {

struct TDevice {
  const char* Type;
  const char* Name;
  const char* Group;
  TAlarmDeviceEmulator* Emulator;
};

class CsvifAlarm : public CsvifServer {
 protected:
  void SetUp() override {
    tower.SetSignal(0x05);  // Red and Green
    tower.SetDInput(0x0A);
    tower.SetDOutput(0x03);
    unit.SetDInput(0x01);
    unit.SetDOutput(0x81);
    unit.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(0, 3, 0, {100, 200, 300}));
    // The device file, in the folder the server will use.
    home = std::make_unique<TempDir>();
    std::string items;
    for (const TDevice& d : devices) {
      items += std::string("<Item><Enabled>True</Enabled><Type>") + d.Type + "</Type><Name>" + d.Name +
               "</Name><Group>" + d.Group + "</Group><IsSystemAlertDevice>False</IsSystemAlertDevice><HostName>" +
               d.Emulator->Address() + "</HostName><PortNumber>" + std::to_string(d.Emulator->Port()) +
               "</PortNumber></Item>";
    }
    std::filesystem::create_directories(home->Path() + "/Norvane");
    WriteFileBytes(home->Path() + "/Norvane/alarmdevice.xml",
                   std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"") + kovel::KOVEL_NAMESPACE +
                       "\"><Description>csv test</Description><LastUpdate>2024/01/02 03:04:05</LastUpdate>"
                       "<AlarmDeviceList>" + items + "</AlarmDeviceList></Document>");
    CastraServer::Options o;
    o.Home = home->Path();
    StartServer(o);
    ASSERT_TRUE(Server->WaitModule("ALARM", "ONLINE"));
  }
  std::string UIDOf(const std::string& Name) {
    return ReplyNode(Server->Call("ALARM", "FindDeviceByName", {{"Name", Name}}), "UID");
  }

  TAlarmDeviceEmulator tower{"127.0.0.3"}, unit{"127.0.0.4"}, lamp{"127.0.0.6"};
  const TDevice devices[3] = {{"PULSOR", "Tower", "A", &tower}, {"VUROVURE", "IOUnit", "", &unit}, {"RUNDLE", "Lamp", "B", &lamp}};
  std::unique_ptr<TempDir> home;
};

}  // namespace

TEST_F(CsvifAlarm, DeviceListsAndReadings) {
  TCsvAnswer r = Packet("ALARM_DEVICE_LIST", {});
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r["Name_1"], "Tower");
  EXPECT_EQ(r["Type_2"], "VUROVURE");
  EXPECT_EQ(r["Group_3"], "B");
  EXPECT_EQ(r["LostConnection_1"], "");
  EXPECT_EQ(r["UID_1"], UIDOf("Tower"));
  // Only Type given: the PULSOR devices, and every device whose UID, Name
  // or Group is empty (the given ones are).
  r = Packet("ALARM_DEVICE_LIST", Items({{"Type", "PULSOR"}}));
  EXPECT_EQ(r.Items.Titles().size(), 2u + 10u);
  EXPECT_EQ(r["Name_1"], "Tower");
  EXPECT_EQ(r["Name_2"], "IOUnit");

  r = Packet("ALARM_DEVICE_GET", Items({{"Name", "Tower"}}));
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r["Red"], "ON");
  EXPECT_EQ(r["Yellow"], "OFF");
  EXPECT_EQ(r["Green"], "ON");
  EXPECT_EQ(r["DINPUT_1"], "ON");
  EXPECT_EQ(r["DINPUT_2"], "OFF");
  EXPECT_EQ(r["DOUTPUT_1"], "ON");
  EXPECT_FALSE(r.Items.TitleFound("DOUTPUT_4"));
  EXPECT_EQ(r.Items.Titles().size(), 2u + 8 + 4 + 4 + 4);

  r = Packet("ALARM_DEVICE_GET", Items({{"UID", UIDOf("IOUnit")}}));
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_FALSE(r.Items.TitleFound("Red"));
  EXPECT_EQ(r["AD_0"], DocText(Server->Call("ALARM", "GetADBuffer", {{"UID", UIDOf("IOUnit")}}, {"summary_only=yes"}),
                               "Document/ADBuffer/CH1/LastValue"));
  EXPECT_EQ(r["DINPUT_0"], "ON");
  EXPECT_EQ(r["DOUTPUT_7"], "ON");
  EXPECT_EQ(r["DOUTPUT_6"], "OFF");

  r = Packet("ALARM_DEVICE_GET", Items({{"Name", "Lamp"}}));
  EXPECT_EQ(r.Items.Titles().size(), 2u + 8);

  // No device, or two different ones, is no selection.
  for (const Pairs& p : {Pairs{{"Name", "Nobody"}}, Pairs{{"UID", UIDOf("Tower")}, {"Name", "Lamp"}}}) {
    r = Packet("ALARM_DEVICE_GET", Items(p));
    EXPECT_EQ(r.Error(), "device selection error");
  }
}

TEST_F(CsvifAlarm, DeviceCommands) {
  TCsvAnswer r = Packet("ALARM_DEVICE_UPDATE", Items({{"Name", "Tower"}, {"Yellow", "ON"}, {"Red", "OFF"},
                                                      {"Message", "50% <done> a&b"}, {"DOUTPUT_2", "ON"}}));
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(tower.Signal() & 0x03, 0x02);  // Red off, Yellow on
  EXPECT_EQ(tower.Message().substr(0, 15), "50% <done> a&b ");
  EXPECT_EQ(tower.DOutput(), 0x07);
  // None of the titles: nothing to do.
  tower.ClearRequests();
  EXPECT_EQ(Packet("ALARM_DEVICE_UPDATE", Items({{"Name", "Tower"}})).Status(), "Success");
  EXPECT_TRUE(tower.Requests().empty());

  EXPECT_EQ(Packet("ALARM_DEVICE_RESET", Items({{"UID", UIDOf("Tower")}})).Status(), "Success");
  EXPECT_EQ(tower.Resets(), 1);
  EXPECT_EQ(Packet("ALARM_DEVICE_SYNCCLOCK", Items({{"Name", "Tower"}, {"AlterDateTime", "2024/05/06 07:08:09"}})).Status(),
            "Success");
  EXPECT_NE(tower.Clock(), 0u);

  // ALARM's failure text follows the command's name, its comma a point.
  r = Packet("ALARM_DEVICE_UPDATE", Items({{"Name", "Tower"}, {"Red", "maybe"}}));
  EXPECT_EQ(r.Error(), "FetchAndUpdateAlarm failed. illeagal alarm value");
}

TEST_F(CsvifAlarm, DeviceReportsRunTheirScripts) {
  for (const char* type : {"ALARM_BUTTON_PUSH", "ALARM_DINPUT_CHANGE", "ALARM_ADRANGE_EXCEED"}) {
    WriteScript(type, std::string("log_msg('") + type +
                          " from ' .. tostring(g_params.DeviceName) .. ' button ' .. tostring(g_params.Button) .. "
                          "' note ' .. tostring(g_params.Note), 'CsvTest')\n");
  }
  // The device learns where to report.
  kovel::Lines q;
  kovel::BuildCmdSkel2("ALARM", "SetCSVIFConfig", q, {});
  kovel::AddRequestNode("UID", UIDOf("Tower"), q);
  pugi::xml_document d;
  kovel::LoadLines(d, q);
  pugi::xml_node c = d.document_element().append_child("Document").append_child("CSVIFConfig");
  c.append_child("Server").text() = "127.0.0.1";
  c.append_child("Port").text() = std::to_string(CsvPort).c_str();
  ASSERT_EQ(ReplyResult(Server->Call(kovel::SaveLines(d))), "Success");
  ASSERT_EQ(tower.ROMLongword(112), 0x7F000001u);
  const int reportPort = static_cast<int>(tower.ROMLongword(116));

  // The device reports from its own address to the port it was given.
  for (const char* type : {"ALARM_BUTTON_PUSH", "ALARM_DINPUT_CHANGE", "ALARM_ADRANGE_EXCEED"}) {
    TCsvAnswer r = PacketFrom(tower.Address(), type,
                              Items({{"IPAddress", tower.Address()}, {"Button", "2"}, {"Note", "a&b <c> 50%"}}),
                              reportPort);
    EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"})) << type;
    EXPECT_EQ(r.Status(), "Success") << r.Error();
    EXPECT_TRUE(Server->Log().WaitFor(std::string(type) + " from Tower button 2 note a&b <c> 50%")) << type;
  }
  // An address no reachable device has: no script runs.
  TCsvAnswer r = PacketFrom("127.0.0.7", "ALARM_BUTTON_PUSH", Items({{"IPAddress", "127.0.0.7"}, {"Button", "9"}}));
  EXPECT_EQ(r.Error(), "FindDeviceNameByHost failed");
  // Without IPAddress the script runs without DeviceName.
  r = Packet("ALARM_BUTTON_PUSH", Items({{"Button", "3"}}));
  EXPECT_EQ(r.Status(), "Success");
  EXPECT_TRUE(Server->Log().WaitFor("ALARM_BUTTON_PUSH from nil button 3"));
  EXPECT_FALSE(Server->Log().Contains("button 9"));
}
