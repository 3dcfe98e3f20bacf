// The ALARM module's start and stop, its device table and the commands on
// the table and the device file.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "AlarmTestHost.h"
#include "kovel/FileUtils.h"

using namespace alarm_test;
using castra_test::DocText;
using castra_test::ReplyNode;

namespace {

// Each test lays down a device file, starts the module on it and sends commands through the
// fixture's host, then judges the outcome by the reply, the log, the device records and the bytes
// of the file. Two stores are kept apart throughout: the table, built once at start with fresh
// UIDs and run-time marks, and the file, which the list commands read and write while the module
// runs. A failed exchange with a device shows up as a LostConnection mark in the table. The last
// test does without the fixture and its host and calls a handler directly.
class AlarmTable : public AlarmFixture {};

}  // namespace

// The fixture only names a device file and writes none, so this start finds nothing at that path.
// The table stays empty afterwards because the one item of the created file has Enabled set to
// False.
TEST_F(AlarmTable, AMissingDeviceFileIsCreatedWithOneDisabledItem) {
  mod.StartupFromConfig(host);
  EXPECT_TRUE(host.Logged("ALARM|CreateDefaultAlarmDeviceFile: *WARNING* device file not found, creating default file.."));
  EXPECT_TRUE(host.Logged("ALARM|ALARM startup..."));
  EXPECT_TRUE(mod.DeviceRecords().empty());
  const std::string bytes = castra_test::ReadFileBytes(File());
  // rfind with position 0 can match only at the very start, so this is a prefix test: it yields 0
  // on a match and npos otherwise.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u);
  pugi::xml_document doc;
  castra::LoadAlarmDeviceFile(File(), doc);
  EXPECT_TRUE(std::regex_match(kovel::GetPathText(doc, "LastUpdate"),
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")));
  EXPECT_EQ(kovel::GetPathText(doc, "AlarmDeviceList/Item/Enabled"), "False");
  EXPECT_EQ(kovel::GetPathText(doc, "AlarmDeviceList/Item/PortNumber"), "27103");
  EXPECT_EQ(castra::DefaultAlarmDeviceFile().size(), 16u);
}

// Five items go in and two records come out: Lower, the nameless item and TOWER drop out. TOWER
// counts as a repeat of Tower, so names are compared without regard to case here, and the earlier
// item wins.
TEST_F(AlarmTable, TheTableTakesTheFirstOfEachEnabledName) {
  TItem lower = Item("Lower", dev3);
  // Enabled is compared exactly: "true" is not "True", so this item never reaches the table.
  lower.Enabled = "true";
  TItem noName = Item("", dev3);
  TItem twin = Item("TOWER", dev4);
  TItem alert = Item("Alert", dev4);
  // Unlike Enabled, this flag is accepted in lower case: the record must come out with
  // IsSystemAlertDevice set.
  alert.Alert = "true";
  Start({Item("Tower", dev3), lower, noName, twin, alert});
  EXPECT_TRUE(host.Logged("ALARM|*WARNING* Device name TOWER has already been used."));
  const auto records = mod.DeviceRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Name, "Tower");
  EXPECT_EQ(records[0].HostName, "127.0.0.3");
  EXPECT_FALSE(records[0].IsSystemAlertDevice);
  EXPECT_EQ(records[1].Name, "Alert");
  EXPECT_TRUE(records[1].IsSystemAlertDevice);
  for (const auto& r : records) {
    EXPECT_TRUE(std::regex_match(r.UID, std::regex("AR[0-9]{22}"))) << r.UID;
    EXPECT_EQ(r.CurrentMasterAlarm, "UNKNOWN");
    EXPECT_EQ(r.PreviousMasterAlarm, "UNKNOWN");
    EXPECT_EQ(r.LostConnectionTimeStamp, "");
  }
}

// Both a bad value in sound XML and XML that breaks off must make the start raise an error under
// the same prefix and leave the module offline. The second start can be tried on the same object
// because the first one never brought it online.
TEST_F(AlarmTable, ADeviceFileThatDoesNotReadKeepsTheModuleOffline) {
  TItem bad = Item("Bad", dev3);
  // PortText takes the place of the numeric Port, which is how a port that is no number gets into
  // the file.
  bad.PortText = "27x03";
  WriteDeviceFile(File(), {bad});
  EXPECT_EQ(castra_test::ErrorOf([&] { mod.StartupFromConfig(host); }),
            "alarm device file error, '27x03' is not a valid integer value");
  EXPECT_FALSE(mod.Online());
  // The elements are left open, so the XML parser itself refuses the text. Its wording is not
  // pinned; only the module's prefix is checked.
  castra_test::WriteFileBytes(File(), "<Document><AlarmDeviceList>");
  const std::string error = castra_test::ErrorOf([&] { mod.StartupFromConfig(host); });
  EXPECT_EQ(error.rfind("alarm device file error, ", 0), 0u) << error;
  EXPECT_FALSE(mod.Online());
}

// The names carry markup characters on purpose: they must be escaped exactly once in the reply.
// With no escaping the parse fails, and with double escaping the Name would read back as
// "A&amp;B&lt;C&gt;".
TEST_F(AlarmTable, CachedListShowsEveryRecordAndStaysWellFormed) {
  Start({Item("A&B<C>", dev3, "RUNDLE", "G&1"), Item("Second", dev4)});
  kovel::Lines reply = Call("GetCachedAlarmList");
  ASSERT_EQ(Outcome(reply), "Success");
  pugi::xml_document doc;
  kovel::LoadLines(doc, reply);  // raises when not well-formed
  pugi::xml_node item = kovel::FindPath(doc, "Document/AlarmList").child("Item");
  // The order is checked as well as the presence: the walk below steps from sibling to sibling and
  // expects these ten elements from the first child on.
  const char* names[] = {"UID", "Type", "Name", "Group", "IsSystemAlertDevice", "HostName",
                         "PortNumber", "LostConnection", "CurrentMasterAlarm", "PreviousMasterAlarm"};
  pugi::xml_node child = item.first_child();
  for (const char* n : names) {
    ASSERT_TRUE(child) << n;
    EXPECT_STREQ(child.name(), n);
    child = child.next_sibling();
  }
  EXPECT_EQ(std::string(item.child("Name").text().get()), "A&B<C>");
  EXPECT_EQ(std::string(item.child("Group").text().get()), "G&1");
  EXPECT_EQ(std::string(item.child("PortNumber").text().get()), std::to_string(dev3.Port()));
  EXPECT_EQ(std::string(item.next_sibling("Item").child("Name").text().get()), "Second");
}

TEST_F(AlarmTable, FindByNameAndByHost) {
  Start({Item("A&B", dev3), Item("Other", dev4, "VUROVURE")});
  kovel::Lines r = Call("FindDeviceByName", {{"Name", "A&B"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "UID"), UID("A&B"));
  EXPECT_EQ(ReplyNode(r, "Type"), "PULSOR");
  EXPECT_EQ(ReplyNode(r, "LostConnection"), "");
  // A lookup by name heeds case, although the table treats names that differ only in case as
  // duplicates.
  EXPECT_EQ(Outcome(Call("FindDeviceByName", {{"Name", "a&b"}})), "Fail:device not found");
  EXPECT_EQ(Outcome(Call("FindDeviceByName", {{"Name", ""}})), "Fail:parameter error");
  // An error that the handler reports for a missing parameter carries no ErrorCode, unlike the
  // missing file and the stamp mismatch, which give ERR01001.
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", Call("FindDeviceByName")), "");

  r = Call("FindDeviceNameByHost", {{"HostName", "127.0.0.4"}});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "Name"), "Other");
  EXPECT_EQ(Outcome(Call("FindDeviceNameByHost")), "Fail:parameter error");
  // A device with the lost connection mark is not found by its host.
  dev4.SetFault(Fault::Refuse);
  // The reply does not matter here. The refused connection is what sets the mark on Other, which
  // then hides it from the lookup by host but not from the one by name.
  Call("GetDOUTPUT", {{"UID", UID("Other")}});
  EXPECT_EQ(Outcome(Call("FindDeviceNameByHost", {{"HostName", "127.0.0.4"}})), "Fail:device not found");
  EXPECT_FALSE(ReplyNode(Call("FindDeviceByName", {{"Name", "Other"}}), "LostConnection").empty());
}

