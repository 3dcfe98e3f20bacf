// The alarm device, MQTT and mail script functions on the running server,
// against their real peers: alarm devices emulated on 127.0.0.3, .4 and
// .6 (one closing at once, one silent, one cutting its A/D reply), a
// mosquitto broker with mosquitto_sub speaking MQTT 3.1 beside it, and an
// SMTP sink and dovecot's POP3 server. The tables are tests/support/lua/
// alarm.lua, mqtt.lua and mail.lua.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support/ScriptTables.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"
#include "support/MqttBroker.h"
#include "support/MqttConfig.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;

namespace {

class ScriptDeviceTables : public ::testing::Test {
 protected:
  // Starts a server with Settings, after Prepare has written its files,
  // and waits for SCRIPT and Modules.
  void Start(const std::function<void(CastraServer&)>& Prepare, const std::map<std::string, std::string>& Settings,
             const std::vector<std::string>& Modules) {
    CastraServer::Options o;
    o.Settings = Settings;
    server_ = std::make_unique<CastraServer>(o);
    const fs::path scripts = tables::WriteTableScripts(*server_);
    WriteFileBytes(scripts / "code.lua", "assert(loadstring(g_params.code))()");
    if (Prepare) Prepare(*server_);
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("SCRIPT", "ONLINE"));
    for (const std::string& m : Modules) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m;
    }
  }
  CastraServer& S() { return *server_; }

  std::unique_ptr<CastraServer> server_;
};

}  // namespace

// Towers, sensors and I/O boards on 127.0.0.3, .4 and .6; a device that
// closes at once, one that stays silent and one whose A/D reply is cut.
TEST_F(ScriptDeviceTables, AlarmDevices) {
  using Fault = TAlarmDeviceEmulator::TFault;
  TAlarmDeviceEmulator tower{"127.0.0.3"}, mute{"127.0.0.3"}, board{"127.0.0.4"}, gone{"127.0.0.4"},
      sensor{"127.0.0.6"}, cutter{"127.0.0.6"};
  tower.SetSignal(0x15);  // Red, Green, Beep2
  board.SetDOutput(0xA5);
  board.SetDInput(0xC3);
  std::vector<std::uint16_t> ramp(1024), thrice(1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    ramp[i] = static_cast<std::uint16_t>(i);
    thrice[i] = static_cast<std::uint16_t>(i * 3 % 1024);
  }
  board.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(1, 10, 3, ramp));
  board.SetADBlock(2, TAlarmDeviceEmulator::ADBlock(0, 0, 0, std::vector<std::uint16_t>(1024, 7)));
  board.SetADBlock(4, TAlarmDeviceEmulator::ADBlock(1, 0, 0, thrice));
  gone.SetFault(Fault::AcceptClose);
  mute.SetFault(Fault::Silent);
  cutter.SetFault(Fault::ADCut, 3000);
  Start(
      [&](CastraServer& s) {
               WriteAlarmDeviceFile(s.ConfigFolder() + "/alarmdevice.xml",
                                    {AlarmDeviceItem("Tower", tower, "RUNDLE"),
                                     AlarmDeviceItem("Board", board, "VUROVURE"),
                                     AlarmDeviceItem("Sensor", sensor, "PULSOR", true),
                                     AlarmDeviceItem("Gone", gone, "VUROVURE", true),
                                     AlarmDeviceItem("警報灯", tower, "RUNDLE"),
                                     AlarmDeviceItem("Cutter", cutter, "VUROVURE"),
                                     AlarmDeviceItem("Mute", mute, "RUNDLE")});
      },
      {}, {"ALARM"});
  tables::CheckTable(S(), "alarm");
  EXPECT_EQ(tower.Signal(), 0x96);  // Yellow, Green, Beep2, BlinkingGreen
  EXPECT_EQ(board.DOutput(), 0x05);  // 300 was refused, not cut to 0x2C
  EXPECT_EQ(sensor.DOutput(), 0xFF);
  EXPECT_EQ(sensor.Message(), "Pump <3> & [A]" + std::string(18, ' '));
  EXPECT_NE(sensor.Clock(), 0u);
  EXPECT_EQ(sensor.Resets(), 1);
  // AD1 low, AD1 high, AD2 low, AD2 high, ...
  const std::array<std::uint8_t, 8> flags = board.RangeFlags();
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 1);
  // A lost device was contacted once, by the call that found it lost.
  EXPECT_EQ(gone.Connections(), 1);
  EXPECT_EQ(mute.Connections(), 1);
  tables::CheckRunEnds(S(), {
      {"rundle_set('Tower', 'red', true)", "incorrect argument (rundle_set)"},
      {"alarm_adrange_flag_set('Board', 0, true, true)", "incorrect argument (alarm_adrange_flag_set)"},
      {"alarm_adrange_flag_set('Board', 5, true, true)", "incorrect argument (alarm_adrange_flag_set)"},
      {"rundle_get()", "incorrect argument (rundle_get)"},
      {"alarm_all_list(1)", "incorrect argument (alarm_all_list)"},
      {"alarm_adbuff_get()", "incorrect argument (alarm_adbuff_get)"},
  });
  EXPECT_EQ(board.RangeFlags(), flags);
}

