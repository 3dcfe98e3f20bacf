// XBEE inside a running service object: the port on a pseudo-terminal with
// the simulated XBee module (and its remote nodes) at the other end, SESSION
// for the TDCP hand-over, MASTERS for the device master, and a module in
// SCRIPT's place that records the event script runs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/radio/ApiFrame.h"
#include "Castra/radio/DeviceMaster.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/TdcpExchange.h"
#include "Castra/radio/XbeeSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/RadioTest.h"
#include "support/ScriptStandIn.h"
#include "tools/XbeeModuleSim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using castra_test::Params;
using castra_test::TXBeeModuleSim;
using castra_test::WaitUntil;

namespace {

// The nodes of the simulated network.
const char* const kNode1 = "0013A20040000001";  // "SENSOR-1", 16-bit 1001
const char* const kNode2 = "0013A20040000002";  // "a&b <2>", 16-bit 1002
const char* const kNode3 = "0013A20040000003";
const char* const kLocal = "0013A20040A0B0C0";  // the local module (SH 0013A200, SL 40A0B0C0)

using castra_test::FrameHex;
using Call = castra_test::TRadioCall;

class XbeeModule : public castra_test::TRadioModuleTest<castra::TXBeeSvcMod> {
 protected:
  XbeeModule() : TRadioModuleTest("XBEE") {}

  void Start(const std::string& XbeeExtra = "", int MaxRetry = 0) {
    sim = std::make_unique<TXBeeModuleSim>(ports.Path());
    ASSERT_EQ(sim->Cmd(std::string("node ") + kNode1 + " 1001 SENSOR-1 30"), "ok");
    ASSERT_EQ(sim->Cmd(std::string("node ") + kNode2 + " 1002 hex:61266220" "3C323E 2A"), "ok");
    StartService("<ATCommandMaxRetry>" + std::to_string(MaxRetry) + "</ATCommandMaxRetry>" + XbeeExtra);
  }
  Call X(const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
         const std::vector<kovel::TNameValue>& Attrs = {}, const castra_test::TElemAttrs& ElemAttrs = {}) {
    return Ask(Command, Elements, Attrs, ElemAttrs);
  }
  std::string Global(const std::string& Key) { return session.DX_GetGlobalParam(Key, false); }
};

TEST_F(XbeeModule, FrameCommandsWriteTheirFramesAndReplyTheAnswer) {
  Start();
  // RF data as text: "OK" and the escaped "*" go as their bytes.
  Call c = X("TransmitDataAddr16",
             {{"FrameID", "01"}, {"DestinationAddress16", "1001"}, {"CommandOption", "00"}, {"RFData", "OK@#42;"}},
             {}, {{"RFData", "encode", "ascii"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("FrameData"), FrameHex("890100"));
  EXPECT_EQ(sim->WaitFrames(1), std::vector<std::string>{FrameHex("0101100100" "4F4B2A")});
  // To a node nobody has: the module's status 1 is the failure.
  c = X("TransmitDataAddr64", {{"FrameID", "02"}, {"DestinationAddress64", "0013A200DEADBEEF"},
                               {"CommandOption", "00"}, {"RFData", "0102"}});
  EXPECT_FALSE(c.Ok);
  EXPECT_EQ(c.Error(), "TXDataAddr64() failed. result = XBEE_RECV_FRAME_STATUS_ERROR");
  EXPECT_TRUE(Logged("TransmitDataAddr64:*ERROR* TXDataAddr64() failed. result = XBEE_RECV_FRAME_STATUS_ERROR"));
  sim->Frames();
  // Refused before anything is written.
  c = X("TransmitDataAddr16",
        {{"FrameID", "01"}, {"DestinationAddress16", "1001"}, {"CommandOption", "00"}, {"RFData", std::string(202, 'A')}});
  EXPECT_EQ(c.Error(), "TXDataAddr16() failed. result = XBEE_LIB_RFDATA_TOO_BIG");
  c = X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "NI"}, {"ParameterValue", std::string(2 * 249, '4')}});
  EXPECT_EQ(c.Error(), "ATCommand() failed. result = XBEE_LIB_PARAM_ERROR");
  c = X("TransmitDataAddr16", {{"FrameID", ""}, {"DestinationAddress16", "1001"}, {"CommandOption", "00"}});
  EXPECT_EQ(c.Error(), "'$' is not a valid integer value");
  EXPECT_TRUE(Logged("TransmitDataAddr16:*EXCEPTION* msg = '$' is not a valid integer value"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sim->Frames().empty());
  // ND: the closing frame and one stored frame per node; the frame dump.
  c = X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "ND"}}, {{"frame_log_dump", "yes"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("FrameData"), FrameHex("88014E4400"));
  std::vector<std::string> nodes = c.Texts("List/Records", "MultiFrameData");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], FrameHex(std::string("88014E4400") + "1001" + kNode1 + "30" + "53454E534F522D3100"));
  EXPECT_TRUE(Logged("--- multi frame data#1 buffer"));
  // An error status keeps the answer beside the failure.
  c = X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "QQ"}});
  EXPECT_EQ(c.Error(), "ATCommand() failed. result = XBEE_RECV_FRAME_STATUS_ERROR");
  EXPECT_EQ(c.Node("FrameData"), FrameHex("8801515102"));
  EXPECT_TRUE(kovel::FindPath(c.Doc, "List/Records"));
  // ResetFrameBuffer drops half a frame: the next answer is read whole.
  ASSERT_EQ(sim->Cmd("send 7E0005"), "ok");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(X("ResetFrameBuffer").Ok);
  c = X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}});
  EXPECT_EQ(c.Node("FrameData"), FrameHex("8801565200" "10E8"));
}

