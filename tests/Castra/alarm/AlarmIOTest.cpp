// ALARM digital I/O and A/D commands against emulated devices.

#include <gtest/gtest.h>

#include <sstream>

#include "AlarmTestHost.h"

using namespace alarm_test;
using castra_test::DocText;
using castra_test::ReplyNode;
using castra_test::TAlarmDeviceEmulator;

namespace {

// Runs the module against three configured devices, started before each test body: Board on dev3
// of type VUROVURE, Tower on dev4 of the default type, and Sim on dev5 of type RUNDLE. A test sets
// a state or a fault on an emulator, sends a command through Call, then checks the reply, the
// bytes the emulator received and the device record. gtest builds the members before SetUp runs,
// so dev5 exists by the time its Item is made.
class AlarmIO : public AlarmFixture {
 protected:
  void SetUp() override {
    Start({Item("Board", dev3, "VUROVURE"), Item("Tower", dev4), Item("Sim", dev5, "RUNDLE", "Line1")});
    board = UID("Board");
  }
  std::string board;
  TAlarmDeviceEmulator dev5{"127.0.0.5"};
};

}  // namespace

TEST_F(AlarmIO, OutputsAndInputs) {
  dev3.SetDOutput(10);
  kovel::Lines r = Call("GetDOUTPUT", {{"UID", board}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "UID"), board);
  // Decimal 10 comes back as "0A": the byte is reported as two upper-case hex digits.
  EXPECT_EQ(DocText(r, "Document/DOUTPUT"), "0A");
  dev3.SetDInput(0xC3);
  EXPECT_EQ(DocText(Call("GetDINPUT", {{"UID", board}}), "Document/DINPUT"), "C3");

  EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", "FF"}})), "Success");
  EXPECT_EQ(dev3.DOutput(), 0xFF);
  // The element is read as hex and a single digit is enough, so "5" becomes 0x05.
  EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", "5"}})), "Success");
  EXPECT_EQ(dev3.DOutput(), 0x05);
  // A value beyond one byte is refused, never cut to its low byte.
  const int before = dev3.Connections();
  for (const char* wide : {"100", "12C", "FFFFFFFF"}) {
    EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", wide}})), "Fail:DOUTPUT out of range (00 to FF)")
        << wide;
  }
  // Keeping the low byte would have left 00, 2C or FF for the three wide values, so the 05 from
  // the earlier write proves that none of them got through.
  EXPECT_EQ(dev3.DOutput(), 0x05);
  // The text is parsed with a "$" put in front of it, which is why an empty element is quoted as a
  // bare "$" in the message.
  EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", ""}})),
            "Fail:'$' is not a valid integer value");
  EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", "G1"}})),
            "Fail:'$G1' is not a valid integer value");
  // Wide, empty and non-hex values are turned down before a connection is opened, so the count has
  // not moved.
  EXPECT_EQ(dev3.Connections(), before);

  // A missing UID and a UID that matches no device give different texts; callers can tell them
  // apart.
  EXPECT_EQ(Outcome(Call("GetDOUTPUT")), "Fail:uid parameter null");
  EXPECT_EQ(Outcome(Call("GetDINPUT", {{"UID", "AR0"}})), "Fail:uid parameter error");
}

