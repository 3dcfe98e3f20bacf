// The radio script functions (xbee_*, zb_*) against a host of the test's
// own that plays XBEE, ZB and MASTERS: the requests each call sends (the
// addressing and channel rules both services share), what the replies turn
// into, and the argument errors that end the run before anything is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"

using namespace script_test;
using castra::TCallResult;

namespace {

// Sixteen hex digits in upper case. The case matters: the XBEE list test sends this serial once as
// it stands and once in lower case, and expects just the first row to count as local.
constexpr const char* kOwnSerial = "0013A20040A0B0C0";
// What a request addressed to NODE1 must carry as RemoteAddress. It differs from kOwnSerial so
// that a mix-up of the two modules shows in the compared text.
constexpr const char* kNodeSerial = "0013A20040000001";

// The true keeps attributes in the text, so a lost encode=hex or a wrong max_retry fails the
// comparison just as a wrong value does.
std::string Summary(const kovel::Lines& Request) { return RequestSummary(Request, true); }

// The parts of a request the fake services answer by.
struct TAsked {
  // Held as strings of their own, because the parsed document they are read from is gone once
  // Asked returns. Name stays in its escaped wire form, so "*" is met as "@#42;".
  std::string Class, Command, Name;
};
TAsked Asked(const kovel::Lines& Request) {
  pugi::xml_document d;
  kovel::LoadLines(d, Request);
  return {kovel::GetPathText(d, "Request/Class"), kovel::GetPathText(d, "Request/Command"),
          kovel::GetPathText(d, "Request/NodeIdentifierOrRemoteAddress")};
}

// A reply with Reply nodes and Block (raw lines) before "</Message>".
TCallResult Answer(const kovel::Lines& Request, const std::vector<std::pair<std::string, std::string>>& Nodes,
                   const kovel::Lines& Block = {}) {
  // The reply has to be built before Block is appended, since the block goes in front of the
  // closing tag that ReplyTo wrote. An empty Block leaves the reply with its Reply nodes alone.
  TCallResult r;
  r.Ok = true;
  r.Reply = ReplyTo(Request, true, Nodes);
  if (!Block.empty()) kovel::AppendXMLList(Block, r.Reply);
  return r;
}

// A "Fail" reply; Text as the wire carries it.
TCallResult Refuse(const kovel::Lines& Request, const std::string& Text) {
  // Ok is not set here, so the call counts as failed by the value a fresh TCallResult starts with.
  // The text goes both into the reply and into ErrorText, so the two cannot disagree.
  TCallResult r;
  r.Reply = ReplyTo(Request, false, {}, Text);
  r.ErrorText = Text;
  return r;
}

// Adds to the pool fixture a handler that plays the services and a cursor over the host's request
// list. A test that needs other replies sets Extra before it calls Run; device look-ups stay with
// Serve in any case.
class RadioFunctions : public TFakeHostPoolTest {
 protected:
  void SetUp() override {
    TFakeHostPoolTest::SetUp();
    // Installed after the base set-up, so this handler is the one in place when the test body
    // runs. It captures this and looks at Extra on each request, which is why a test can still set
    // Extra later.
    host.Answer = [this](const kovel::Lines& q) { return Serve(q); };
  }
  // The requests sent since the last look.
  std::vector<std::string> Sent() {
    // The loop counts on TakeRequests giving the whole list since the start of the test, not just
    // the new part. If the host began to empty its list, FSeen would skip requests that were never
    // reported.
    const std::vector<kovel::Lines> all = host.TakeRequests();
    std::vector<std::string> out;
    for (size_t i = FSeen; i < all.size(); ++i) out.push_back(Summary(all[i]));
    // Moving the cursor to the end makes the next call start empty. Tests that run many scripts in
    // one loop need this to tell the requests of one call from those of the call before.
    FSeen = all.size();
    return out;
  }

