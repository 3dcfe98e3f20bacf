// ALARM device configuration commands: ROM settings, range limits, the
// CSV packet destination and the network settings of an emulated device.

#include <gtest/gtest.h>

#include "AlarmTestHost.h"

using namespace alarm_test;
using castra_test::DocText;
using castra_test::ReplyNode;

namespace {

// Starts the host with two devices, "Unit" on dev3 and "Other" on dev4, and keeps Unit's UID
// because nearly every command is addressed by it. Other serves where a test needs a device whose
// state is separate from Unit's.
class AlarmConfig : public AlarmFixture {
 protected:
  void SetUp() override {
    Start({Item("Unit", dev3), Item("Other", dev4)});
    unit = UID("Unit");
  }
  std::string unit;
};

}  // namespace

TEST_F(AlarmConfig, SettingBytes) {
  kovel::Lines r = Call("Set_DIO_FLAG", {{"UID", unit}, {"ConfigValue", "1"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "UID"), "");  // no body
  // A byte write is "B", a two-byte ROM address with the high byte first, and the value: here
  // address 0x32, value 1. The explicit length is needed because the string would otherwise end at
  // the first zero byte.
  EXPECT_EQ(dev3.Requests().back(), std::string("B\x00\x32\x01", 4));
  r = Call("Get_DIO_FLAG", {{"UID", unit}});
  EXPECT_EQ(Outcome(r), "Success");
  // The value comes back as two hexadecimal digits, even though it was set as "1".
  EXPECT_EQ(ReplyNode(r, "ConfigValue"), "01");
  EXPECT_EQ(ReplyNode(r, "AD1_LOW_VALUE"), "");

  // ConfigValue is read as hexadecimal and only its low byte is stored, so 1FF arrives as 0xFF.
  // Lower-case digits, as in "a5" below, are accepted too.
  Call("Set_DEVICE_INFO_LCD", {{"UID", unit}, {"ConfigValue", "1FF"}});
  EXPECT_EQ(dev3.ROMByte(53), 0xFF);
  Call("Set_ALARM_BUTTON_PUSH", {{"UID", unit}, {"ConfigValue", "a5"}});
  EXPECT_EQ(dev3.ROMByte(48), 0xA5);
  EXPECT_EQ(Outcome(Call("EraseConfig", {{"UID", unit}})), "Success");
  // Erasing goes out as an ordinary byte write of 0 to address 0.
  EXPECT_EQ(dev3.Requests().back(), std::string("B\x00\x00\x00", 4));
}

TEST_F(AlarmConfig, RangeLimits) {
  // The comparison below covers the whole request list, so requests made earlier must not be in
  // it.
  dev3.ClearRequests();
  EXPECT_EQ(Outcome(Call("Set_ALARM_ADRANGE_EXCEED", {{"UID", unit}, {"ConfigValue", "1"}, {"AD3_HIGH_VALUE", "900"}})),
            "Success");
  // The setting byte goes first, then one longword write for the single limit given; limits left
  // out are not written. AD3_HIGH_VALUE is at 144 + 4 * 6 = 168 (0xA8), and 900, read as decimal
  // unlike ConfigValue, is 0x384.
  EXPECT_EQ(dev3.Requests(), (std::vector<std::string>{std::string("B\x00\x34\x01", 4),
                                                        std::string("L\x00\xA8\x00\x00\x03\x84", 7)}));
  // The limits are eight longwords from address 144, the four low ones first and then the four
  // high ones.
  for (int i = 0; i < 8; ++i) dev3.SetROMLongword(144 + 4 * i, static_cast<std::uint32_t>(i * 100));
  // Replaces the last one, AD4_HIGH_VALUE at 144 + 4 * 7, with the largest value to show that
  // limits are written unsigned: 4294967295, not -1.
  dev3.SetROMLongword(172, 0xFFFFFFFF);
  kovel::Lines r = Call("Get_ALARM_ADRANGE_EXCEED", {{"UID", unit}});
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  std::string values;
  // Collects ConfigValue and whatever follows it, so the comparison fixes the names, their order
  // and the absence of further elements.
  for (pugi::xml_node n = kovel::FindPath(doc, "Reply/ConfigValue"); n; n = n.next_sibling()) {
    values += std::string(n.name()) + "=" + n.text().get() + " ";
  }
  EXPECT_EQ(values,
            "ConfigValue=01 AD1_LOW_VALUE=0 AD2_LOW_VALUE=100 AD3_LOW_VALUE=200 AD4_LOW_VALUE=300 "
            "AD1_HIGH_VALUE=400 AD2_HIGH_VALUE=500 AD3_HIGH_VALUE=600 AD4_HIGH_VALUE=4294967295 ");
  r = Call("Get_AD_CONVERT_FLAG", {{"UID", unit}});
  // Limits belong to the range setting alone; another A/D setting's reply has none.
  EXPECT_EQ(ReplyNode(r, "AD1_LOW_VALUE"), "");
}

TEST_F(AlarmConfig, BadValuesAndNamesTouchNoDevice) {
  // Gives Other a known alarm state first, so that the change to UNKNOWN at the end can be seen.
  dev4.SetSignal(1);
  Call("FetchAlarm", {{"UID", UID("Other")}});
  ASSERT_EQ(Record("Other").CurrentMasterAlarm, "ON");
  // Counted after the fetch above, which itself connects to dev4.
  const int before = dev3.Connections() + dev4.Connections();
  struct Case {
    const char* command;
    Params elements;
    const char* outcome;
  };
  // The "$" in '$XY' marks a hexadecimal value, while the limit '1k' is quoted without it because
  // it is read as decimal. In that case ConfigValue and AD1_LOW_VALUE are good, yet nothing is
  // sent: the values are checked before the first write. "Set_" leaves an empty setting name,
  // hence the two spaces in its message.
  const std::vector<Case> cases = {
      {"Set_DIO_FLAG", {{"UID", unit}}, "Fail:ConfigValue paratemer null"},
      {"Set_DIO_FLAG", {{"UID", unit}, {"ConfigValue", "XY"}}, "Fail:'$XY' is not a valid integer value"},
      {"Set_ALARM_ADRANGE_EXCEED", {{"UID", unit}, {"ConfigValue", "1"}, {"AD1_LOW_VALUE", "5"}, {"AD2_HIGH_VALUE", "1k"}},
       "Fail:'1k' is not a valid integer value"},
      {"Set_NO_SUCH", {{"UID", unit}, {"ConfigValue", "1"}}, "Fail:config NO_SUCH not found"},
      {"Get_NO_SUCH", {{"UID", unit}}, "Fail:config NO_SUCH not found"},
      {"Set_DIO_FLAG", {{"ConfigValue", "1"}}, "Fail:uid parameter null"},
      {"Get_DIO_FLAG", {{"UID", "ARX"}}, "Fail:uid parameter error"},
      {"SetCSVIFConfig", {{"UID", unit}}, "Fail:'' is not a valid integer value"},
      {"Set_", {{"UID", UID("Other")}, {"ConfigValue", "1"}}, "Fail:config  not found"},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call(c.command, c.elements);
    EXPECT_EQ(Outcome(r), c.outcome) << c.command;
    EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "") << c.command;
  }
  EXPECT_EQ(dev3.Connections() + dev4.Connections(), before);
  // Refused input says nothing about the connection, so the device must not be marked as lost.
  EXPECT_FALSE(Record("Unit").Lost());
  // A write takes its target before it checks the setting's name.
  EXPECT_EQ(Record("Other").CurrentMasterAlarm, "UNKNOWN");
}