TEST_F(XbeeModule, TransmitDataPicksTheAddressFormAndRetries) {
  Start("", 2);
  Call c = X("TransmitData", {{"RemoteAddress", "1001"}, {"RFData", "41"}}, {}, {{"RFData", "encode", "hex"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  c = X("TransmitData", {{"RemoteAddress", kNode2}, {"RFData", "hi"}}, {}, {{"RFData", "encode", "ascii"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  std::vector<std::string> f = sim->WaitFrames(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], FrameHex("010110010041"));
  EXPECT_EQ(f[1], FrameHex(std::string("0001") + kNode2 + "00" + "6869"));
  for (auto [address, error] : {std::pair<const char*, const char*>{"", "RemoteAddress is not found"},
                                {"10010", "RemoteAddress format error"}}) {
    c = X("TransmitData", {{"RemoteAddress", address}, {"RFData", "41"}});
    EXPECT_EQ(c.Error(), error);
  }
  // Three attempts, 500 ms apart, to an address nobody has.
  auto started = std::chrono::steady_clock::now();
  c = X("TransmitData", {{"RemoteAddress", "BEEF"}, {"RFData", "41"}});
  EXPECT_EQ(c.Error(), "TransmitDataAddrXX failed, max retry count was exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(sim->WaitFrames(3).size(), 3u);
  EXPECT_TRUE(Logged("TransmitData:*WARNING* TransmitDataAddrXX retry#1"));
  EXPECT_TRUE(Logged("TransmitData:*WARNING* TransmitDataAddrXX retry#2"));
}

TEST_F(XbeeModule, NamedATParametersReadAndWrite) {
  Start();
  const std::vector<TATCase> cases = {
      {"write D3", "D3", {{"Config", "2"}}, {}, "0801443302", "", "", ""},
      {"read D3", "D3", {}, {}, "08014433", "Config", "2", ""},
      {"read SH", "SH", {}, {}, "08015348", "SerialNumberHigh", "0013A200", ""},
      {"write NI with an ampersand", "NI", {{"NodeIdentifier", "x@#38;y"}}, {{"NodeIdentifier", "encode", "ascii"}},
       "08014E49782679", "", "", ""},
      {"read NI back escaped", "NI", {}, {}, "08014E49", "NodeIdentifier", "x@#38;y", ""},
      {"remote CH by 16-bit address", "CH", {{"RemoteAddress", "1001"}}, {},
       "170100000000000000001001024348", "Channel", "0F", ""},
      {"local IS answers nothing", "IS", {}, {}, "08014953", "", "", ""},
      {"lower-case letters", "ch", {}, {}, "", "", "", "AT command(ch) not found"},
      {"decimal above 255", "D3", {{"Config", "256"}}, {}, "", "", "", "Config out of range (0 to 255)"},
      {"no reply rule", "XX", {}, {}, "08015858", "", "", "AT command(XX) failed"},
      {"bad remote address", "CH", {{"RemoteAddress", "123"}}, {}, "", "", "", "RemoteAddress format error"},
  };
  ASSERT_EQ(sim->Cmd("set 1001 CH 0F"), "ok");
  ASSERT_EQ(sim->Cmd("set local XX 00"), "ok");
  CheckATCases(cases);
  ASSERT_EQ(sim->Cmd(std::string("set ") + kNode1 + " IS 0102010001" "0200"), "ok");
  Call is = X("IS", {{"RemoteAddress", kNode1}});
  ASSERT_TRUE(is.Ok) << is.Error();
  EXPECT_EQ(kovel::GetPathText(is.Doc, "Document/IOSamples/Item/ADC/Item/Value"), "512");
  // ND lists the nodes, their identifiers escaped.
  Call nd = X("ND");
  ASSERT_TRUE(nd.Ok) << nd.Error();
  std::vector<std::string> ids;
  for (pugi::xml_node item : kovel::FindPath(nd.Doc, "List/Records").children("Item")) {
    ids.push_back(item.child("NodeIdentifier").text().get());
    EXPECT_STREQ(item.child("NodeIdentifier").attribute("encode").value(), "ascii");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"SENSOR-1", "a@#38;b @#60;2@#62;"}));
  // UserATCommand: the answer frame, its data and the List.
  Call vr = X("UserATCommand", {{"ATCommand", "VR"}, {"ParameterValue", ""}});
  ASSERT_TRUE(vr.Ok) << vr.Error();
  EXPECT_EQ(vr.Node("CommandData"), "10E8");
  EXPECT_EQ(vr.Node("FrameData"), FrameHex("8801565200" "10E8"));
  EXPECT_TRUE(kovel::FindPath(vr.Doc, "List/Records"));
}

TEST_F(XbeeModule, ATRetriesAndLateAnswersNeverMixUp) {
  Start("", 1);
  // Silent: two attempts 1500 ms apart, then the retry text.
  ASSERT_EQ(sim->Cmd("mode silent"), "ok");
  Call c = X("SH");
  EXPECT_EQ(c.Error(), "ATCommand(SH) failed, max retry count was exceeded");
  EXPECT_TRUE(Logged("SpecificATCommands:*WARNING* ATCommand(SH) retry#1"));
  // A late SH answer never completes the SL that follows, and no wrong
  // serial number is kept.
  ASSERT_EQ(sim->Cmd("mode late 600"), "ok");
  c = X("GetSelfSerialNumber");
  EXPECT_FALSE(c.Ok);
  ASSERT_EQ(sim->Cmd("mode other"), "ok");  // an SH answer arrives before each SL answer
  c = X("SL");
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("SerialNumberLow"), "40A0B0C0");
  ASSERT_EQ(sim->Cmd("mode normal"), "ok");
  std::this_thread::sleep_for(1500ms);  // the late answers are out
  c = X("GetSelfSerialNumber");
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("SerialNumber"), kLocal);
  EXPECT_EQ(c.Node("MyAddress16"), "0001");
  EXPECT_TRUE(Logged(std::string("GetSelfSerialNumber: FSelfSerialNumber set to ") + kLocal));
  // Garbage before an answer fails that command; the next one is served.
  ASSERT_EQ(sim->Cmd("mode garbage"), "ok");
  c = X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}});
  EXPECT_EQ(c.Error(), "ATCommand() failed. result = XBEE_RECV_FRAME_READ_ERROR");
  ASSERT_EQ(sim->Cmd("mode normal"), "ok");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}}).Ok);
}