  // The services as the functions meet them: "" names the own module, "*"
  // the broadcast address, NODE1 a remote module; anything else is not
  // found. Other commands answer Extra's reply, or Success alone.
  TCallResult Serve(const kovel::Lines& q) {
    const TAsked a = Asked(q);
    // Look-ups are settled before Extra is asked, so a test that refuses everything through Extra
    // still gets past the device resolution and fails at the command it is about.
    if (a.Command == "FindSerialNumberByName") {
      // This is the one look-up answer with IsSelfDevice. The functions need it to send an empty
      // RemoteAddress for the own module, and the serial number beside it is what transmit data
      // uses instead.
      if (a.Name.empty()) return Answer(q, {{"SerialNumber", kOwnSerial}, {"IsSelfDevice", "True"}});
      // The name is compared as it travels: 42 is the character code of "*". A comparison with a
      // plain "*" would not match, and the broadcast tests would end in "device not found".
      if (a.Name == "@#42;") return Answer(q, {{"SerialNumber", "000000000000FFFF"}});
      if (a.Name == "NODE1") return Answer(q, {{"SerialNumber", kNodeSerial}});
      // Reached for "none" and for the escaped form of "a<b" in the failure test. The text comes
      // back in the log behind "FindSerialNumberByName failed, ".
      return Refuse(q, "device not found");
    }
    // An unset std::function tests as false. The check is needed because calling an empty one
    // throws std::bad_function_call.
    if (Extra) return Extra(q, a);
    return Answer(q, {});
  }

  // Gets the parsed parts beside the raw request: the request is needed to build a fitting reply,
  // the parts to choose one.
  std::function<TCallResult(const kovel::Lines&, const TAsked&)> Extra;
  // GoogleTest builds a new fixture object for each test, so the count starts again at 0 together
  // with the host's list.
  size_t FSeen = 0;
};

}  // namespace

