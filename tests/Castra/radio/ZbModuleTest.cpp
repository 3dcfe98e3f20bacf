// ZB inside a running service object: the port on a pseudo-terminal with
// the simulated XBee ZB coordinator and its network at the other end
// (routers whose 16-bit addresses change), SESSION for the TDCP hand-over,
// MASTERS for the device directory, and a module in SCRIPT's place that
// records the event script runs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/TdcpExchange.h"
#include "Castra/radio/ZbSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/RadioTest.h"
#include "support/ScriptStandIn.h"
#include "tools/XbeeModuleSim.h"

using namespace std::chrono_literals;
using castra_test::FrameHex;
using castra_test::Params;
using castra_test::TXBeeModuleSim;
using castra_test::WaitUntil;
using Call = castra_test::TRadioCall;

namespace {

// The simulated network.
const char* const kNode1 = "0013A20040000001";  // "SENSOR-1", 16-bit 1001
const char* const kNode2 = "0013A20040000002";  // "a&b <2>", 16-bit 1002, an end device with a device type id
const char* const kLocal = "0013A20040A0B0C0";  // the coordinator (SH 0013A200, SL 40A0B0C0, NI COORD)
// No simulated node has this address, so transmits to it fail, and packets sent in its name find
// no directory item to take a name or device type from.
const char* const kStranger = "0013A200FFFFFFFF";

// Each test calls Start first, which brings up the simulator and then the service. From there a
// test drives both ends: sim->Cmd changes or provokes the network, Z sends a command to the
// service, and the frames, event script runs and log lines show what happened in between.
class ZbModule : public castra_test::TRadioModuleTest<castra::TZBSvcMod> {
 protected:
  ZbModule() : TRadioModuleTest("ZB") {}

  // The network is described before the service starts, so the first request already meets both
  // nodes. MaxRetry counts repeats, not attempts: 2 allows three frames for one command. Extra is
  // settings XML put behind the retry setting.
  void Start(const std::string& Extra = "", int MaxRetry = 0) {
    sim = std::make_unique<TXBeeModuleSim>(ports.Path(), "COM1", true);
    ASSERT_EQ(sim->Cmd(std::string("node ") + kNode1 + " 1001 SENSOR-1"), "ok");
    // The hex spells a&b <2>: 61 a, 26 &, 62 b, 20 space, 3C <, 32 2, 3E >. Replies must carry it
    // escaped, as a@#38;b @#60;2@#62;, while event scripts get the plain characters.
    ASSERT_EQ(sim->Cmd(std::string("node ") + kNode2 + " 1002 hex:612662203C323E"), "ok");
    ASSERT_EQ(sim->Cmd(std::string("set ") + kNode2 + " DD 00030000"), "ok");
    // The node list later reports these as ParentAddress 1001 and DeviceType 02.
    ASSERT_EQ(sim->Cmd(std::string("nd parent ") + kNode2 + " 1001 02"), "ok");
    ASSERT_EQ(sim->Cmd("set local DD 000A0001"), "ok");
    StartService("<ATCommandMaxRetry>" + std::to_string(MaxRetry) + "</ATCommandMaxRetry>" + Extra);
  }
  Call Z(const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
         const std::vector<kovel::TNameValue>& Attrs = {}, const castra_test::TElemAttrs& ElemAttrs = {}) {
    return Ask(Command, Elements, Attrs, ElemAttrs);
  }
  // The frame data of the transmit request last written (frame type on).
  std::string LastSent() {
    // Six hex digits are skipped in front (7E and the two length bytes) and the two checksum
    // digits are dropped behind: 7E000408014E495F becomes 08014E49. With no frame at all the
    // result is "", which fails the caller's comparison instead of reading outside the string.
    std::vector<std::string> f = sim->WaitFrames(1);
    return f.empty() ? "" : f.back().substr(6, f.back().size() - 8);
  }
  // Reads the address table through the service's own command, as pairs of 64-bit and 16-bit
  // address in the order of the reply. Packets are learnt in the background, so tests poll this
  // inside WaitUntil after making the simulator send one.
  std::vector<std::pair<std::string, std::string>> Table() {
    Call c = Z("GetAddrConvTable");
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_node i : kovel::FindPath(c.Doc, "List/Records").children("Item")) {
      out.emplace_back(i.child("Address64").text().get(), i.child("Address16").text().get());
    }
    return out;
  }

};