TEST_F(AlarmConfig, CSVDestinationAndNetworkSettings) {
  kovel::Lines r = Call("GetCSVIFConfig", {{"UID", unit}});
  EXPECT_EQ(DocText(r, "Document/CSVIFConfig/Server"), "0.0.0.0");
  EXPECT_EQ(DocText(r, "Document/CSVIFConfig/Port"), "0");

  auto csv = [](pugi::xml_node m) {
    pugi::xml_node c = m.append_child("Document").append_child("CSVIFConfig");
    c.append_child("Server").text() = "192.168.10.5";
    c.append_child("Port").text() = "27102";
  };
  EXPECT_EQ(Outcome(Call("SetCSVIFConfig", {{"UID", unit}}, {}, csv)), "Success");
  EXPECT_EQ(dev3.ROMLongword(112), 0xC0A80A05u);
  EXPECT_EQ(dev3.ROMLongword(116), 27102u);
  r = Call("GetCSVIFConfig", {{"UID", unit}});
  EXPECT_EQ(DocText(r, "Document/CSVIFConfig/Server"), "192.168.10.5");
  EXPECT_EQ(DocText(r, "Document/CSVIFConfig/Port"), "27102");

  auto net = [](pugi::xml_node m) {
    pugi::xml_node c = m.append_child("Document").append_child("NetworkConfig");
    c.append_child("IP").text() = "10.1.2.3";
    c.append_child("NetMask").text() = "255.255.255.255";
    c.append_child("DefaultGatewayIP").text() = "10.1.2.254";
    c.append_child("Port").text() = "27103";
  };
  EXPECT_EQ(Outcome(Call("SetNetworkConfig", {{"UID", unit}}, {}, net)), "Success");
  EXPECT_EQ(dev3.NetConfig(), (std::array<std::uint32_t, 5>{0x0A010203, 0xFFFFFFFF, 0x0A010203, 0x0A0102FE, 27103}));
  // The read answers what the device holds, the network address as it is.
  dev3.SetNetConfig({0xCB007105, 0xFFFFFF00, 0x01020304, 0xCB007101, 80});
  r = Call("GetNetworkConfig", {{"UID", unit}});
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  std::string fields;
  for (pugi::xml_node n : kovel::FindPath(doc, "Document/NetworkConfig").children()) {
    fields += std::string(n.name()) + "=" + n.text().get() + " ";
  }
  EXPECT_EQ(fields, "IP=203.0.113.5 NetMask=255.255.255.0 NetAddr=1.2.3.4 DefaultGatewayIP=203.0.113.1 Port=80 ");
}