TEST_F(XbeeModule, DeviceMasterIsFilledAndSearched) {
  Start();
  // Without a master only the empty name resolves.
  EXPECT_EQ(X("FindSerialNumberByName", {{"NodeIdentifierOrRemoteAddress", ""}}).Node("SerialNumber"), kLocal);
  EXPECT_EQ(X("FindDevice", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}}).Error(), "master(XBeeDevice) not found.");
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  ASSERT_EQ(sim->Cmd("set 1002 MY 2002"), "ok");
  ASSERT_EQ(sim->Cmd(std::string("node ") + kNode3 + " 1003 " + kNode2 + " 31"), "ok");  // NI = another's serial
  Call up = X("UpdateDeviceMaster");
  ASSERT_TRUE(up.Ok) << up.Error();
  castra::TCallResult m =
      castra_test::CallService(*service, "MASTERS", "GetMaster", {{"MasterName", "XBeeDevice"}});
  pugi::xml_document md;
  kovel::LoadLines(md, m.Reply);
  std::vector<std::string> serials;
  for (pugi::xml_node i : kovel::FindPath(md, "Document/Master/List").children("Item")) {
    serials.push_back(i.child("SerialNumber").text().get());
  }
  // One item per device: the nodes and the local module, replaced in place.
  EXPECT_EQ(serials.size(), 4u);
  struct Case {
    const char* Command;
    const char* Name;
    const char* Serial;  // "" = fails with Error
    const char* Error;
    bool Self;
  } cases[] = {
      {"FindDevice", "SENSOR-1", kNode1, "", false},
      {"FindDevice", "a@#38;b @#60;2@#62;", kNode2, "", false},
      {"FindDevice", kNode2, kNode3, "", false},  // the node identifier first
      {"FindDevice", "1001", kNode1, "", false},
      {"FindDevice", "FFFF", "", "device not found", false},
      {"FindDevice", kLocal, kLocal, "", true},
      {"FindSerialNumberByName", "COORD", kLocal, "", true},
      {"FindSerialNumberByName", "ffff", "000000000000FFFF", "", false},
      {"FindSerialNumberByName", "@#42;", "000000000000FFFF", "", false},
      {"FindSerialNumberByName", "nobody", "", "device not found", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.Command) + " " + k.Name);
    Call c = X(k.Command, {{"NodeIdentifierOrRemoteAddress", k.Name}});
    if (*k.Serial == 0) {
      EXPECT_EQ(c.Error(), k.Error);
      continue;
    }
    ASSERT_TRUE(c.Ok) << c.Error();
    EXPECT_EQ(c.Node("SerialNumber"), k.Serial);
    EXPECT_EQ(c.Node("IsSelfDevice"), k.Self ? "True" : "");
  }
  EXPECT_EQ(X("FindDevice", {{"NodeIdentifierOrRemoteAddress", "2002"}}).Node("SerialNumber"), kNode2);
  // "device not found" is an everyday answer: not logged.
  EXPECT_FALSE(log.Contains("FindDevice:*EXCEPTION* device not found"));
}