// The simulator's mode carries over from one step to the next, so the order matters: silent for
// the request that does not wait, ndnoend for the two node lists, and normal again before the
// transmits that need a status.
TEST_F(ZbModule, FrameCommandsWriteTheirFramesAndReplyTheAnswer) {
  Start();
  Call c = Z("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "NI"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  // Length 0004, type 08, frame id 01, then NI as 4E49. The checksum is FF less the sum of the
  // data: 08 + 01 + 4E + 49 = A0, which leaves 5F.
  EXPECT_EQ(sim->WaitFrames(1), std::vector<std::string>{"7E000408014E495F"});
  // The name follows the status byte 00: 434F4F5244 is COORD. FrameHex puts the delimiter, length
  // and checksum around the data, since the reply holds the whole frame.
  EXPECT_EQ(c.Node("FrameData"), FrameHex("88014E4900" "434F4F5244"));
  EXPECT_TRUE(kovel::FindPath(c.Doc, "List/Records"));
  // A single answer goes to FrameData alone. The record list is present but holds nothing.
  EXPECT_TRUE(c.Texts("List/Records", "MultiFrameData").empty());
  // Written without waiting: no module needs to answer.
  ASSERT_EQ(sim->Cmd("mode silent"), "ok");
  c = Z("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}}, {{"no_result", "yes"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_FALSE(kovel::FindPath(c.Doc, "Reply/FrameData"));
  // A node list whose closing frame never comes ends with the nodes that
  // answered when the time-out is to be ignored, and fails otherwise.
  ASSERT_EQ(sim->Cmd("mode ndnoend"), "ok");
  c = Z("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "ND"}}, {{"ignore_timeout", "yes"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  // FrameData would hold the closing frame, which never came. The two node answers are in the
  // list.
  EXPECT_EQ(c.Node("FrameData"), "");
  EXPECT_EQ(c.Texts("List/Records", "MultiFrameData").size(), 2u);
  c = Z("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "ND"}});
  EXPECT_EQ(c.Error(), "ATCommand() failed. result = ZB_COM_ERROR_WAIT_TIMEOUT");
  EXPECT_TRUE(Logged("RequestATCommand:*ERROR* ATCommand() failed. result = ZB_COM_ERROR_WAIT_TIMEOUT"));
  ASSERT_EQ(sim->Cmd("mode normal"), "ok");
  // Transmit and its status; a refusal and a conversion error send nothing.
  c = Z("TransmitDataAddr64", {{"FrameID", "02"}, {"DestinationAddress64", kNode1}, {"DestinationAddress16", "FFFE"},
                               {"BroadcastRadius", "00"}, {"CommandOption", "00"}, {"RFData", "hi"}},
        {}, {{"RFData", "encode", "ascii"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  // Sent to FFFE, the request comes back with the node's real address 1001. This is how a transmit
  // status can teach the address table.
  EXPECT_EQ(c.Node("FrameData"), FrameHex("8B02" "1001" "000000"));
  // Frames hands over what was recorded and empties the record, so the check at the end sees only
  // what the refused requests might have written.
  sim->Frames();
  c = Z("TransmitDataAddr64", {{"FrameID", ""}, {"DestinationAddress64", kNode1}, {"DestinationAddress16", "FFFE"},
                               {"BroadcastRadius", "00"}, {"CommandOption", "00"}, {"RFData", "41"}});
  // The field is converted as hex text behind a dollar sign, so an empty FrameID shows up in the
  // message as the sign alone.
  EXPECT_EQ(c.Error(), "'$' is not a valid integer value");
  EXPECT_TRUE(Logged("TransmitDataAddr64:*EXCEPTION* msg = '$' is not a valid integer value"));
  // Without an encode attribute RFData is hex, so 402 digits are 201 bytes.
  c = Z("TransmitDataAddr64", {{"FrameID", "01"}, {"DestinationAddress64", kNode1}, {"DestinationAddress16", "FFFE"},
                               {"BroadcastRadius", "00"}, {"CommandOption", "00"}, {"RFData", std::string(402, '4')}});
  EXPECT_EQ(c.Error(), "TXDataAddr64() failed. result = ZB_LIB_RFDATA_TOO_BIG");
  // The 16-bit address has three digits instead of four.
  c = Z("RequestRemoteATCommand", {{"FrameID", "01"}, {"DestinationAddress64", kNode1}, {"DestinationAddress16", "FFF"},
                                   {"CommandOption", "02"}, {"ATCommand", "SH"}});
  EXPECT_EQ(c.Error(), "RemoteATCommand() failed. result = ZB_LIB_PARAM_ERROR");
  // Leaves time for a wrongly written frame to cross the port. Checking at once could pass before
  // it arrived.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sim->Frames().empty());
}

// The steps share one address table and build on each other: the first transmit to the node goes
// out with FFFE, its status teaches 1001, and the next one uses that. Reordering them changes the
// expected frames.
TEST_F(ZbModule, TransmitDataAddressesByTheLearntNetworkAddress) {
  Start("", 2);
  // The serial number read before: the packet's event reads nothing.
  ASSERT_TRUE(Z("GetSelfSerialNumber").Ok);
  sim->Frames();
  // Sent leaves out the payload, which the loop appends as 41. A step with a SimCommand is checked
  // in its own branch and leaves Remote and Sent empty.
  struct Step {
    const char* Name;
    std::string SimCommand;  // run first ("" = none)
    std::string Remote;
    std::string Sent;  // frame data: destination 64 and 16
  } steps[] = {
      {"the coordinator", "", "", std::string("10010000000000000000FFFE0000")},
      {"not learnt yet", "", kNode1, std::string("1001") + kNode1 + "FFFE0000"},
      // The transmit status taught 1001; the network then moves the node and
      // a packet from it teaches the new address.
      {"learnt from the transmit status", "", kNode1, std::string("1001") + kNode1 + "10010000"},
      {"learnt from a packet", std::string("readdress ") + kNode1 + " 3001", "", ""},
      {"broadcast", "", "000000000000FFFF", "1001000000000000FFFFFFFE0000"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Name);
    if (!s.SimCommand.empty()) {
      ASSERT_EQ(sim->Cmd(s.SimCommand), "ok");
      ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " 41"), "ok");
      // The packet is handled on the event thread, so the new address is awaited before
      // transmitting. The size stays 1 because the entry is overwritten, and because the earlier
      // transmit to the coordinator left none.
      ASSERT_TRUE(WaitUntil([&] { return Table().size() == 1 && Table()[0].second == "3001"; }));
      Call c = Z("TransmitData", {{"RemoteAddress", kNode1}, {"RFData", "41"}}, {}, {{"RFData", "encode", "hex"}});
      ASSERT_TRUE(c.Ok) << c.Error();
      EXPECT_EQ(LastSent(), std::string("1001") + kNode1 + "30010000" + "41");
      continue;
    }
    Call c = Z("TransmitData", {{"RemoteAddress", s.Remote}, {"RFData", "A"}}, {}, {{"RFData", "encode", "ascii"}});
    ASSERT_TRUE(c.Ok) << c.Error();
    // For the coordinator this reads: type 10, frame id 01, sixteen zeros, FFFE, radius 00,
    // options 00, payload 41. The ascii "A" and the hex "41" used elsewhere give the same byte.
    EXPECT_EQ(LastSent(), s.Sent + "41");
  }
  // Forgetting the address sends FFFE again.
  ASSERT_TRUE(Z("ClearAddrConvTable", {{"Address64", kNode1}}).Ok);
  ASSERT_TRUE(Z("TransmitData", {{"RemoteAddress", kNode1}, {"RFData", "41"}}).Ok);
  EXPECT_EQ(LastSent(), std::string("1001") + kNode1 + "FFFE0000" + "41");
  // A remote address must be the 64-bit one. The 16-bit address is refused even though it belongs
  // to a node; an empty text, as in the first step, means the coordinator.
  EXPECT_EQ(Z("TransmitData", {{"RemoteAddress", "1001"}, {"RFData", "41"}}).Error(), "RemoteAddress format error");
  // Three attempts 500 ms apart to a module nobody has.
  sim->Frames();
  auto started = std::chrono::steady_clock::now();
  Call c = Z("TransmitData", {{"RemoteAddress", kStranger}, {"RFData", "41"}});
  EXPECT_EQ(c.Error(), "TransmitDataAddrXX failed, max retry count was exceeded");
  // Three attempts have two pauses between them: 2 x 500 ms = 1000 ms. The last attempt is the one
  // logged as retry#2.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(sim->WaitFrames(3).size(), 3u);
  EXPECT_TRUE(Logged("TransmitData:*WARNING* TransmitDataAddrXX retry#2"));
}

// The transmit status would teach the node's address, but the table has no room for it. The data
// has arrived all the same, so the command must neither fail nor send it again.
TEST_F(ZbModule, ADeliveredTransmitSucceedsWithAFullAddressTable) {
  Start("", 2);
  // Clearing an address that is not in the table enters it with FFFE, so this loop makes 100
  // entries, ending in 10 to 73 hex. The buffer holds 16 digits and the closing zero.
  for (int i = 0; i < 100; i++) {
    char a[17];
    std::snprintf(a, sizeof a, "00000000000000%02X", i + 0x10);
    ASSERT_TRUE(Z("ClearAddrConvTable", {{"Address64", a}}).Ok);
  }
  sim->Frames();
  // Delivered once: no repeat, a warning instead of a failure.
  Call c = Z("TransmitData", {{"RemoteAddress", kNode1}, {"RFData", "41"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_TRUE(Logged(std::string("TransmitDataAddr64:*WARNING* address table not updated, ") + kNode1 +
                     ": table size exceed"));
  std::this_thread::sleep_for(200ms);
  // Two retries are allowed, so treating the full table as a failed attempt would show up here as
  // further frames.
  EXPECT_EQ(sim->Frames().size(), 1u);
}

TEST_F(ZbModule, AddressTableCommands) {
  Start();
  Call c = Z("GetAddrConvTable");
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_TRUE(kovel::FindPath(c.Doc, "List/Records"));
  EXPECT_TRUE(Table().empty());
  // Clearing an unknown address does not leave the table empty: the address is entered with FFFE,
  // and in capitals although given in small letters.
  ASSERT_TRUE(Z("ClearAddrConvTable", {{"Address64", "0013a20040000009"}}).Ok);
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode2 + " 41"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return Table().size() == 2; }));
  // Items stand in the order they were entered, not sorted: the address ending in 09 comes before
  // the one ending in 02.
  EXPECT_EQ(Table(), (std::vector<std::pair<std::string, std::string>>{{"0013A20040000009", "FFFE"}, {kNode2, "1002"}}));
  // One digit short, a character that is not hex, and one digit too many.
  for (const char* bad : {"0013A2004000000", "0013A2004000000X", "0013A200400000011"}) {
    c = Z("ClearAddrConvTable", {{"Address64", bad}});
    EXPECT_EQ(c.Error(), "Address64 format error") << bad;
  }
  EXPECT_TRUE(Logged("ClearAddrConvTable:*EXCEPTION* msg = Address64 format error"));
  // An empty address empties the whole table, whereas a given one only sets its own item back to
  // FFFE.
  ASSERT_TRUE(Z("ClearAddrConvTable", {{"Address64", ""}}).Ok);
  EXPECT_TRUE(Table().empty());
}

TEST_F(ZbModule, NamedATParametersReadAndWrite) {
  Start();
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " 41"), "ok");  // 1001 learnt
  // Waiting for the script run as well makes sure the event's own look-up frames are over.
  // Otherwise they could fall among the frames the cases expect.
  ASSERT_TRUE(WaitUntil([&] { return Table().size() == 1 && script.Count() == 1; }));
  sim->Frames();  // the event's look-up read the serial number
  // One sample set with digital mask 0001 and analog mask 01. The digital word 0001 gives the
  // value 1, and 0200 is 512, both read further down.
  ASSERT_EQ(sim->Cmd("set local IS 01000101" "0001" "0200"), "ok");
  // Each case gives a name, the command, its elements and attributes, the frame data expected, the
  // reply node with its value, and the error. The order counts: NI is written before it is read
  // back. Only the first node has been heard from, so a remote request to it carries 1001 and one
  // to the second node FFFE.
  const std::vector<TATCase> cases = {
      {"read SH", "SH", {}, {}, "08015348", "SerialNumberHigh", "0013A200", ""},
      {"write NI", "NI", {{"NodeIdentifier", "x@#38;y"}}, {{"NodeIdentifier", "encode", "ascii"}}, "08014E49782679", "", "",
       ""},
      {"read NI back escaped", "NI", {}, {}, "08014E49", "NodeIdentifier", "x@#38;y", ""},
      {"MY reads the network address", "MY", {}, {}, "08014D59", "NetworkAddress16", "0001", ""},
      {"write D3 as hex", "D3", {{"Config", "05"}}, {}, "0801443305", "", "", ""},
      {"remote SH to a learnt node", "SH", {{"RemoteAddress", kNode1}}, {},
       std::string("1701") + kNode1 + "1001025348", "SerialNumberHigh", "0013A200", ""},
      {"remote SH to an unknown node", "SH", {{"RemoteAddress", kNode2}}, {},
       std::string("1701") + kNode2 + "FFFE025348", "SerialNumberHigh", "0013A200", ""},
      {"DA does not wait", "DA", {}, {}, "08014441", "", "", ""},
      {"MP without a remote address", "MP", {}, {}, "", "", "", "remote only"},
      {"NK without a key", "NK", {}, {}, "", "", "", "write only"},
      {"unknown command", "QQ", {}, {}, "", "", "", "AT command(QQ) not found"},
      {"short remote address", "SH", {{"RemoteAddress", "1001"}}, {}, "", "", "", "RemoteAddress format error"},
      {"no reply rule", "XX", {}, {}, "08015858", "", "", "AT command(XX) failed"},
      {"DN resolves a name", "DN", {{"NodeIdentifier", "SENSOR-1"}}, {{"NodeIdentifier", "encode", "ascii"}},
       "0801444E53454E534F522D31", "SerialNumber", kNode1, ""},
  };
  // Gives the simulator a value for XX to answer with. The request is therefore sent and the case
  // still ends in an error.
  ASSERT_EQ(sim->Cmd("set local XX 00"), "ok");
  CheckATCases(cases);
  // The local sample document.
  Call is = Z("IS");
  ASSERT_TRUE(is.Ok) << is.Error();
  EXPECT_EQ(kovel::GetPathText(is.Doc, "Document/IOSamples/Item/DIO/Item/Value"), "1");
  EXPECT_EQ(kovel::GetPathText(is.Doc, "Document/IOSamples/Item/ADC/Item/Value"), "512");
  // ND: the nodes in order, the device type identifier only where sent.
  Call nd = Z("ND");
  ASSERT_TRUE(nd.Ok) << nd.Error();
  // Each field is kept as name=value in document order, so the comparison also covers the order of
  // the elements and fields that are present but empty, such as the first node's DeviceTypeID.
  std::vector<std::vector<std::string>> items;
  for (pugi::xml_node item : kovel::FindPath(nd.Doc, "List/Records").children("Item")) {
    std::vector<std::string> fields;
    for (pugi::xml_node f : item.children()) fields.push_back(std::string(f.name()) + "=" + f.text().get());
    EXPECT_STREQ(item.child("NodeIdentifier").attribute("encode").value(), "ascii");
    items.push_back(fields);
  }
  EXPECT_EQ(items, (std::vector<std::vector<std::string>>{
                       {"NetworkAddress16=1001", std::string("SerialNumber=") + kNode1, "NodeIdentifier=SENSOR-1",
                        "ParentAddress=FFFE", "DeviceType=01", "Status=00", "ProfileID=C105", "ManufacturerID=101E",
                        "DeviceTypeID="},
                       {"NetworkAddress16=1002", std::string("SerialNumber=") + kNode2,
                        "NodeIdentifier=a@#38;b @#60;2@#62;", "ParentAddress=1001", "DeviceType=02", "Status=00",
                        "ProfileID=C105", "ManufacturerID=101E", "DeviceTypeID=00030000"}}));
  // UserATCommand: the answer frame, its data and the List.
  Call vr = Z("UserATCommand", {{"ATCommand", "VR"}, {"ParameterValue", ""}});
  ASSERT_TRUE(vr.Ok) << vr.Error();
  // CommandData is only what follows the status byte. FrameData below has the same 10E8 inside the
  // complete frame.
  EXPECT_EQ(vr.Node("CommandData"), "10E8");
  EXPECT_EQ(vr.Node("FrameData"), FrameHex("8801565200" "10E8"));
  EXPECT_TRUE(kovel::FindPath(vr.Doc, "List/Records"));
}

TEST_F(ZbModule, NodeIdentifiersWithoutTheirEndAreBounded) {
  Start();
  // A node answer whose identifier runs on for 120 bytes without a zero.
  const std::string id(240, '4');
  Call c;
  // The node list request blocks until its closing frame, so the answer has to come from another
  // thread. The delay lets the request go out first, and silent mode keeps the simulator's own
  // nodes out of the list. The second frame, with nothing behind its status, closes the list.
  std::thread answer([&] {
    std::this_thread::sleep_for(100ms);
    sim->Cmd("send " + FrameHex("88014E4400" "2001" "0013A20040000077" + id) + FrameHex("88014E4400"));
  });
  ASSERT_EQ(sim->Cmd("mode silent"), "ok");
  c = Z("ND");
  answer.join();
  ASSERT_TRUE(c.Ok) << c.Error();
  pugi::xml_node item = kovel::FindPath(c.Doc, "List/Records/Item");
  // Of the 120 bytes 101 are kept. The search for the closing zero stops there, and the fields
  // that would follow the identifier stay empty.
  EXPECT_EQ(std::string(item.child("NodeIdentifier").text().get()), std::string(101, 'D'));
  EXPECT_STREQ(item.child("ParentAddress").text().get(), "");
}

// With two retries the request goes out three times. Each attempt first has to run out of time
// waiting for an answer, hence at least 3000 ms in all.
TEST_F(ZbModule, SilentModuleRetriesThenFails) {
  Start("", 2);
  ASSERT_EQ(sim->Cmd("mode silent"), "ok");
  auto started = std::chrono::steady_clock::now();
  Call c = Z("SH");
  EXPECT_EQ(c.Error(), "ATCommand(SH) failed, max retry count was exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms);
  EXPECT_EQ(sim->WaitFrames(3).size(), 3u);
  EXPECT_TRUE(Logged("SpecificATCommands:*WARNING* ATCommand(SH) retry#2"));
  EXPECT_TRUE(Logged("SpecificATCommands:*EXCEPTION* ATCommand(SH) failed, max retry count was exceeded"));
}

TEST_F(ZbModule, DirectoryIsFilledListedAndSearched) {
  Start();
  Call c = Z("GetDeviceMaster");
  // The master does not exist until the first UpdateDeviceMaster creates it. The refusal carries a
  // message but no error code.
  EXPECT_EQ(c.Error(), "master(ZBDevice) not found.");
  EXPECT_EQ(c.Node("ErrorCode"), "");
  // This look-up also fills the cache. Without it the update below would have to read the serial
  // number first, and the four expected frames would not be the first ones.
  EXPECT_EQ(Z("GetSelfSerialNumber").Node("SerialNumber"), kLocal);
  EXPECT_TRUE(Logged(std::string("GetSelfSerialNumber: FSelfSerialNumber set to ") + kLocal));
  sim->Frames();
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  // The serial number came from the cache; NO 03, ND, then NI and DD of the
  // coordinator, which did not answer ND itself.
  std::vector<std::string> sent = sim->WaitFrames(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], FrameHex("08014E4F03"));
  EXPECT_EQ(sent[1], FrameHex("08014E44"));
  EXPECT_EQ(sent[2], FrameHex("08014E49"));
  EXPECT_EQ(sent[3], FrameHex("08014444"));
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  // The table forgot: every item lists FFFE until a module is heard from.
  ASSERT_TRUE(Z("ClearAddrConvTable").Ok);
  // Network addresses in this list follow the address table, not what discovery found. The map is
  // keyed by serial number, so a module listed twice would go unnoticed here; the count at the end
  // of the test covers that.
  auto list = [&] {
    std::map<std::string, std::vector<std::string>> out;
    Call d = Z("GetDeviceMaster");
    EXPECT_TRUE(d.Ok) << d.Error();
    for (pugi::xml_node i : kovel::FindPath(d.Doc, "Document/DeviceList").children("Item")) {
      out[i.child("SerialNumber").text().get()] = {i.child("NetworkAddress16").text().get(),
                                                   i.child("NodeIdentifier").text().get(),
                                                   i.child("DeviceTypeID").text().get(), i.child("IsLocal").text().get()};
    }
    return out;
  };
  EXPECT_EQ(list(), (std::map<std::string, std::vector<std::string>>{
                        {kNode1, {"FFFE", "SENSOR-1", "", "No"}},
                        {kNode2, {"FFFE", "a@#38;b @#60;2@#62;", "00030000", "No"}},
                        {kLocal, {"FFFE", "COORD", "000A0001", "Yes"}}}));
  ASSERT_EQ(sim->Cmd(std::string("readdress ") + kNode2 + " 5002"), "ok");
  // Moving the node tells the service nothing by itself. The packet is what carries the new
  // address 5002 into the table.
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode2 + " 41"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return list()[kNode2][0] == "5002"; }));

  // Names are given in the escaped form that replies use. A device can be found by identifier,
  // 16-bit address or serial number. In FindSerialNumberByName an empty name means the coordinator
  // and @#42;, an asterisk, means broadcast.
  struct Case {
    const char* Command;
    std::string Name;
    std::string Serial;  // "" = fails "device not found"
    bool Self;
  } cases[] = {
      {"FindDevice", "SENSOR-1", kNode1, false},
      {"FindDevice", "a@#38;b @#60;2@#62;", kNode2, false},
      {"FindDevice", "5002", kNode2, false},
      {"FindDevice", kLocal, kLocal, true},
      {"FindDevice", "nobody", "", false},
      {"FindSerialNumberByName", "", kLocal, true},
      {"FindSerialNumberByName", "COORD", kLocal, true},
      {"FindSerialNumberByName", "@#42;", "000000000000FFFF", false},
      {"FindSerialNumberByName", "000000000000ffff", "000000000000FFFF", false},
      {"FindSerialNumberByName", "nobody", "", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.Command) + " " + k.Name);
    Call r = Z(k.Command, {{"NodeIdentifierOrRemoteAddress", k.Name}});
    if (k.Serial.empty()) {
      EXPECT_EQ(r.Error(), "device not found");
      continue;
    }
    ASSERT_TRUE(r.Ok) << r.Error();
    EXPECT_EQ(r.Node("SerialNumber"), k.Serial);
    // The node reads as empty for other devices; it never says False.
    EXPECT_EQ(r.Node("IsSelfDevice"), k.Self ? "True" : "");
  }
  Call found = Z("FindDevice", {{"NodeIdentifierOrRemoteAddress", "a@#38;b @#60;2@#62;"}});
  EXPECT_EQ(found.Node("NetworkAddress16"), "5002");
  EXPECT_EQ(found.Node("DeviceType"), "02");
  EXPECT_EQ(found.Node("DeviceTypeID"), "00030000");
  // A name the directory does not have, resolved by the module.
  ASSERT_EQ(sim->Cmd("node 0013A20040000005 1005 LATE"), "ok");
  Call late = Z("FindDevice", {{"NodeIdentifierOrRemoteAddress", "LATE"}}, {{"try_resolve", "yes"}});
  ASSERT_TRUE(late.Ok) << late.Error();
  EXPECT_EQ(late.Node("SerialNumber"), "0013A20040000005");
  EXPECT_EQ(late.Node("NetworkAddress16"), "1005");
  EXPECT_EQ(late.Node("NodeIdentifier"), "LATE");
  EXPECT_TRUE(kovel::FindPath(late.Doc, "Reply/DeviceTypeID"));
  // A 16-character name that is a node identifier, not a serial number.
  ASSERT_EQ(sim->Cmd(std::string("node 0013A20040000006 1006 ") + "ABCDEFGHIJKLMNOP"), "ok");
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  EXPECT_EQ(Z("FindDevice", {{"NodeIdentifierOrRemoteAddress", "ABCDEFGHIJKLMNOP"}}).Node("SerialNumber"),
            "0013A20040000006");
  // One item per module after the repeated discoveries.
  castra::TCallResult m =
      castra_test::CallService(*service, "MASTERS", "GetMaster", {{"MasterName", "ZBDevice"}});
  pugi::xml_document md;
  kovel::LoadLines(md, m.Reply);
  std::size_t count = 0;
  for (pugi::xml_node i : kovel::FindPath(md, "Document/Master/List").children("Item")) {
    (void)i;
    count++;
  }
  // The two nodes set up in Start, the coordinator, LATE and the node with the 16-letter name.
  // Three updates have run by now, so adding items instead of replacing them would give more.
  EXPECT_EQ(count, 5u);
  // Not finding a device is an ordinary answer and must not be logged as an exception, although
  // two look-ups above failed that way.
  EXPECT_FALSE(log.Contains("FindDevice:*EXCEPTION* device not found"));
}

