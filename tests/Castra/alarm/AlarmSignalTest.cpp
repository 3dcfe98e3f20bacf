// ALARM signal and master-alarm commands against emulated devices.

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "AlarmTestHost.h"

using namespace alarm_test;
using castra_test::DocText;
using castra_test::ReplyNode;

namespace {

// Holds the setup shared by the signal tests, which call StartThree first because UID and Record
// need the configured devices. East has the default type, West is a VUROVURE and Sim a RUNDLE, so
// a command sent to all three shows how the types differ. Checks go through the reply, the bytes
// the emulators recorded and the master-alarm and lost-connection fields of the records.
class AlarmSignal : public AlarmFixture {
 protected:
  // Three towers: two of group Line1 on .3 and .4, a simulator of no group
  // on .5.
  void StartThree() {
    Start({Item("East", dev3), Item("West", dev4, "VUROVURE"), Item("Sim", dev5, "RUNDLE", "")});
  }
  castra_test::TAlarmDeviceEmulator dev5{"127.0.0.5"};
};

// The form of a lost-connection time, such as 2000/01/01 00:00:00. regex_match has to cover the
// whole text, so an empty stamp does not pass.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";

}  // namespace

TEST_F(AlarmSignal, StoreAlarmSendsTheStateToEveryTarget) {
  StartThree();
  kovel::Lines r = Call("StoreAlarm", {{"Group", "Line1"}}, {}, Rundle({"Red", "Beep1"}));
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "");
  for (auto* d : {&dev3, &dev4}) {
    ASSERT_EQ(d->Requests().size(), 1u);
    // Red is bit 0x01 and Beep1 bit 0x08, which makes 0x09 after the command letter 0x55.
    EXPECT_EQ(d->Requests()[0], std::string("\x55\x09"));
  }
  EXPECT_TRUE(dev5.Requests().empty());
  // Storing a signal does not touch the master alarm of the record; it stays UNKNOWN until a
  // command reads the device.
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "UNKNOWN");

  // The setting is changed while the module is running and already applies to the next command.
  host.Cfg.EditSection<castra::TAlarmSettings>().AltCommmandChar = true;
  Call("StoreAlarm", {{"UID", UID("Sim")}}, {}, Rundle({"BlinkingGreen"}));
  EXPECT_EQ(dev5.Requests().back(), std::string("\x57\x80"));
}

TEST_F(AlarmSignal, TargetSelection) {
  StartThree();
  struct Case {
    Params elements;
    std::vector<castra_test::TAlarmDeviceEmulator*> reached;
    const char* outcome;
  };
  // Name and Group add up: a device is a target if either one matches. An empty Name matches none
  // of the three, but a missing Group counts as the empty group and so brings in Sim. Naming a
  // group that does not exist, like "None", keeps Sim out unless it is named itself.
  const std::vector<Case> cases = {
      // A name with an empty group also reaches every device without a group.
      {{{"Name", "West"}}, {&dev4, &dev5}, "Success"},
      {{{"Group", "Line1"}, {"Name", ""}}, {&dev3, &dev4}, "Success"},
      {{{"Group", "None"}, {"Name", "Sim"}}, {&dev5}, "Success"},
      {{{"UID", "ar-unknown"}}, {}, "Fail:uid parameter error"},
      {{}, {}, "Fail:search parameter error"},
  };
  for (const Case& c : cases) {
    for (auto* d : {&dev3, &dev4, &dev5}) d->ClearRequests();
    EXPECT_EQ(Outcome(Call("StoreAlarm", c.elements, {}, Rundle({}))), c.outcome);
    for (auto* d : {&dev3, &dev4, &dev5}) {
      const bool expected = std::find(c.reached.begin(), c.reached.end(), d) != c.reached.end();
      EXPECT_EQ(d->Requests().size(), expected ? 1u : 0u) << d->Address() << " " << c.outcome;
    }
  }
  // UIDs compare without letter case.
  std::string uid = UID("East");
  // The cast to unsigned char is required because tolower is undefined for negative char values.
  for (auto& ch : uid) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"UID", uid}}, {}, Rundle({}))), "Success");
}