// Every request a call sends, in order. The device is resolved first where
// a pin, a sample or an AT command is addressed; the own module is then
// addressed by an empty RemoteAddress (transmit data excepted), every other
// one, the broadcast address too, by its serial number.
TEST_F(RadioFunctions, EachCallSendsItsRequestsByTheSharedAddressAndChannelRules) {
  // The summary of a look-up up to the equals sign. As it stands it is the look-up of the own
  // module; a name added behind it gives that of another device. The rows put the service's class
  // in front.
  const std::string own = "FindSerialNumberByName | NodeIdentifierOrRemoteAddress=";
  const std::string node = own + "NODE1";
  // The D/A and pin rows in numbers: zb_dio channel 12 becomes P2 and channel 10 becomes P0, while
  // 0 to 5 keep their number behind D. Level 1023 is sent as 03FF and '10' as 000A. On and off are
  // 5 and 4 for XBEE but 05 and 04 for ZB. A pin value of 0 switches on, since 0 is true in Lua,
  // and nil switches off.
  struct Case {
    // The optional arguments of zb_at_command are told apart by type: true in fourth place sets
    // no_result=yes, while 2 or '01' there is the CommandOption. The command nd also gets
    // ignore_timeout=yes, although it is written in lower case.
    std::string call;
    // The complete list in order, so a request too many fails as well. For the safe retry calls it
    // shows how the count is settled: 2 when left out, 0 for 'x', and 20 for 1000. The far command
    // sends three addresses at most, so 'R4' is missing from its row.
    std::vector<std::string> sent;
  } cases[] = {
      {"xbee_dio('', 3, true)", {"XBEE " + own, "XBEE D3 | RemoteAddress= Config=5"}},
      {"xbee_dio(nil, 3, true)", {"XBEE " + own, "XBEE D3 | RemoteAddress= Config=5"}},
      {"xbee_dio('*', 0, false)",
       {"XBEE " + own + "@#42;", "XBEE D0 | RemoteAddress=000000000000FFFF Config=4"}},
      {"xbee_dio('NODE1', 7, 0)", {"XBEE " + node, "XBEE D7 | RemoteAddress=0013A20040000001 Config=5"}},
      {"zb_dio('NODE1', 12, true)", {"ZB " + node, "ZB P2 | RemoteAddress=0013A20040000001 Config=05"}},
      {"zb_dio('NODE1', 10, nil)", {"ZB " + node, "ZB P0 | RemoteAddress=0013A20040000001 Config=04"}},
      {"zb_dio('', 5, false)", {"ZB " + own, "ZB D5 | RemoteAddress= Config=04"}},
      {"xbee_duty('NODE1', 1, 1023)", {"XBEE " + node, "XBEE M1 | RemoteAddress=0013A20040000001 OutputLevel=03FF"}},
      {"xbee_duty('', 0, '10')", {"XBEE " + own, "XBEE M0 | RemoteAddress= OutputLevel=000A"}},
      // A channel is read as a 32-bit integer: 2^32 + 4 is 4.
      {"xbee_dio('', 4294967300, true)", {"XBEE " + own, "XBEE D4 | RemoteAddress= Config=5"}},
      // Data for the own module goes to its own serial number.
      {"xbee_transmit_data('', '4142')",
       {"XBEE " + own, "XBEE TransmitData | RemoteAddress=0013A20040A0B0C0 RFData[encode=hex]=4142"}},
      {"zb_transmit_data('NODE1', '00')",
       {"ZB " + node, "ZB TransmitData | RemoteAddress=0013A20040000001 RFData[encode=hex]=00"}},
      {"xbee_force_sample('NODE1')", {"XBEE " + node, "XBEE IS | RemoteAddress=0013A20040000001"}},
      {"zb_force_sample('')", {"ZB " + own, "ZB IS | RemoteAddress="}},
      // The command option goes to a remote module only.
      {"xbee_at_command('NODE1', 'MY', '', '04')",
       {"XBEE " + node,
        "XBEE UserATCommand | RemoteAddress=0013A20040000001 ATCommand=MY CommandOption=04 "
        "ParameterValue[encode=hex]="}},
      {"xbee_at_command('', 'MY', '0A0B', '04')",
       {"XBEE " + own, "XBEE UserATCommand | RemoteAddress= ATCommand=MY ParameterValue[encode=hex]=0A0B"}},
      {"zb_at_command('NODE1', 'nd', '')",
       {"ZB " + node,
        "ZB UserATCommand ignore_timeout=yes no_result=no | RemoteAddress=0013A20040000001 ATCommand=nd "
        "ParameterValue[encode=hex]="}},
      {"zb_at_command('NODE1', 'D0', '', true)",
       {"ZB " + node,
        "ZB UserATCommand no_result=yes | RemoteAddress=0013A20040000001 ATCommand=D0 ParameterValue[encode=hex]="}},
      {"zb_at_command('NODE1', 'D0', '05', '01', true)",
       {"ZB " + node,
        "ZB UserATCommand no_result=yes | RemoteAddress=0013A20040000001 ATCommand=D0 CommandOption=01 "
        "ParameterValue[encode=hex]=05"}},
      {"zb_at_command('NODE1', 'D0', '05', 2)",
       {"ZB " + node,
        "ZB UserATCommand no_result=no | RemoteAddress=0013A20040000001 ATCommand=D0 CommandOption=2 "
        "ParameterValue[encode=hex]=05"}},
      // Names and TDCP commands travel escaped.
      {"xbee_tdcp_command('N*<&', 'get,[1]')",
       {"XBEE RequestTDCPCommand frame_log_dump=no no_result=no | NodeIdentifierOrRemoteAddress=N@#42;@#60;@#38; "
        "TDCPCommand=get,@#91;1@#93;"}},
      {"zb_tdcp_command('NODE1', 'x', true, 1)",
       {"ZB RequestTDCPCommand frame_log_dump=yes no_result=yes | NodeIdentifierOrRemoteAddress=NODE1 TDCPCommand=x"}},
      {"xbee_tdcp_safe_retry('NODE1', 'get')",
       {"XBEE SafeTDCPCommand exclusive=yes frame_log_dump=no max_retry=2 no_result=no | "
        "NodeIdentifierOrRemoteAddress=NODE1 TDCPCommand=get"}},
      {"zb_tdcp_safe_retry('NODE1', 'get', 'x', true)",
       {"ZB SafeTDCPCommand exclusive=yes frame_log_dump=yes max_retry=0 no_result=no | "
        "NodeIdentifierOrRemoteAddress=NODE1 TDCPCommand=get"}},
      {"xbee_tdcp_safe_retry('NODE1', 'get', 1000)",
       {"XBEE SafeTDCPCommand exclusive=yes frame_log_dump=no max_retry=20 no_result=no | "
        "NodeIdentifierOrRemoteAddress=NODE1 TDCPCommand=get"}},
      {"xbee_tdcp_far_command('get', false, 'R&1')",
       {"XBEE DistantTDCPCommand delay=500 no_result=no | TDCPCommand=get Address1=R@#38;1"}},
      {"xbee_tdcp_far_command('get', true, 'R1', 'R2', 'R3', 'R4')",
       {"XBEE DistantTDCPCommand delay=500 no_result=yes | TDCPCommand=get Address1=R1 Address2=R2 Address3=R3"}},
      {"xbee_find_device('a<b')", {"XBEE FindDevice | NodeIdentifierOrRemoteAddress=a@#60;b"}},
      {"zb_find_device('NODE1')", {"ZB FindDevice try_resolve=no | NodeIdentifierOrRemoteAddress=NODE1"}},
      {"zb_find_device('NODE1', true)", {"ZB FindDevice try_resolve=yes | NodeIdentifierOrRemoteAddress=NODE1"}},
      {"xbee_all_list()", {"XBEE GetSelfSerialNumber |", "MASTERS GetMaster | MasterName=XBeeDevice"}},
      {"zb_all_list()", {"ZB GetDeviceMaster |"}},
      {"xbee_my_serial_number(1, 2, 3)", {"XBEE GetSelfSerialNumber |"}},
  };
  // The rows share one fixture and one host. Sent is called once per row and so also clears the
  // way for the next row, even when a comparison failed.
  for (const auto& c : cases) {
    // Run gives the error text that ended the script, so an empty text means that it ran to its
    // end.
    EXPECT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(Sent(), c.sent) << c.call;
  }
  // Just the row with 1000 goes over the limit of 20. The default and the 'x' row must not add a
  // warning, hence the exact count of one.
  EXPECT_EQ(host.LogLines.Count("xbee_tdcp_safe_retry:*WARNING* retry count 1000 is more than 20, 20 is sent"), 1u);
}