TEST_F(ZbModule, TheCoordinatorsOwnNodeAnswerMakesItsItem) {
  Start();
  ASSERT_EQ(sim->Cmd("ndself on"), "ok");
  // Reads the serial number beforehand, so its frames do not count among those of the update.
  ASSERT_TRUE(Z("GetSelfSerialNumber").Ok);
  sim->Frames();
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  std::this_thread::sleep_for(100ms);
  // When the coordinator lists itself, the separate NI and DD requests of the previous test fall
  // away, and four frames become two.
  EXPECT_EQ(sim->Frames().size(), 2u);  // NO and ND only
  Call d = Z("FindDevice", {{"NodeIdentifierOrRemoteAddress", kLocal}});
  // The device type comes from the coordinator's own node answer.
  EXPECT_EQ(d.Node("DeviceType"), "00");
  EXPECT_EQ(d.Node("IsSelfDevice"), "True");
}

TEST_F(ZbModule, TdcpRequestsMeetTheirReplies) {
  Start();
  // The commands below address the node by name, which is looked up in the directory, so it has to
  // be filled first.
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  ASSERT_EQ(sim->Cmd(std::string("reply ") + kNode1 + " hex:4F4B2C7A"), "ok");  // OK,z
  sim->Frames();
  Call c = Z("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "get"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), kNode1);
  std::vector<std::string> fields = c.Texts("List/Records", "I");
  // Stops the test here if fields are missing, as the next comparison starts at the second one.
  // The first is the tag that ties the reply to its request.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(fields.begin() + 1, fields.end())), (std::vector<std::string>{"OK", "z"}));
  std::vector<std::string> sent = sim->WaitFrames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(6, 2), "10");
  // The payload sent is the tag, a comma and the command, with the same tag that came back in the
  // reply.
  EXPECT_NE(sent[0].find(castra::devices::HexForm(fields[0] + ",get")), std::string::npos);
  // The tag must be given back once the exchange is over.
  EXPECT_EQ(castra::devices::TTdcpExchange::LiveTags(), 0u);
  c = Z("SafeTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "ping"}},
        {{"exclusive", "yes"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Texts("List/Records", "I").at(1), "OK");
  EXPECT_EQ(Z("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "nobody"}, {"TDCPCommand", "x"}}).Error(),
            "FindSerialNumberByName failed, device not found");
  // Broadcast: sent to every module, nothing awaited.
  c = Z("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "@#42;"}, {"TDCPCommand", "go"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), "000000000000FFFF");
}

// Ten frames go in and eight scripts come out: three packets, one TDCP message, two samples, one
// modem status and one frame of another type. The short sample and the cut frame are refused.
TEST_F(ZbModule, EventFramesRunTheirScripts) {
  Start();
  ASSERT_TRUE(Z("UpdateDeviceMaster").Ok);
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode2 + " 414243"), "ok");
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kStranger + " 01"), "ok");
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " " + castra::devices::HexForm("$$$12345,OK")), "ok");
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " 2424"), "ok");  // "$$" is an ordinary packet
  // One set, digital mask 0001, analog mask 01, digital word 0001, and 0123, which is 291.
  ASSERT_EQ(sim->Cmd(std::string("sample ") + kNode1 + " 01" "0001" "01" "0001" "0123"), "ok");
  // Mask 0003 selects digital channels 0 and 1, and 81 selects analog 0 and 7. In the word 0301
  // bit 0 is set and bit 1 clear. The analog values are 0001 and 0BB8, which is 3000.
  ASSERT_EQ(sim->Cmd(std::string("sample ") + kNode1 + " 01" "0003" "81" "0301" "0001" "0BB8"), "ok");
  ASSERT_EQ(sim->Cmd(std::string("sample ") + kNode1 + " 01" "0001" "01" "0001"), "ok");  // short: no script
  ASSERT_EQ(sim->Cmd("modem 02"), "ok");
  ASSERT_EQ(sim->Cmd(std::string("event 95 ") + kNode2 + " 1002"), "ok");
  ASSERT_EQ(sim->Cmd("send " + FrameHex("92" "0013A200")), "ok");  // cut inside its source address
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 8; })) << script.Count();
  // Two refusals within a second: the first is logged, the second counted
  // in the next line a second later.
  EXPECT_TRUE(Logged("ZB_IO_DATA:*EXCEPTION* "));
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(sim->Cmd("send " + FrameHex("92" "0013A200")), "ok");
  // This line belongs to the third refusal. The count in brackets stands for the second one, which
  // fell within a second of the first.
  EXPECT_TRUE(Logged("ZB_IO_DATA:*EXCEPTION* frame too short for its type (1 more such lines left out)"));
  std::size_t refusals = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("ZB_IO_DATA:*EXCEPTION* IOFrameData length error, with DIO") != std::string::npos ||
        line.find("ZB_IO_DATA:*EXCEPTION* frame too short for its type") != std::string::npos)
      ++refusals;
  }
  // Three refusals, two lines: the one in the middle exists only as a count.
  EXPECT_EQ(refusals, 2u);

  std::vector<Params> packets = Runs("ZB_PACKET_DATA");
  ASSERT_EQ(packets.size(), 3u);
  std::map<std::string, Params> bySource;
  // Keyed by source address and data, so the comparison does not depend on the order in which the
  // scripts ran. The source is the second parameter and RFData the last.
  for (auto& p : packets) bySource[p[1].second + p.back().second] = p;
  EXPECT_EQ(bySource[std::string(kNode2) + "414243"],
            (Params{{"FrameType", "90"}, {"SourceAddress", kNode2}, {"NetworkAddress", "1002"},
                    {"NodeIdentifier", "a&b <2>"}, {"DeviceType", "02"}, {"DeviceTypeID", "00030000"},
                    {"ReceiveOptions", "01"}, {"RFData", "414243"}}));
  // An unknown sender still runs the script, with the directory fields passed as empty texts
  // instead of being left out.
  EXPECT_EQ(bySource[std::string(kStranger) + "01"],
            (Params{{"FrameType", "90"}, {"SourceAddress", kStranger}, {"NetworkAddress", "7777"},
                    {"NodeIdentifier", ""}, {"DeviceType", ""}, {"DeviceTypeID", ""},
                    {"ReceiveOptions", "01"}, {"RFData", "01"}}));
  EXPECT_EQ(bySource.count(std::string(kNode1) + "2424"), 1u);
  std::vector<Params> tdcp = Runs("ZB_TDCP_DATA");
  ASSERT_EQ(tdcp.size(), 1u);
  // The first seven parameters, FrameType to ReceiveOptions, are those of an ordinary packet. The
  // text is then split at its comma into two numbered parts.
  EXPECT_EQ(Params(tdcp[0].begin() + 7, tdcp[0].end()),
            (Params{{"TDCP_WHOLE", "$$$12345,OK"}, {"TDCP_COUNT", "2"}, {"TDCP_1", "$$$12345"}, {"TDCP_2", "OK"}}));
  std::vector<Params> io = Runs("ZB_IO_DATA");
  ASSERT_EQ(io.size(), 2u);
  std::map<std::size_t, Params> bySize;
  // The parameter count tells the two runs apart: seven common ones plus five for the first sample
  // make 12, plus seven for the second 14.
  for (auto& p : io) bySize[p.size()] = Params(p.begin() + 7, p.end());
  EXPECT_EQ(bySize[12], (Params{{"SAMPLE_COUNT", "1"}, {"SAMPLE_1_DIO_0", "1"}, {"SAMPLE_1_ADC_0", "291"},
                                {"SAMPLE_DIO", "0"}, {"SAMPLE_ADC", "0"}}));
  // Bit 8 of the word is set but is no channel; the supply voltage is 7.
  EXPECT_EQ(bySize[14], (Params{{"SAMPLE_COUNT", "1"}, {"SAMPLE_1_DIO_0", "1"}, {"SAMPLE_1_DIO_1", "0"},
                                {"SAMPLE_1_ADC_0", "1"}, {"SAMPLE_1_ADC_7", "3000"}, {"SAMPLE_DIO", "0,1"},
                                {"SAMPLE_ADC", "0,7"}}));
  EXPECT_EQ(Runs("ZB_MODEM_STATUS"), (std::vector<Params>{{{"FrameType", "8A"}, {"ModemStatus", "02"}}}));
  std::vector<Params> other = Runs("ZB_OTHER");
  ASSERT_EQ(other.size(), 1u);
  // A frame type without an event of its own is passed on whole, from delimiter to checksum.
  EXPECT_EQ(other[0], (Params{{"FrameType", "95"},
                              {"FRAME_WHOLE", FrameHex(std::string("95") + kNode2 + "1002" + "01" + "1002")}}));
}