TEST_F(AlarmSignal, BadSignalValuesContactNoDevice) {
  StartThree();
  // Starts from a complete signal block and takes out one element, which shows that all eight have
  // to be present in StoreAlarm. FetchAndUpdateAlarm, in contrast, accepts just the elements that
  // are to change.
  auto missingBeep2 = [](pugi::xml_node m) {
    Rundle({})(m);
    m.child("Document").child("Rundle").remove_child("Beep2");
  };
  auto lowerCase = [](pugi::xml_node m) {
    Rundle({})(m);
    m.child("Document").child("Rundle").child("Red").text() = "on";
  };
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"Group", "Line1"}}, {}, missingBeep2)), "Fail:illeagal alarm value");
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"Group", "Line1"}}, {}, lowerCase)), "Fail:illeagal alarm value");
  EXPECT_EQ(Outcome(Call("FetchAndUpdateAlarm", {{"Group", "Line1"}, {"Green", "On"}})),
            "Fail:illeagal alarm value");
  // The values are checked before any exchange; even FetchAndUpdateAlarm, which has to read first,
  // has not connected.
  EXPECT_EQ(dev3.Connections() + dev4.Connections(), 0);
  EXPECT_TRUE(host.Logged("ALARM|StoreAlarm:*EXCEPTION* illeagal alarm value"));
}

TEST_F(AlarmSignal, UnreachableTargetIsMarkedAndReported) {
  StartThree();
  host.Cfg.EditSection<castra::TAlarmSettings>().UseErrorEventScript = true;
  dev4.SetFault(Fault::Refuse);
  const std::string west = UID("West");
  kovel::Lines r = Call("StoreAlarm", {{"Group", "Line1"}}, {}, Rundle({"Red"}));
  EXPECT_EQ(Outcome(r), "Fail:device network error");
  EXPECT_EQ(dev3.Signal(), 0x01);  // the other target was served
  EXPECT_TRUE(std::regex_match(Record("West").LostConnectionTimeStamp, std::regex(kStamp)));
  EXPECT_TRUE(host.Logged("ALARM|StoreAlarm:*WARNING* SendSignalToDevice failed, Socket Error, could not connect to 127.0.0.4:"));
  EXPECT_TRUE(host.Logged(", UID = " + west));
  auto scripts = host.Scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].first, "ALARM_NETWORK_ERROR");
  // The script receives the configured name of the device, not its UID.
  EXPECT_EQ(scripts[0].second, (Params{{"DeviceName", "West"}}));

  // A marked target fails the command before any traffic; silent passes it over.
  dev3.ClearRequests();
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"Group", "Line1"}}, {}, Rundle({}))), "Fail:device network error");
  EXPECT_TRUE(dev3.Requests().empty());
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"Group", "Line1"}}, {{"silent", "yes"}}, Rundle({}))), "Success");
  EXPECT_EQ(dev3.Requests().size(), 1u);

  // With silent a failing target still gets marked and scripted, and the
  // reply is "Success".
  dev3.SetFault(Fault::Refuse);
  // The group "x" matches nothing and is there to keep Sim out, which a missing Group would have
  // selected along with East.
  EXPECT_EQ(Outcome(Call("ResetAlarm", {{"Name", "East"}, {"Group", "x"}}, {{"silent", "yes"}})), "Success");
  EXPECT_TRUE(host.Logged("ResetAlarmDevice:*WARNING* SendResetToDevice failed, "));
  EXPECT_TRUE(Record("East").Lost());
  // One script ran for West and one for East. The commands that found West already marked did not
  // start another.
  EXPECT_EQ(host.Scripts().size(), 2u);

  // The reset makes every device a target again.
  dev3.SetFault(Fault::None);
  dev4.SetFault(Fault::None);
  // Clearing the faults alone would not help, because a marked device is not contacted; it is this
  // command that lifts the marks.
  EXPECT_EQ(Outcome(Call("AllAlarmLostConnectionReset")), "Success");
  EXPECT_FALSE(Record("East").Lost());
  EXPECT_FALSE(Record("West").Lost());
  EXPECT_EQ(Outcome(Call("StoreAlarm", {{"Group", "Line1"}}, {}, Rundle({}))), "Success");
}