TEST_F(XbeeModule, TdcpRequestsMeetTheirReplies) {
  Start();
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  ASSERT_EQ(sim->Cmd("reply 1001 hex:4F4B2C22612062222C7A"), "ok");  // OK,"a b",z
  ASSERT_TRUE(X("GetSelfSerialNumber").Ok);
  sim->Frames();
  Call c = X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "get,temp"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), kNode1);
  std::vector<std::string> fields = c.Texts("List/Records", "I");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].substr(0, 3), "$$$");
  EXPECT_EQ(fields[0].size(), 8u);
  EXPECT_EQ((std::vector<std::string>(fields.begin() + 1, fields.end())), (std::vector<std::string>{"OK", "a b", "z"}));
  std::vector<std::string> sent = sim->WaitFrames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(castra::devices::HexForm(fields[0] + ",get,temp")), std::string::npos);
  // Nothing stays behind in the global parameters.
  EXPECT_EQ(Global("TDCP_" + fields[0] + "_COUNT"), "");
  EXPECT_EQ(Global("TDCP_" + fields[0] + "_1"), "");
  // The tag inside the command; no reply awaited; broadcast.
  c = X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "1001"}, {"TDCPCommand", "tx,1002,$PREFIX$,x"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  sent = sim->WaitFrames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(castra::devices::HexForm("$$$,tx,1002,$$$")), std::string::npos);
  for (auto [name, attrs] : {std::pair<const char*, std::vector<kovel::TNameValue>>{"1001", {{"no_result", "yes"}}},
                             {"@#42;", {}}}) {
    c = X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", name}, {"TDCPCommand", "$PREFIX$,go"}}, attrs);
    ASSERT_TRUE(c.Ok) << c.Error();
    EXPECT_FALSE(kovel::FindPath(c.Doc, "List"));
    sent = sim->WaitFrames(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(castra::devices::HexForm("$$$,$PREFIX$,go")), std::string::npos);
  }
  EXPECT_EQ(X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "nobody"}, {"TDCPCommand", "x"}}).Error(),
            "FindSerialNumberByName failed, device not found");
  // Eight requesters at once each get their own reply.
  std::vector<std::future<Call>> many;
  for (int i = 0; i < 8; i++) {
    many.push_back(std::async(std::launch::async, [this] {
      return X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "1001"}, {"TDCPCommand", "ping"}});
    }));
  }
  std::set<std::string> tags;
  for (auto& f : many) {
    Call r = f.get();
    ASSERT_TRUE(r.Ok) << r.Error();
    tags.insert(r.Texts("List/Records", "I").at(0));
  }
  EXPECT_EQ(tags.size(), 8u);
  EXPECT_EQ(castra::devices::TTdcpExchange::LiveTags(), 0u);
}