TEST_F(AlarmTable, DeviceFileNameAndList) {
  Start({Item("One", dev3), Item("Two", dev4)});
  EXPECT_EQ(ReplyNode(Call("GetAlarmDeviceFileName"), "AlarmDeviceFileName"), File());
  const std::string before = castra_test::ReadFileBytes(File());

  kovel::Lines r = Call("GetAlarmDeviceList");
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "LastUpdate"), "2024/01/02 03:04:05");
  EXPECT_EQ(DocText(r, "Document/AlarmDeviceList/Item/Name"), "One");
  // Without with_cache the items come as they stand in the file, which has no UID for them.
  EXPECT_EQ(DocText(r, "Document/AlarmDeviceList/Item/UID"), "");

  dev4.SetFault(Fault::Refuse);
  // This failed request gives Two a mark while One keeps an empty one, so the merged list below
  // proves that each item receives the fields of its own record.
  Call("GetDINPUT", {{"UID", UID("Two")}});
  r = Call("GetAlarmDeviceList", {}, {{"with_cache", "yes"}});
  pugi::xml_document doc;
  kovel::LoadLines(doc, r);
  pugi::xml_node one = kovel::FindPath(doc, "Document/AlarmDeviceList").child("Item");
  pugi::xml_node two = one.next_sibling("Item");
  EXPECT_EQ(std::string(one.child("UID").text().get()), UID("One"));
  EXPECT_EQ(std::string(one.child("CurrentMasterAlarm").text().get()), "UNKNOWN");
  EXPECT_EQ(std::string(one.child("LostConnection").text().get()), "");
  EXPECT_EQ(std::string(two.child("UID").text().get()), UID("Two"));
  EXPECT_NE(std::string(two.child("LostConnection").text().get()), "");
  // The run-time fields are merged into the reply only; the file must stay the same byte for byte.
  EXPECT_EQ(castra_test::ReadFileBytes(File()), before);

  // The module is still online with its table intact, so the failure shows that the list is read
  // from disk on each call.
  std::filesystem::remove(File());
  r = Call("GetAlarmDeviceList");
  EXPECT_EQ(Outcome(r), "Fail:datafile not found. file = " + File());
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "ERR01001");
}