TEST_F(AlarmSignal, FetchAlarmReadsStatesAndSeesResets) {
  StartThree();
  // 0x05 is Red (0x01) plus Green (0x04), and 0x21 for West is Red plus BlinkingRed (0x20). The
  // reply lists the blinking lamps before the beeps, although their bits are higher.
  dev3.SetSignal(0x05);
  dev4.SetSignal(0x21);
  kovel::Lines r = Call("FetchAlarm", {{"Group", "Line1"}});
  ASSERT_EQ(Outcome(r), "Success");
  // The master alarm goes from UNKNOWN to ON here, which is no reset; that takes a change from ON
  // to OFF, as in the next read of East.
  EXPECT_EQ(ReplyNode(r, "ResetPressed"), "");
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  pugi::xml_node east = kovel::FindPath(doc, "Document/AlarmList").child("Item");
  EXPECT_EQ(std::string(east.child("UID").text().get()), UID("East"));
  EXPECT_EQ(std::string(east.child("Group").text().get()), "Line1");
  std::string signals;
  for (pugi::xml_node s : east.child("Signal").children()) signals += std::string(s.name()) + "=" + s.text().get() + " ";
  EXPECT_EQ(signals,
            "Red=ON Yellow=OFF Green=ON BlinkingRed=OFF BlinkingYellow=OFF BlinkingGreen=OFF Beep1=OFF Beep2=OFF ");
  EXPECT_EQ(std::string(east.next_sibling("Item").child("Signal").child("BlinkingRed").text().get()), "ON");
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "ON");

  // Stands for someone switching the alarm off at the device: the record still says ON when the
  // read finds all signals off.
  dev3.SetSignal(0x00);
  r = Call("FetchAlarm", {{"UID", UID("East")}});
  EXPECT_EQ(ReplyNode(r, "ResetPressed"), "True");
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "OFF");
  EXPECT_EQ(Record("East").PreviousMasterAlarm, "ON");

  // A failed read stops the command unless silent; the script runs after.
  host.Cfg.EditSection<castra::TAlarmSettings>().UseErrorEventScript = true;
  dev3.SetFault(Fault::AcceptClose);
  EXPECT_EQ(Outcome(Call("FetchAlarm", {{"Group", "Line1"}})), "Fail:device network error");
  EXPECT_TRUE(host.Logged("FetchAlarm:*WARNING* ReceiveSignalFromDevice failed, Socket Read Error, the device answered 0 of 2 bytes"));
  EXPECT_EQ(host.Scripts().size(), 1u);
  // By the UID of a marked device: "Success" with an empty list.
  r = Call("FetchAlarm", {{"UID", UID("East")}});
  EXPECT_EQ(Outcome(r), "Success");
  kovel::LoadLines(doc, r);
  EXPECT_FALSE(kovel::FindPath(doc, "Document/AlarmList").first_child());
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "OFF");  // a failed read keeps the states
}