// Two end points on a mosquitto broker; mosquitto_sub speaking MQTT 3.1
// sees what the script published, and only that.
TEST_F(ScriptDeviceTables, MqttEndPoints) {
  using namespace std::chrono_literals;
  MqttBroker broker;
  MqttEndPointSpec plant;
  plant.Title = "Plant";
  plant.ClientID = "castra-plant";
  plant.Port = std::to_string(broker.Port());
  plant.User = "castra";
  plant.Password = "s3cret";
  plant.WillTopic = "will/plant";
  plant.WillMessage = "bye <&>";
  plant.WillQoS = "1";
  MqttEndPointSpec spare = plant;
  spare.Title = "Spare";
  spare.ClientID = "castra-spare";
  spare.WillTopic = spare.WillMessage = "";
  spare.WillQoS = "0";
  Start([&](CastraServer& s) { WriteMqttConfig(s.Home(), {plant, spare}); }, {}, {"MQTT"});
  TempDir out;
  auto seen = broker.Subscribe("out/#", 4, 30, out.Path() + "/seen");
  tables::CheckTable(S(), "mqtt", {{"port", std::to_string(broker.Port())}});
  ASSERT_TRUE(seen->Wait(30s));
  EXPECT_EQ(seen->Output(), "out/text Pump <3> & 日本\nout/q1 q1\nout/q2 q2\nout/hex ABC\n");
  // Retain "True" from the number 0: a later subscriber still gets it.
  auto late = broker.Subscribe("out/q1", 1, 10, out.Path() + "/late");
  ASSERT_TRUE(late->Wait(15s));
  EXPECT_EQ(late->Output(), "out/q1 q1\n");
  EXPECT_FALSE(S().Log().Contains("s3cret"));
  tables::CheckRunEnds(S(), {
      {"mqtt_subscribe('castra-plant', 'a')", "incorrect argument (mqtt_subscribe)"},
      {"mqtt_unsubscribe('castra-plant', 'a', 1, 2)", "incorrect argument (mqtt_unsubscribe)"},
      {"mqtt_publish('castra-plant', 'a')", "incorrect argument (mqtt_publish)"},
      {"mqtt_publish_hex('c', 't', '00', 0, false, 1, 2)", "incorrect argument (mqtt_publish_hex)"},
      {"mqtt_connect()", "incorrect argument (mqtt_connect)"},
      {"mqtt_all_list(1)", "incorrect argument (mqtt_all_list)"},
      {"topic_to_tbl('a', 'b')", "incorrect argument (topic_to_tbl)"},
  });
}

// Mails sent through the SMTP sink and read from dovecot's POP3 mailbox.
TEST_F(ScriptDeviceTables, Mail) {
  MailSmtpSink sink;
  MailPop3Server pop;
  for (const char* f : {"iso2022jp.eml", "multipart-attachments.eml", "qp-body.eml"}) pop.AddMail(MailFixture(f));
  std::map<std::string, std::string> settings;
  AddMailSettings(settings, sink, pop);
  Start({}, settings, {"MAIL"});
  ASSERT_EQ(ReplyResult(S().Call("MAIL", "UpdatePooledSession",
                                 {{"From", "boss@example.com"}, {"SessionToken", "TOK-boss-1"}})),
            "Success");
  tables::CheckTable(S(), "mail");
  ASSERT_TRUE(sink.WaitMails(4));
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 4u) << "a refused mail reached the sink";
  const char* expected[] = {
      "Subject: Three arguments\n",
      "Subject: From a table\n",
      "Subject: From arguments\n",
      "Subject: 長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名長い件名"
      "長い件名長い件名長い件名長い件名長い件名長い件名長い件名\n",
  };
  const char* bodies[] = {"--\n", "--\n第1行\nline 2\n", "--\na\nb\n", "--\nlong\n"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mails[i].RcptTo, std::vector<std::string>{"operator@example.com"}) << i;
    const std::string decoded = PythonDecodeMail(mails[i].Text);
    EXPECT_NE(decoded.find(expected[i]), std::string::npos) << decoded;
    EXPECT_NE(decoded.find(bodies[i]), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("not a line"), std::string::npos) << decoded;
  }
  EXPECT_EQ(pop.MailCount(), 0u);
  EXPECT_FALSE(S().Log().Contains("mail_send:"));
  EXPECT_FALSE(S().Log().Contains("mail_delete:"));
  EXPECT_FALSE(S().Log().Contains("TOK-boss-1"));
  tables::CheckRunEnds(S(), {
      {"mail_send('a', 'b')", "incorrect argument (mail_send)"},
      {"mail_retrieve_header(1)", "incorrect argument (mail_retrieve_header)"},
      {"mail_receive()", "incorrect argument (mail_receive)"},
      {"mail_delete()", "incorrect argument (mail_delete)"},
      {"get_authorized_session()", "incorrect argument (get_authorized_session)"},
  });
}