TEST_F(AlarmTable, ReplaceDeviceListChecksTheStampAndWritesAtomically) {
  Start({Item("One", dev3)});
  const std::string oldUID = UID("One");
  // The returned function outlives this call's argument, so it holds Name by value. It appends a
  // Document block holding a single Item to the message.
  auto newList = [](const std::string& Name) {
    return [Name](pugi::xml_node Message) {
      pugi::xml_node item = Message.append_child("Document").append_child("AlarmDeviceList").append_child("Item");
      item.append_child("Enabled").text() = "True";
      item.append_child("Type").text() = "RUNDLE";
      item.append_child("Name").text() = Name.c_str();
      item.append_child("Group").text() = "G";
      item.append_child("HostName").text() = "127.0.0.9";
      item.append_child("PortNumber").text() = "27103";
      // These elements belong to the running table rather than to the file. The filler "x" makes
      // it visible whether a write keeps or drops them.
      for (const char* e : {"UID", "LostConnection", "CurrentMasterAlarm", "PreviousMasterAlarm"}) {
        item.append_child(e).text() = "x";
      }
    };
  };
  const std::string before = castra_test::ReadFileBytes(File());
  // The stamp is one second later than the 03:04:05 in the file. Any difference refuses the write,
  // so a client cannot overwrite a list that changed after it was read.
  kovel::Lines r = Call("ReplaceAlarmDeviceList", {{"LastUpdate", "2024/01/02 03:04:06"}}, {}, newList("N"));
  EXPECT_EQ(Outcome(r), "Fail:timestamp mismatch error");
  EXPECT_EQ(kovel::GetReplyNode("ErrorCode", r), "ERR01001");
  EXPECT_EQ(castra_test::ReadFileBytes(File()), before);

  // LastUpdate names the stamp the file must have now; the timestamp attribute is the stamp it
  // gets after the write.
  r = Call("ReplaceAlarmDeviceList", {{"LastUpdate", "2024/01/02 03:04:05"}},
           {{"timestamp", "2025/02/03 04:05:06"}}, newList("Kept&<"));
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "LastUpdate"), "2025/02/03 04:05:06");
  EXPECT_TRUE(host.Logged("UpdateDocument: alarm device file updated. TimeStamp = 2025/02/03 04:05:06"));
  pugi::xml_document doc;
  castra::LoadAlarmDeviceFile(File(), doc);
  EXPECT_EQ(kovel::GetPathText(doc, "LastUpdate"), "2025/02/03 04:05:06");
  EXPECT_EQ(kovel::GetPathText(doc, "AlarmDeviceList/Item/Name"), "Kept&<");
  EXPECT_EQ(kovel::GetPathText(doc, "AlarmDeviceList/Item/UID"), "x");  // kept without delete_cache

  // An empty LastUpdate always writes; delete_cache drops the run-time elements.
  r = Call("ReplaceAlarmDeviceList", {}, {{"delete_cache", "yes"}}, newList("Fresh"));
  EXPECT_EQ(Outcome(r), "Success");
  castra::LoadAlarmDeviceFile(File(), doc);
  EXPECT_EQ(kovel::GetPathText(doc, "AlarmDeviceList/Item/Name"), "Fresh");
  EXPECT_FALSE(kovel::FindPath(doc, "AlarmDeviceList/Item/UID"));
  EXPECT_FALSE(kovel::FindPath(doc, "AlarmDeviceList/Item/PreviousMasterAlarm"));
  // With no timestamp attribute the new stamp is not known beforehand, so the reply is compared
  // with what the file holds.
  EXPECT_EQ(ReplyNode(r, "LastUpdate"), kovel::GetPathText(doc, "LastUpdate"));

  r = Call("ReplaceAlarmDeviceList", {}, {{"timestamp", "not a date"}}, newList("X"));
  EXPECT_EQ(Outcome(r), "Fail:'not a date' is not a valid date and time");

  // The running table is the one the module started with ...
  EXPECT_EQ(DocText(Call("GetCachedAlarmList"), "Document/AlarmList/Item/Name"), "One");
  // ... until it starts again, with new UIDs.
  mod.Shutdown();
  EXPECT_TRUE(host.Logged("ALARM|ALARM shutdown."));
  mod.StartupFromConfig(host);
  EXPECT_EQ(DocText(Call("GetCachedAlarmList"), "Document/AlarmList/Item/Name"), "Fresh");
  // UIDs do not survive a restart, so a UID fetched earlier must be looked up again after one.
  EXPECT_NE(UID("Fresh"), oldUID);
}