TEST_F(AlarmSignal, FetchAndUpdateAppliesTheGivenElements) {
  StartThree();
  dev3.SetSignal(0x01);
  // The signal is read, changed and written back: 0x01 with Green added gives 0x05, so Red stays
  // on without being named.
  kovel::Lines r = Call("FetchAndUpdateAlarm", {{"UID", UID("East")}, {"Green", "ON"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(dev3.Requests().back(), std::string("\x55\x05"));
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "ON");
  EXPECT_EQ(Record("East").PreviousMasterAlarm, "UNKNOWN");

  r = Call("FetchAndUpdateAlarm", {{"UID", UID("East")}, {"Red", "OFF"}, {"Green", "OFF"}});
  EXPECT_EQ(dev3.Signal(), 0x00);
  // The record follows the state that was written, not just the one read beforehand.
  EXPECT_EQ(Record("East").CurrentMasterAlarm, "OFF");
  // Switching off by command is therefore not mistaken for a reset at the device.
  EXPECT_EQ(ReplyNode(r, "ResetPressed"), "");  // the read saw "ON" still

  // A failed write marks the device and leaves its state unknown.
  dev4.SetSignal(0x02);
  dev4.SetFault(Fault::AcceptClose);
  r = Call("FetchAndUpdateAlarm", {{"UID", UID("West")}, {"Red", "ON"}});
  EXPECT_EQ(Outcome(r), "Fail:device network error");
  EXPECT_TRUE(Record("West").Lost());
}

TEST_F(AlarmSignal, ResetClockAndMessageDependOnTheType) {
  StartThree();
  dev5.SetSignal(0x07);
  // Group and Name together select all three devices. The default type gets its own reset request,
  // whereas the RUNDLE gets an ordinary signal write with every bit off, which clears the 0x07 set
  // above.
  EXPECT_EQ(Outcome(Call("ResetAlarm", {{"Group", "Line1"}, {"Name", "Sim"}})), "Success");
  EXPECT_EQ(dev3.Requests().back(), std::string("r\0", 2));
  EXPECT_TRUE(dev4.Requests().empty());  // VUROVURE: nothing is sent
  EXPECT_EQ(dev5.Requests().back(), std::string("U\0", 2));
  EXPECT_EQ(dev5.Signal(), 0);
  EXPECT_EQ(Record("West").CurrentMasterAlarm, "UNKNOWN");

  for (auto* d : {&dev3, &dev4, &dev5}) d->ClearRequests();
  // Only the default type is sent a clock request. The bytes equal those expected for the same
  // midnight in the protocol test.
  EXPECT_EQ(Outcome(Call("SyncClock", {{"Group", "Line1"}, {"Name", "Sim"}, {"AlterDateTime", "2000/01/01 00:00:00"}})),
            "Success");
  EXPECT_EQ(dev3.Requests().back(), std::string("\x54\xBC\x17\x43\x70\x00", 6));
  EXPECT_TRUE(dev4.Requests().empty());
  EXPECT_TRUE(dev5.Requests().empty());
  EXPECT_EQ(Outcome(Call("SyncClock", {{"UID", UID("East")}})), "Success");

  // A time that does not read is the request's fault: no device is
  // contacted or marked.
  const int before = dev3.Connections();
  // Month 13 does not parse, and the request fails with the offending text quoted.
  EXPECT_EQ(Outcome(Call("SyncClock", {{"UID", UID("East")}, {"AlterDateTime", "2000/13/01"}})),
            "Fail:'2000/13/01' is not a valid date and time");
  EXPECT_EQ(dev3.Connections(), before);
  EXPECT_FALSE(Record("East").Lost());

  // "@#38;" is decoded to "&" before sending, and the three characters are padded with 29 spaces
  // to the 32 of the display message.
  EXPECT_EQ(Outcome(Call("StoreMessage", {{"Group", "Line1"}, {"Message", "A@#38;B"}})), "Success");
  EXPECT_EQ(dev3.Message(), "A&B" + std::string(29, ' '));
  EXPECT_EQ(dev4.Message(), "");
  // Longer text is cut at 32 characters and not refused.
  Call("StoreMessage", {{"UID", UID("East")}, {"Message", std::string(40, 'z')}});
  EXPECT_EQ(dev3.Message(), std::string(32, 'z'));
}

TEST_F(AlarmSignal, AllAlarmOffSwitchesEveryReachableDeviceOff) {
  StartThree();
  for (auto* d : {&dev3, &dev4, &dev5}) d->SetSignal(0xFF);
  dev4.SetFault(Fault::Refuse);
  // A silent read against the refusing device is used simply to get West marked as lost.
  Call("FetchAlarm", {{"UID", UID("West")}}, {{"silent", "yes"}});
  ASSERT_TRUE(Record("West").Lost());
  // West could be reached again, so the 0xFF it keeps is due to the mark and not to a failed
  // connection.
  dev4.SetFault(Fault::None);
  EXPECT_EQ(Outcome(Call("AllAlarmOFF")), "Success");
  EXPECT_EQ(dev3.Signal(), 0);
  EXPECT_EQ(dev4.Signal(), 0xFF);  // marked: left alone
  EXPECT_EQ(dev5.Signal(), 0);
  // It looked the table up and switched each device through requests of its own.
  int stores = 0;
  // Each match adds 1. Two StoreAlarm requests are expected, for East and Sim, as West is passed
  // over.
  for (const auto& l : host.Loopbacks()) stores += l == "ALARM StoreAlarm";
  EXPECT_EQ(stores, 2);

  dev5.SetFault(Fault::Refuse);
  // The caller sees the failure of the inner request by its command name, not the "device network
  // error" that the inner request itself reports.
  EXPECT_EQ(Outcome(Call("AllAlarmOFF")), "Fail:StoreAlarm failed");
  EXPECT_TRUE(host.Logged("ALARM|AllAlarmOFF:*EXCEPTION* StoreAlarm failed"));
}

TEST_F(AlarmSignal, ASlowReadHoldsTheDeviceLockForOtherCommands) {
  StartThree();
  // The device answers only once the other command has given up, and the
  // read waits as long as that takes.
  mod.SetTiming({5000, 60000, 60000, 60000});
  const std::string east = UID("East"), sim = UID("Sim");
  dev3.SetFault(Fault::Hold);
  struct ReleaseAtEnd {
    castra_test::TAlarmDeviceEmulator& dev;
    ~ReleaseAtEnd() { dev.Release(); }
  } releaseAtEnd{dev3};
  // launch::async forces a separate thread; a deferred call would not start before get() and the
  // lock would still be free.
  auto fetch = std::async(std::launch::async, [&] { return Call("FetchAlarm", {{"UID", east}}); });
  // Once the request has reached the device, the fetch is known to be in the middle of its
  // exchange and holding the lock.
  ASSERT_TRUE(dev3.WaitRequests(1));
  // The second command is for Sim, a different device from the one being read, so the lock covers
  // the devices as a whole and not one at a time.
  kovel::Lines blocked = Call("StoreAlarm", {{"UID", sim}}, {}, Rundle({}));
  EXPECT_EQ(Outcome(blocked), "Fail:WaitForSingleObject() timeout");
  // With the other command finished, the device may answer, and the fetch completes normally
  // despite the long wait.
  dev3.Release();
  EXPECT_EQ(Outcome(fetch.get()), "Success");
}