// Argument errors end the run with the function's own text and send
// nothing.
TEST_F(RadioFunctions, BadArgumentsEndTheRunBeforeAnyRequest) {
  // Most refused values lie right beside accepted ones: xbee_dio takes 7 but not 8, zb_dio takes 5
  // and 10 but not 6, 7 or 13, and a duty level of 1023 passes where 1024 does not. An explicit
  // nil counts as an argument, so zb_all_list(nil) is refused like xbee_all_list(1).
  const std::pair<const char*, const char*> cases[] = {
      {"xbee_dio('', 8, true)", "incorrect parameter values (xbee_dio)"},
      {"xbee_dio('', -1, true)", "incorrect parameter values (xbee_dio)"},
      {"zb_dio('', 7, true)", "incorrect parameter values (zb_dio)"},
      {"zb_dio('', 6, true)", "incorrect parameter values (zb_dio)"},
      {"zb_dio('', 13, true)", "incorrect parameter values (zb_dio)"},
      {"xbee_duty('', 2, 0)", "incorrect parameter values (xbee_duty)"},
      {"xbee_duty('', 0, 1024)", "incorrect parameter values (xbee_duty)"},
      {"xbee_duty('', 1, -1)", "incorrect parameter values (xbee_duty)"},
      {"xbee_transmit_data('', '')", "parameter error (xbee_transmit_data)"},
      {"zb_transmit_data('', nil)", "parameter error (zb_transmit_data)"},
      {"xbee_transmit_data('', 'ABC')", "incorrect hex format (xbee_transmit_data)"},
      {"xbee_at_command('', 'MYX', '')", "invalid AT command (xbee_at_command)"},
      {"zb_at_command('', 'M', '')", "invalid AT command (zb_at_command)"},
      {"xbee_at_command('', 'MY', 'A')", "incorrect hex format (xbee_at_command)"},
      {"zb_at_command('', 'MY', '123')", "incorrect hex format (zb_at_command)"},
      {"xbee_all_list(1)", "incorrect argument (xbee_all_list)"},
      {"zb_all_list(nil)", "incorrect argument (zb_all_list)"},
      {"xbee_tdcp_far_command('a', true)", "incorrect argument (xbee_tdcp_far_command)"},
      {"xbee_dio('', 1)", "incorrect argument (xbee_dio)"},
      {"xbee_duty('', 1, 2, 3)", "incorrect argument (xbee_duty)"},
      {"zb_at_command('', 'MY', '', 1, 2, 3)", "incorrect argument (zb_at_command)"},
      {"xbee_at_command('', 'MY')", "incorrect argument (xbee_at_command)"},
      {"zb_find_device()", "incorrect argument (zb_find_device)"},
      {"xbee_find_device('a', 'b')", "incorrect argument (xbee_find_device)"},
      {"xbee_force_sample()", "incorrect argument (xbee_force_sample)"},
      {"zb_transmit_data('a')", "incorrect argument (zb_transmit_data)"},
      {"xbee_tdcp_command('a')", "incorrect argument (xbee_tdcp_command)"},
      {"zb_tdcp_safe_retry('a', 'b', 1, 2, 3)", "incorrect argument (zb_tdcp_safe_retry)"},
  };
  // The first row runs as pcall(function() xbee_dio('', 8, true) end) t_note('went on'). With an
  // ordinary Lua error pcall would return and the note would be made; here the error text has to
  // come out of the run itself.
  for (const auto& [call, text] : cases) {
    // pcall cannot keep the run alive.
    EXPECT_EQ(Run(std::string("pcall(function() ") + call + " end) t_note('went on')"), text) << call;
    // Not even the device look-up may have gone out, so the arguments have to be checked before
    // the name is resolved.
    EXPECT_TRUE(Sent().empty()) << call;
  }
  // Looked at once after the loop, which covers all rows: a single script that went on past its
  // pcall would have left its note here.
  EXPECT_TRUE(TakeNotes().empty());
  // An argument error is reported as the result of the run and not as an *EXCEPTION* line, which
  // is kept for the failures of the next test.
  EXPECT_FALSE(host.LogLines.Contains("*EXCEPTION*"));
}