TEST_F(AlarmTable, ShutdownWaitsForARunningCommand) {
  // The device alone decides when the command ends: it holds its answer
  // until released, and the exchange may wait far longer than that takes.
  mod.SetTiming({5000, 60000, 60000, 60000});
  Start({Item("Slow", dev3)});
  dev3.SetFault(Fault::Hold);
  dev3.SetSignal(0x04);
  struct ReleaseAtEnd {
    castra_test::TAlarmDeviceEmulator& dev;
    ~ReleaseAtEnd() { dev.Release(); }
  } releaseAtEnd{dev3};
  const std::string uid = UID("Slow");
  auto fetch = std::async(std::launch::async, [&] { return Call("FetchAlarm", {{"UID", uid}}); });
  // The stop may begin only once the device has the request. Otherwise Shutdown could finish
  // before the command starts, and there would be nothing to wait for.
  ASSERT_TRUE(dev3.WaitRequests(1));
  auto stop = std::async(std::launch::async, [&] { mod.Shutdown(); });
  // A timeout is the wanted result: after 300 ms the stop must still be blocked by the held
  // command.
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "Shutdown did not wait for the command";
  dev3.Release();
  kovel::Lines r = fetch.get();
  stop.get();
  EXPECT_EQ(Outcome(r), "Success");
  // Green answers to the bit 0x04 set on the device above, so the command finished with real data
  // although a stop was pending.
  EXPECT_EQ(DocText(r, "Document/AlarmList/Item/Signal/Green"), "ON");
  EXPECT_FALSE(mod.Online());
  EXPECT_TRUE(Call("GetCachedAlarmList").empty());  // the host answers for an offline module
}

// Settings go straight to Startup and no host is attached, so the lookup a handler makes through
// another command must be answered inside the module.
TEST(AlarmModuleAlone, WithoutAHostTheModuleAnswersItsOwnLookUps) {
  castra_test::TempDir dir;
  castra_test::TAlarmDeviceEmulator dev{"127.0.0.3"};
  TItem item;
  item.Name = "Solo";
  item.Host = dev.Address();
  item.Port = dev.Port();
  WriteDeviceFile(dir.Path() + "/devices.xml", {item});
  castra::TAlarmMod mod;
  castra::TAlarmSettings settings;
  settings.AlarmDeviceFile = dir.Path() + "/devices.xml";
  mod.Startup(settings, "AloneOwner");
  ASSERT_TRUE(mod.Online());
  const std::string uid = mod.DeviceRecords().at(0).UID;
  // FindDeviceByName looks the table up through GetCachedAlarmList.
  kovel::Lines q = AlarmRequest("FindDeviceByName", {{"Name", "Solo"}});
  pugi::xml_document request, answer;
  kovel::LoadLines(request, q);
  castra::TRequestView view(request);
  castra::TReplyWriter reply(answer);
  // The return value says only that the handler was run; whether the command succeeded is read
  // from the reply's status.
  ASSERT_TRUE(mod.CallHandler("FindDeviceByName", view, reply));
  EXPECT_EQ(reply.Status(), "Success");
  EXPECT_EQ(reply.NodeText("UID"), uid);
  // No fixture destructor stops this module, so the test does it while the emulated device still
  // exists.
  mod.Shutdown();
}