TEST_F(XbeeModule, ATdcpRequestThatTimesOutLeavesNothingBehind) {
  Start();
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  // The reply comes after the requester gave up (five slices of 1000 ms).
  ASSERT_EQ(sim->Cmd("replydelay 5600"), "ok");
  Call c = X("RequestTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "slow"}});
  EXPECT_EQ(c.Error(), "could not receive the TDCP reply");
  ASSERT_TRUE(Logged("RequestTDCPCommand:*ERROR* TDCP reply timeout, key = TDCP_STORE_REPLY_$$$"));
  std::string tag;
  for (const auto& l : log.Lines()) {
    auto at = l.find("key = TDCP_STORE_REPLY_");
    if (at != std::string::npos) tag = l.substr(at + 23, 8);
  }
  ASSERT_EQ(tag.size(), 8u);
  EXPECT_EQ(Global("TDCP_STORE_REPLY_" + tag), "");
  // The late reply is not stored but still runs its event script.
  ASSERT_TRUE(WaitUntil([&] { return !Runs("XBEE_TDCP_DATA").empty(); }, 5s));
  EXPECT_EQ(Global("TDCP_" + tag + "_COUNT"), "");
  EXPECT_EQ(Global("TDCP_" + tag + "_1"), "");
  // SafeTDCPCommand: max_retry 0 makes one attempt.
  ASSERT_EQ(sim->Cmd("reply 1001 -"), "ok");
  ASSERT_EQ(sim->Cmd("replydelay 0"), "ok");
  c = X("SafeTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "x"}},
        {{"max_retry", "0"}, {"exclusive", "yes"}});
  EXPECT_EQ(c.Error(), "max retry count was exceeded");
  EXPECT_FALSE(log.Contains("SafeTDCPCommand:*WARNING*"));
}

// max_retry is kept within 0 to 20, however large the number asked; a text
// that is no integer is refused. A name nobody has fails each attempt at
// once, so the retries show in the log without waiting for replies.
TEST_F(XbeeModule, SafeTdcpRetriesAreBoundedAtTwenty) {
  Start();
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  const std::vector<kovel::TNameValue> nobody = {{"NodeIdentifierOrRemoteAddress", "nobody"}, {"TDCPCommand", "x"}};
  struct Case {
    const char* maxRetry;
    const char* error;
    int retries;
  } cases[] = {
      {"1000000", "max retry count was exceeded", 20},
      {"99999999999", "max retry count was exceeded", 20},
      {" 3 ", "max retry count was exceeded", 3},
      {"-5", "max retry count was exceeded", 0},
      {"abc", "'abc' is not a valid integer value", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.maxRetry);
    const size_t before = log.Lines().size();
    EXPECT_EQ(X("SafeTDCPCommand", nobody, {{"max_retry", k.maxRetry}}).Error(), k.error);
    // The retry lines were sent before the answer; let them arrive.
    std::this_thread::sleep_for(200ms);
    const std::vector<std::string> lines = log.Lines();
    int retries = 0;
    for (size_t i = before; i < lines.size(); ++i) {
      retries += lines[i].find("SafeTDCPCommand:*WARNING* RequestTDCPCommand retry#") != std::string::npos;
    }
    EXPECT_EQ(retries, k.retries);
  }
}

TEST_F(XbeeModule, SafeAndDistantTdcpCommands) {
  Start();
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  sim->Frames();
  Call c = X("SafeTDCPCommand", {{"NodeIdentifierOrRemoteAddress", "SENSOR-1"}, {"TDCPCommand", "ping"}},
             {{"exclusive", "yes"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), kNode1);
  EXPECT_EQ(c.Texts("List/Records", "I").at(1), "OK");
  sim->WaitFrames(1);
  // Relayed through SENSOR-1 to the second node: reply prefix, the command
  // with the tag inside, and the prefix cleared.
  c = X("DistantTDCPCommand", {{"TDCPCommand", "get"}, {"Address1", "SENSOR-1"}, {"Address2", "1002"}},
        {{"delay", "10"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), kNode2);
  EXPECT_EQ(c.Texts("List/Records", "I").at(1), "OK");
  std::vector<std::string> sent = sim->WaitFrames(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find(castra::devices::HexForm("$$$,tx,1002,$$$,rp,$$$,tx,0001")), std::string::npos);
  EXPECT_NE(sent[1].find(castra::devices::HexForm("$$$,tx,1002,$$$")), std::string::npos);
  EXPECT_NE(sent[2].find(castra::devices::HexForm("$$$,tx,1002,$$$,rp,0")), std::string::npos);
  // Address3 without Address2: the plain command, no destination.
  c = X("DistantTDCPCommand", {{"TDCPCommand", "get"}, {"Address1", "SENSOR-1"}, {"Address3", "1002"}});
  ASSERT_TRUE(c.Ok) << c.Error();
  EXPECT_EQ(c.Node("DestinationAddress64"), "");
  EXPECT_EQ(X("DistantTDCPCommand", {{"TDCPCommand", "get"}}).Error(), "neither the router nor the target are specified");
  EXPECT_EQ(X("DistantTDCPCommand", {{"Address1", "1001"}}).Error(), "command null");
  EXPECT_EQ(X("DistantTDCPCommand", {{"TDCPCommand", "get"}, {"Address1", "1001"}, {"Address2", "nobody"}}).Error(),
            "can not get the 16bit-address for Address2");
}

TEST_F(XbeeModule, EventFramesRunTheirScripts) {
  Start();
  ASSERT_TRUE(X("UpdateDeviceMaster").Ok);
  ASSERT_EQ(sim->Cmd("packet 1002 414243"), "ok");
  ASSERT_EQ(sim->Cmd("packet 0013A200FFFFFFFF 01"), "ok");  // a sender not in the master
  ASSERT_EQ(sim->Cmd(std::string("packet ") + kNode1 + " " + castra::devices::HexForm("$$$,a&b,\"c d\"")), "ok");
  ASSERT_EQ(sim->Cmd("packet 1001 2424"), "ok");  // "$$" is an ordinary packet
  ASSERT_EQ(sim->Cmd("sample 1001 020501" "0101" "03FF" "0000" "0010"), "ok");
  ASSERT_EQ(sim->Cmd("sample 1001 020501" "0101" "03FF" "0000" "00"), "ok");  // one byte short
  ASSERT_EQ(sim->Cmd("sample 1001 000000"), "ok");
  ASSERT_EQ(sim->Cmd("modem 02"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 8; })) << script.Count();
  std::vector<Params> packets = Runs("XBEE_PACKET_DATA");
  ASSERT_EQ(packets.size(), 3u);
  std::map<std::string, Params> bySource;
  for (auto& p : packets) bySource[p[1].second + p.back().second] = p;
  EXPECT_EQ(bySource["1002414243"],
            (Params{{"APIType", "81"}, {"SourceAddress", "1002"}, {"SerialNumber", kNode2}, {"NodeIdentifier", "a&b <2>"},
                    {"RSSI", "2A"}, {"Options", "00"}, {"RFData", "414243"}}));
  Params& stranger = bySource["0013A200FFFFFFFF01"];
  ASSERT_EQ(stranger.size(), 7u);
  EXPECT_EQ(stranger[0].second, "80");
  EXPECT_EQ(stranger[2].second, "");
  EXPECT_EQ(stranger[3].second, "");
  EXPECT_TRUE(Logged("GetSerialNumberByRemoteAddress:*ERROR* FindSerialNumberByName failed.device not found"));
  EXPECT_TRUE(Logged("GetNodeIdentifierByAddress:*ERROR* FindDevice failed.device not found"));
  EXPECT_EQ(bySource["10012424"].size(), 7u);
  std::vector<Params> tdcp = Runs("XBEE_TDCP_DATA");
  ASSERT_EQ(tdcp.size(), 1u);
  EXPECT_EQ(tdcp[0], (Params{{"APIType", "80"}, {"SourceAddress", kNode1}, {"SerialNumber", kNode1},
                             {"NodeIdentifier", "SENSOR-1"}, {"RSSI", "30"}, {"Options", "00"},
                             {"TDCP_WHOLE", "$$$,a&b,\"c d\""}, {"TDCP_COUNT", "3"}, {"TDCP_1", "$$$"},
                             {"TDCP_2", "a&b"}, {"TDCP_3", "c d"}}));
  std::vector<Params> io = Runs("XBEE_IO_DATA");
  ASSERT_EQ(io.size(), 2u);
  const Params& two = io[0].size() > io[1].size() ? io[0] : io[1];
  EXPECT_EQ(Params(two.begin() + 6, two.end()),
            (Params{{"SAMPLE_COUNT", "2"}, {"SAMPLE_1_DIO_0", "1"}, {"SAMPLE_1_DIO_8", "1"}, {"SAMPLE_1_ADC_1", "1023"},
                    {"SAMPLE_2_DIO_0", "0"}, {"SAMPLE_2_DIO_8", "0"}, {"SAMPLE_2_ADC_1", "16"}, {"SAMPLE_DIO", "0,8"},
                    {"SAMPLE_ADC", "1"}}));
  std::vector<Params> other = Runs("XBEE_IO_OTHER");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].back(), (std::pair<std::string, std::string>{"RFData", "020501010103FF000000"}));
  EXPECT_EQ(Runs("XBEE_MODEM_STATUS"), (std::vector<Params>{{{"APIType", "8A"}, {"ModemStatus", "2"}}}));
}