TEST_F(AlarmIO, AFailingDeviceIsMarkedAndThenRefused) {
  host.Cfg.EditSection<castra::TAlarmSettings>().UseErrorEventScript = true;
  // A silent device takes the request but sends nothing back, hence the "0 of 1 bytes" in the log
  // below.
  dev3.SetFault(Fault::Silent);
  kovel::Lines r = Call("GetDOUTPUT", {{"UID", board}});
  EXPECT_EQ(Outcome(r), "Fail:ReceiveDOUTPUTFromDevice failed");
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "");
  // The failure is logged twice: once with the socket detail and the UID, and once as the short
  // text that the caller also gets in the reply.
  EXPECT_TRUE(host.Logged("ALARM|GetDOUTPUT:*ERROR* ReceiveDOUTPUTFromDevice failed, Socket Read Error, "
                          "the device answered 0 of 1 bytes, UID = " + board));
  EXPECT_TRUE(host.Logged("ALARM|GetDOUTPUT:*EXCEPTION* ReceiveDOUTPUTFromDevice failed"));
  EXPECT_TRUE(Record("Board").Lost());
  ASSERT_EQ(host.Scripts().size(), 1u);
  EXPECT_EQ(host.Scripts()[0].second, (Params{{"DeviceName", "Board"}}));

  // The emulator works again from here on, so the refusals that follow come from the lost mark in
  // the record and not from the device.
  dev3.SetFault(Fault::None);
  const int before = dev3.Connections();
  EXPECT_EQ(Outcome(Call("GetDINPUT", {{"UID", board}})), "Fail:device network error");
  // With silent, a marked device gives "Success" and its UID but a Document without children, so a
  // caller has to check for the missing DINPUT element.
  r = Call("GetDINPUT", {{"UID", board}}, {{"silent", "yes"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "UID"), board);
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  ASSERT_TRUE(kovel::FindPath(doc, "Document"));
  EXPECT_FALSE(kovel::FindPath(doc, "Document").first_child());
  // The range check commands word the same refusal differently: "connection lost" instead of
  // "device network error".
  EXPECT_EQ(Outcome(Call("GetADRangeCheckRunFlag", {{"UID", board}})), "Fail:connection lost");
  // Silent turns the refusal of a write into "Success" as well, although the connection count
  // below shows that nothing was sent.
  EXPECT_EQ(Outcome(Call("PutDOUTPUT", {{"UID", board}, {"DOUTPUT", "1"}}, {{"silent", "yes"}})), "Success");
  EXPECT_EQ(dev3.Connections(), before);

  // With silent, a read that fails answers "Success" with an empty block.
  dev4.SetFault(Fault::Refuse);
  r = Call("GetDOUTPUT", {{"UID", UID("Tower")}}, {{"silent", "yes"}});
  EXPECT_EQ(Outcome(r), "Success");
  kovel::LoadLines(doc, r);
  EXPECT_FALSE(kovel::FindPath(doc, "Document").first_child());
  EXPECT_TRUE(Record("Tower").Lost());
}