TEST_F(AlarmConfig, AFailedWriteMarksTheDeviceWithoutAnExceptionLine) {
  host.Cfg.EditSection<castra::TAlarmSettings>().UseErrorEventScript = true;
  dev3.SetFault(Fault::Refuse);
  kovel::Lines r = Call("Set_DIO_FLAG", {{"UID", unit}, {"ConfigValue", "1"}});
  EXPECT_EQ(Outcome(r), "Fail:SendConfigByteToDevice failed");
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "");
  // The same failure text reaches the reply in short form and the log with the socket's reason;
  // the match stops before the port number.
  EXPECT_TRUE(host.Logged("ALARM|SetApplicationConfig:*ERROR* SendConfigByteToDevice failed, Socket Error, "
                          "could not connect to 127.0.0.3:"));
  EXPECT_FALSE(host.Logged("SetApplicationConfig:*EXCEPTION*"));
  EXPECT_TRUE(Record("Unit").Lost());
  // One failed write runs the event script once, with the device's name as its only parameter.
  ASSERT_EQ(host.Scripts().size(), 1u);
  EXPECT_EQ(host.Scripts()[0].second, (Params{{"DeviceName", "Unit"}}));

  dev3.SetFault(Fault::None);
  // The device would answer again from here, yet both a write and a read are refused from its lost
  // mark alone, and the unchanged count shows that no connection was tried.
  const int before = dev3.Connections();
  EXPECT_EQ(Outcome(Call("EraseConfig", {{"UID", unit}})), "Fail:connection lost");
  EXPECT_EQ(Outcome(Call("Get_DIO_FLAG", {{"UID", unit}})), "Fail:connection lost");
  EXPECT_EQ(dev3.Connections(), before);

  // Uses Other because Unit is already lost and would be refused before any read. Here the
  // connection succeeds but the reply is one byte short of a longword, which marks the device as
  // lost just as a refused connection does.
  dev4.SetFault(Fault::ShortReply);
  r = Call("GetCSVIFConfig", {{"UID", UID("Other")}});
  EXPECT_EQ(Outcome(r), "Fail:ReceiveConfigLongwordFromDevice failed");
  EXPECT_TRUE(host.Logged("GetCSVIFConfig:*ERROR* ReceiveConfigLongwordFromDevice failed, Socket Read Error, "
                          "the device answered 3 of 4 bytes"));
  EXPECT_TRUE(Record("Other").Lost());
}