// What fails after the arguments are read is logged under the function's
// name and answers false; the script goes on.
TEST_F(RadioFunctions, AFailureAfterTheArgumentsIsLoggedAndAnswersFalse) {
  // The own serial number is answered with Success but empty, so the function has to notice the
  // missing value itself. Other commands are refused with an escaped "&" in the text, which the
  // log must show still escaped.
  Extra = [](const kovel::Lines& q, const TAsked& a) {
    if (a.Command == "GetSelfSerialNumber") return Answer(q, {{"SerialNumber", ""}});
    return Refuse(q, "TDCP reply @#38; more");
  };
  // The seven calls fail at different points: the two samples after a look-up that succeeded,
  // 'none' and 'a<b' in the look-up, the serial number on an empty value, and the two TDCP calls
  // on the service's refusal.
  EXPECT_EQ(Run("t_note(xbee_force_sample('*')) t_note(zb_force_sample('*')) t_note(xbee_dio('none', 1, true)) "
                "t_note(zb_transmit_data('a<b', '00')) t_note(xbee_my_serial_number()) "
                "t_note(zb_tdcp_command('NODE1', 'x')) t_note(xbee_tdcp_safe_retry('NODE1', 'x'))"),
            "");
  // t_note makes one note for each value it is given, so seven notes also prove that the calls
  // returned false and nothing behind it.
  EXPECT_EQ(TakeNotes(), std::vector<std::string>(7, "false"));
  // The part before the bar is the log's source, then comes the function's name. A refusal by the
  // service is written as the command, " failed, " and the service's text; the function's own
  // checks write their text alone.
  for (const char* line : {
           "LUASessionPool|xbee_force_sample:*EXCEPTION* device address error (xbee_force_sample)",
           "LUASessionPool|zb_force_sample:*EXCEPTION* device address error (zb_force_sample)",
           "LUASessionPool|xbee_dio:*EXCEPTION* FindSerialNumberByName failed, device not found",
           "LUASessionPool|zb_transmit_data:*EXCEPTION* FindSerialNumberByName failed, device not found",
           "LUASessionPool|xbee_my_serial_number:*EXCEPTION* serial_number is null",
           "LUASessionPool|zb_tdcp_command:*EXCEPTION* RequestTDCPCommand failed, TDCP reply @#38; more",
           "LUASessionPool|xbee_tdcp_safe_retry:*EXCEPTION* SafeTDCPCommand failed, TDCP reply @#38; more",
       }) {
    EXPECT_TRUE(host.LogLines.Contains(line)) << line;
  }
  // A broadcast sample is refused before IS goes out; an escaped name
  // reaches the service escaped.
  const std::vector<std::string> sent = Sent();
  // The blanks around IS make this match the command, as in "XBEE IS | RemoteAddress=", and not
  // letters inside another word. It is a count of zero and not a look at one position, because all
  // seven calls share the list.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.find(" IS ") != std::string::npos; }),
            0);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "ZB FindSerialNumberByName | NodeIdentifierOrRemoteAddress=a@#60;b"),
            sent.end());
}