TEST_F(AlarmIO, UpdateOutputsReadsAndWritesEachBoardOrTower) {
  dev3.SetDOutput(0x01);
  dev4.SetDOutput(0x80);
  // Only the named bits change. Board goes from 0x01 to 0x02, as bit 0 is cleared and bit 1 set;
  // Tower goes from 0x80 to 0x82, keeping bit 7 because no element names it.
  kovel::Lines r = Call("UpdateDOUTPUT", {{"Group", "Line1"}, {"DOUTPUT_0", "OFF"}, {"DOUTPUT_1", "ON"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(dev3.DOutput(), 0x02);
  EXPECT_EQ(dev4.DOutput(), 0x82);
  EXPECT_TRUE(dev5.Requests().empty());  // RUNDLE: no traffic ...
  EXPECT_EQ(Record("Sim").CurrentMasterAlarm, "UNKNOWN");  // ... but taken as a target

  // Without any element each byte is read and written back as it was.
  dev3.ClearRequests();
  EXPECT_EQ(Outcome(Call("UpdateDOUTPUT", {{"UID", board}})), "Success");
  EXPECT_EQ(dev3.Requests(), (std::vector<std::string>{"g", std::string("o\x02", 2)}));

  // A value other than ON/OFF is refused before any device is read.
  dev3.ClearRequests();
  // The comparison is case-sensitive, so "on" is an illegal value here.
  EXPECT_EQ(Outcome(Call("UpdateDOUTPUT", {{"UID", board}, {"DOUTPUT_3", "on"}})), "Fail:illeagal alarm value");
  EXPECT_TRUE(dev3.Requests().empty());
  EXPECT_EQ(Outcome(Call("UpdateDOUTPUT")), "Fail:search parameter error");

  dev4.SetFault(Fault::Refuse);
  // Board comes through the same command unmarked: one unreachable target fails the reply, but the
  // lost mark goes to that target alone.
  r = Call("UpdateDOUTPUT", {{"Group", "Line1"}, {"DOUTPUT_7", "OFF"}});
  EXPECT_EQ(Outcome(r), "Fail:device network error");
  EXPECT_TRUE(host.Logged("UpdateDOUTPUT:*WARNING* ReceiveDOUTPUTFromDevice failed, "));
  EXPECT_TRUE(Record("Tower").Lost());
  EXPECT_FALSE(Record("Board").Lost());
}

TEST_F(AlarmIO, RangeCheckFlags) {
  // A request goes out for each non-empty element: 'E', the channel, 1 for HIGH or 0 for LOW, then
  // 1 for "ON". The lower-case "on" is sent as 0 rather than refused, unlike in UpdateDOUTPUT, and
  // the empty AD3_LOW sends nothing. The expected strings carry a length because they contain zero
  // bytes.
  EXPECT_EQ(Outcome(Call("UpdateADRangeCheckRunFlag",
                         {{"UID", board}, {"AD1_LOW", "ON"}, {"AD2_HIGH", "on"}, {"AD4_HIGH", "ON"}, {"AD3_LOW", ""}})),
            "Success");
  EXPECT_EQ(dev3.Requests(), (std::vector<std::string>{std::string("E\x01\x00\x01", 4), std::string("E\x02\x01\x00", 4),
                                                        std::string("E\x04\x01\x01", 4)}));
  dev3.ClearRequests();
  EXPECT_EQ(Outcome(Call("UpdateADRangeCheckRunFlag", {{"UID", board}})), "Success");
  EXPECT_TRUE(dev3.Requests().empty());

  // The device sends the flags in pairs, low then high for each channel, while the reply lists the
  // four LOW flags first. Index 3 is therefore AD2_HIGH and index 7 AD4_HIGH, whose 5 reads as ON
  // because any non-zero byte does.
  dev3.SetRangeFlags({1, 0, 0, 1, 0, 0, 0, 5});
  kovel::Lines r = Call("GetADRangeCheckRunFlag", {{"UID", board}});
  EXPECT_EQ(Outcome(r), "Success");
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  std::string flags;
  // Walking the siblings from UID onwards pins the order of the elements and shows that nothing
  // follows the last flag.
  for (pugi::xml_node n = kovel::FindPath(doc, "Reply/UID"); n; n = n.next_sibling()) {
    flags += std::string(n.name()) + "=" + n.text().get() + " ";
  }
  EXPECT_EQ(flags, "UID=" + board +
                       " AD1_LOW=ON AD2_LOW=OFF AD3_LOW=OFF AD4_LOW=OFF AD1_HIGH=OFF AD2_HIGH=ON AD3_HIGH=OFF AD4_HIGH=ON ");

  dev3.SetFault(Fault::AcceptClose);
  EXPECT_EQ(Outcome(Call("GetADRangeCheckRunFlag", {{"UID", board}})), "Fail:GetADRangeCheckRunFlag failed");
  // The failed read marked the device. Even an update without elements, which needed no traffic
  // above, is now refused.
  EXPECT_EQ(Outcome(Call("UpdateADRangeCheckRunFlag", {{"UID", board}})), "Fail:connection lost");
}

TEST_F(AlarmIO, ADBufferWithSummariesAndData) {
  std::vector<std::uint16_t> ramp(1024);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i);
  // With the overflow flag set and both pointers at 0 the whole ring counts: 1024 samples with a
  // mean of 511.5, reported as 512. The last value is the one before the write pointer, which
  // wraps from slot 0 back to slot 1023.
  dev3.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(1, 0, 0, ramp));
  dev3.SetADBlock(2, TAlarmDeviceEmulator::ADBlock(0, 2, 0, {3, 4}));
  kovel::Lines r = Call("GetADBuffer", {{"UID", board}});
  ASSERT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "UID"), board);
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  pugi::xml_node ch1 = kovel::FindPath(doc, "Document/ADBuffer/CH1");
  std::string fields;
  for (pugi::xml_node n : ch1.children()) {
    fields += n.name();
    // The text of Data is left out as it holds the whole ramp; its layout is checked further down.
    if (std::string(n.name()) != "Data") fields += std::string("=") + n.text().get();
    fields += " ";
  }
  EXPECT_EQ(fields,
            "Overflow=1 NextWritePointer=0 TransferPointer=0 Sample=1024 MeanValue=512 MaxValue=1023 "
            "MinValue=0 LastValue=1023 Data ");
  EXPECT_EQ(DocText(r, "Document/ADBuffer/CH2/MeanValue"), "4");  // 3.5 to the even 4
  EXPECT_EQ(DocText(r, "Document/ADBuffer/CH3/Sample"), "0");
  ASSERT_TRUE(kovel::FindPath(doc, "Document/ADBuffer/CH4"));

  // On the wire the value lines stand alone between the Data tags.
  std::string text;
  for (const auto& l : r) text += l + "\n";
  const std::size_t start = text.find("<Data>");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(text.compare(start, 7, "<Data>\n"), 0);
  EXPECT_NE(text.find("\n1020,1021,1022,1023\n</Data>"), std::string::npos);

  r = Call("GetADBuffer", {{"UID", board}}, {{"summary_only", "yes"}});
  kovel::LoadLines(doc, r);
  EXPECT_FALSE(kovel::FindPath(doc, "Document/ADBuffer/CH1/Data"));
  EXPECT_EQ(DocText(r, "Document/ADBuffer/CH1/LastValue"), "1023");
}