// A noisy neighbour sends frames too short for their type without end:
// their refusal is logged at most once a second, with the count of the
// refusals left out since the last line, and every refusal is counted.
TEST_F(XbeeModule, ShortFramesAreLoggedAtMostOnceASecondWithACount) {
  Start();
  // Received packets (0x81) that end after their source address, refused
  // on the receive thread, and I/O samples (0x82) that end inside their
  // address, refused on an event worker.
  const std::string packet = FrameHex("811001"), sample = FrameHex("820013A2");
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += packet + (i % 20 == 0 ? sample : "");
  auto sent = [&](const std::string& Hex) { return sim->Cmd("send " + Hex); };
  ASSERT_EQ(sent(burst), "ok");
  EXPECT_TRUE(Logged("frame too short for its type"));
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(sent(burst), "ok");
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(sent(packet), "ok");  // the last line counts the second burst
  const std::regex leftOut(R"(\((\d+) more such lines left out\))");
  std::size_t lines = 0, refusals = 0;
  ASSERT_TRUE(WaitUntil([&] {
    lines = refusals = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find("frame too short for its type") == std::string::npos) continue;
      ++lines;
      ++refusals;
      std::smatch m;
      if (std::regex_search(line, m, leftOut)) refusals += std::stoul(m[1]);
    }
    return refusals >= 211;
  }, 5s)) << lines << " lines, " << refusals << " refusals";
  EXPECT_EQ(refusals, 211u);
  EXPECT_LE(lines, 5u);
  EXPECT_EQ(script.Count(), 0u);
}