// Replies into Lua values: texts from radios keep every byte and are
// unescaped where the service escaped them; frame dumps and TDCP records
// come back as the reply has them.
TEST_F(RadioFunctions, RepliesBecomeTablesAndTextsAsTheyCame) {
  // One handler for the whole script. Where XBEE and ZB answer differently it goes by class and
  // command together, otherwise by the command alone.
  Extra = [](const kovel::Lines& q, const TAsked& a) {
    const std::string id = a.Class + " " + a.Command;
    // With MyAddress16 the script gets three values, true, the serial number and 0001. The ZB
    // reply below has no such node, and zb_my_serial_number gives two.
    if (id == "XBEE GetSelfSerialNumber") return Answer(q, {{"SerialNumber", kOwnSerial}, {"MyAddress16", "0001"}});
    if (id == "ZB GetSelfSerialNumber") return Answer(q, {{"SerialNumber", kOwnSerial}});
    // The second name is "a", an escaped "&", "b", three bytes of one UTF-8 character and a lone
    // 0xFF that is not valid UTF-8. Unescaped that makes 3 + 3 + 1 = 7 bytes, the length the
    // script notes.
    if (id == "MASTERS GetMaster") {
      return Answer(q, {},
                    {"<Document><Master><List>",
                     "<Item><SerialNumber>0013A20040A0B0C0</SerialNumber><MyAddress16>0001</MyAddress16>"
                     "<NodeIdentifier>COORD</NodeIdentifier></Item>",
                     "<Item><SerialNumber>0013a20040a0b0c0</SerialNumber><MyAddress16>1001</MyAddress16>"
                     "<NodeIdentifier>a@#38;b\xE3\x81\x82\xFF</NodeIdentifier></Item>",
                     "</List></Master></Document>"});
    }
    if (id == "ZB GetDeviceMaster") {
      kovel::Lines block{"<Document><DeviceList>"};
      // The columns are number, IsLocal and name; the number is used again for the serial, the
      // address, the type and the type id. Types 00 to 02 come out as words, while 03 has none and
      // stays "03". The empty IsLocal in the last row must read as false.
      const char* rows[][3] = {{"00", "Yes", "COORD"}, {"01", "No", "R@#42;1"}, {"02", "No", "E"}, {"03", "", "X"}};
      for (const auto& r : rows) {
        block.push_back(std::string("<Item><SerialNumber>S") + r[0] + "</SerialNumber><NetworkAddress16>00" + r[0] +
                        "</NetworkAddress16><NodeIdentifier>" + r[2] + "</NodeIdentifier><DeviceType>" + r[0] +
                        "</DeviceType><DeviceTypeID>ID" + r[0] + "</DeviceTypeID><IsLocal>" + r[1] +
                        "</IsLocal></Item>");
      }
      block.push_back("</DeviceList></Document>");
      return Answer(q, {}, block);
    }
    // Both services get the same reply with both address nodes, which shows what each function
    // picks: xbee_find_device gives Address16, 1001, and zb_find_device gives NetworkAddress16,
    // 2002, with the device type and its id added.
    if (a.Command == "FindDevice") {
      return Answer(q, {{"Address16", "1001"}, {"NetworkAddress16", "2002"}, {"SerialNumber", kNodeSerial},
                        {"NodeIdentifier", "N@#60;1"}, {"DeviceType", "02"}, {"DeviceTypeID", "@#38;"}});
    }
    // Two samples in one reply. Channel 5 stands in the second one and is expected as nil, so the
    // script sees the first sample only. The tables are keyed by the channel as text, hence
    // dio['3'] and not dio[3].
    if (a.Command == "IS") {
      return Answer(q, {},
                    {"<Document><IOSamples><Item>",
                     "<DIO><Item><Channel>0</Channel><Value>1</Value></Item>"
                     "<Item><Channel>3</Channel><Value>0</Value></Item></DIO>",
                     "<ADC><Item><Channel>1</Channel><Value>1023</Value></Item></ADC>",
                     "</Item><Item><DIO><Item><Channel>5</Channel><Value>1</Value></Item></DIO></Item>",
                     "</IOSamples></Document>"});
    }
    // FrameData is put behind the two records in the table of frames, except for ND, where the
    // records stand alone. CommandData comes back as the last value in both cases.
    if (a.Command == "UserATCommand") {
      TCallResult r = Answer(q, {{"FrameData", "7E0005880144"}, {"CommandData", "0A"}},
                             {"<List><Records><Item>7E01</Item><Item>7E02</Item></Records></List>"});
      return r;
    }
    // The entries are named I, not Item, so the reader must not depend on the name. The XML entity
    // in the third one is resolved by parsing, whereas "a@#38;b" is the service's own escaping and
    // stays as it is.
    if (a.Command == "RequestTDCPCommand") {
      return Answer(q, {}, {"<List><Records><I>$$$00001</I><I>a@#38;b</I><I>x&amp;y</I></Records></List>"});
    }
    return Answer(q, {});
  };
  // The calls run in one script and their notes form one list, so a function that returns a value
  // too many or too few shifts the notes behind it. Where a call stands last in t_note, all its
  // results are noted.
  EXPECT_EQ(Run("local ok, s, a, n, l = xbee_all_list() t_note(ok, #s, s[1], a[2], n[1], l[1], l[2]) "
                "t_note(#n[2], n[2] == 'a&b\\227\\129\\130\\255') "
                "t_note(select('#', zb_all_list())) local ok, s, a, n, t, d, l = zb_all_list() "
                "t_note(table.concat(t, '|'), d[2], n[2], l[1], l[2], l[4]) "
                "t_note(xbee_find_device('x')) t_note(zb_find_device('x')) "
                "t_note(xbee_my_serial_number()) t_note(zb_my_serial_number()) "
                "local ok, adc, dio = xbee_force_sample('NODE1') t_note(ok, adc['1'], dio['0'], dio['3'], dio['5']) "
                "local ok, f, d = xbee_at_command('NODE1', 'MY', '') t_note(ok, table.concat(f, ','), d) "
                "local ok, f, d = zb_at_command('NODE1', 'ND', '') t_note(ok, table.concat(f, ','), d) "
                "local ok, r = zb_tdcp_command('NODE1', 'get') t_note(ok, table.concat(r, ','))"),
            "");
  // The groups follow the calls of the script in order. When a function gains a result, its group
  // here has to grow at the same place.
  EXPECT_EQ(TakeNotes(),
            (std::vector<std::string>{
                "true", "2", "0013A20040A0B0C0", "1001", "COORD", "true", "false",  // local: exact case
                "7", "true",                                                          // every byte of the NI
                "7",
                "coordinator|router|end device|03", "ID01", "R*1", "true", "false", "false",
                "true", "1001", kNodeSerial, "N<1", "false",
                "true", "2002", kNodeSerial, "N<1", "end device", "&", "false",
                "true", kOwnSerial, "0001", "true", kOwnSerial,
                "true", "1023", "1", "0", "nil",
                "true", "7E01,7E02,7E0005880144", "0A",
                "true", "7E01,7E02", "0A",  // ND: the closing frame left out
                "true", "$$$00001,a@#38;b,x&y",
            }));
}