TEST_F(ZbModule, EventSettings) {
  // With TDCP events off, the payload 242424, which is $$$, has to arrive as an ordinary packet.
  Start("<UseTDCPEvent>False</UseTDCPEvent><EventFrameLog>True</EventFrameLog>");
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " 242424"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 1; }));
  ASSERT_EQ(Runs("ZB_PACKET_DATA").size(), 1u);
  EXPECT_EQ(Runs("ZB_PACKET_DATA")[0].back(), (std::pair<std::string, std::string>{"RFData", "242424"}));
  EXPECT_TRUE(Logged("TZBEventThread: API Type = 0x90"));
  // The length 000F fits the packet: type 1, source address 8, network address 2, options 1 and
  // payload 3 bytes make 15.
  EXPECT_TRUE(Logged("TZBEventThread: FrameBuff[00]-[07] 7E 00 0F 90 00 13 A2 00"));
}

TEST_F(ZbModule, WithoutEventFramesNothingRunsAndNothingIsLearnt) {
  Start("<UseEventFrame>False</UseEventFrame>");
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " 41"), "ok");
  ASSERT_EQ(sim->Cmd("modem 00"), "ok");
  // Answers to requests still get through when event frames are turned off.
  EXPECT_TRUE(Z("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}}).Ok);
  // Nothing is expected to happen, so there is no condition to wait for. The pause gives an
  // unwanted script run or table entry time to appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(script.Count(), 0u);
  EXPECT_TRUE(Table().empty());
}

}  // namespace