TEST_F(AlarmIO, ADBufferFailures) {
  // This good read leaves a mean of 8 behind, from 7 and 9, which the last part of the test looks
  // for again.
  dev3.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(0, 2, 0, {7, 9}));
  ASSERT_EQ(Outcome(Call("GetADBuffer", {{"UID", board}})), "Success");

  // A pointer outside the ring is a failed exchange, never a read past the
  // samples.
  dev4.SetADBlock(2, TAlarmDeviceEmulator::ADBlock(0, 5000, 0, {}));
  kovel::Lines r = Call("GetADBuffer", {{"UID", UID("Tower")}});
  EXPECT_EQ(Outcome(r), "Fail:ReceiveADBuffFromDevice failed");
  EXPECT_TRUE(host.Logged("ReceiveADBuffFromDevice:*ERROR* ReceiveADBuffFromDevice failed, A/D pointer out of range, CH2"));
  EXPECT_TRUE(host.Logged("ReceiveADBuffFromDevice:*EXCEPTION* ReceiveADBuffFromDevice failed"));
  EXPECT_TRUE(Record("Tower").Lost());

  // Silent on a lost device: an empty ADBuffer.
  r = Call("GetADBuffer", {{"UID", UID("Tower")}}, {{"silent", "yes"}});
  EXPECT_EQ(Outcome(r), "Success");
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  ASSERT_TRUE(kovel::FindPath(doc, "Document/ADBuffer"));
  EXPECT_FALSE(kovel::FindPath(doc, "Document/ADBuffer").first_child());

  // Silent on a read cut short: the store as far as the read got, with the
  // summaries of the last good read.
  dev5.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(0, 4, 1, {0, 100, 200, 300}));
  dev5.SetFault(Fault::ADCut, 3000);
  r = Call("GetADBuffer", {{"UID", UID("Sim")}}, {{"silent", "yes"}});
  EXPECT_EQ(Outcome(r), "Success");
  // The 4 comes from the cut read, as channel 1 fits within the first 3000 bytes. The mean is
  // still the one from Board, so samples and summaries in such a reply can belong to different
  // devices.
  EXPECT_EQ(DocText(r, "Document/ADBuffer/CH1/NextWritePointer"), "4");
  EXPECT_EQ(DocText(r, "Document/ADBuffer/CH1/MeanValue"), "8");  // 7 and 9 of the last good read
  EXPECT_TRUE(Record("Sim").Lost());
}