// While the local module does not answer SH, event frames do not each ask
// it again (with their retries): one ask, then the failure at once until
// ten seconds have passed. The scripts still run, without the serial.
TEST_F(XbeeModule, ASilentModuleIsAskedForItsSerialAtMostOnceInTenSeconds) {
  Start();
  sim->Frames();
  ASSERT_EQ(sim->Cmd("mode silent"), "ok");
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(sim->Cmd("packet 1001 4" + std::to_string(i)), "ok");
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 6; }, 8s)) << script.Count();
  // One ask of 400 ms (no retries here) instead of two per frame.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  std::size_t asks = 0;
  for (const std::string& f : sim->Frames()) {
    // 7E, length, 08 (AT command), frame id, "SH" (53 48).
    if (f.size() >= 14 && f.substr(6, 2) == "08" && f.substr(10, 4) == "5348") ++asks;
  }
  EXPECT_EQ(asks, 1u);
  for (const Params& p : Runs("XBEE_PACKET_DATA")) EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"SerialNumber", ""}));
}

TEST(SelfSerialCache, AFailingModuleIsAskedAgainOnlyAfterItsPause) {
  castra::devices::TSelfSerialCache cache;
  cache.RetryAfter = 300ms;
  int asks = 0;
  bool answers = false;
  auto fetch = [&] {
    ++asks;
    if (!answers) throw std::runtime_error("SH failed");
    return std::string("0013A20040A0B0C0");
  };
  EXPECT_THROW(cache.Get(fetch), std::runtime_error);
  for (int i = 0; i < 5; ++i) {
    try {
      cache.Get(fetch);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "SH failed");  // the last failure, at once
    }
  }
  EXPECT_EQ(asks, 1);
  std::this_thread::sleep_for(350ms);
  answers = true;
  bool filled = false;
  EXPECT_EQ(cache.Get(fetch, &filled), "0013A20040A0B0C0");
  EXPECT_TRUE(filled);
  EXPECT_EQ(asks, 2);
  EXPECT_EQ(cache.Get(fetch), "0013A20040A0B0C0");
  EXPECT_EQ(asks, 2);
  // A client asking for the number asks the module even within the pause.
  cache.Clear();
  answers = false;
  EXPECT_THROW(cache.Get(fetch), std::runtime_error);
  answers = true;
  EXPECT_EQ(cache.Get(fetch, nullptr, false), "0013A20040A0B0C0");
  EXPECT_EQ(asks, 4);
  // A new start forgets both the number and a failure.
  answers = false;
  cache.Clear();
  EXPECT_THROW(cache.Get(fetch), std::runtime_error);
  cache.Clear();
  EXPECT_THROW(cache.Get(fetch), std::runtime_error);
  EXPECT_EQ(asks, 6);
}

TEST_F(XbeeModule, EventSettingsTurnScriptsOff) {
  Start("<UseTDCPEvent>False</UseTDCPEvent><EventFrameLog>True</EventFrameLog>");
  ASSERT_EQ(sim->Cmd("packet 1001 242424"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 1; }));
  EXPECT_EQ(Runs("XBEE_PACKET_DATA").size(), 1u);
  EXPECT_TRUE(Logged("TXBeeEventThread: API Type = 0x81"));
  EXPECT_TRUE(Logged("TXBeeEventThread: FrameBuff[00]-[07] 7E 00 08 81 10 01 30 00"));
}

TEST_F(XbeeModule, WithoutEventFramesNothingRuns) {
  Start("<UseEventFrame>False</UseEventFrame>");
  ASSERT_EQ(sim->Cmd("packet 1001 41"), "ok");
  ASSERT_EQ(sim->Cmd("modem 00"), "ok");
  EXPECT_TRUE(X("RequestATCommand", {{"FrameID", "01"}, {"ATCommand", "VR"}}).Ok);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(script.Count(), 0u);
}

}  // namespace
