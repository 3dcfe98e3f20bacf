// The serial, fax and TAVRO board script functions as their services see
// them (a host of the test's own records every request and answers it),
// the argument errors that end a run, and the byte functions that send no
// request: the 7-bit packing and the hex dump.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using namespace script_test;
using namespace std::chrono_literals;
using castra::TCallResult;
using castra::TLUASessionPool;

namespace {

// Scripts run in the fake host's pool, each request lands in the host's list, and the canned
// answer decides what the script gets back. The tests then look at two records: the requests
// through Sent or LastSent, and the values that the script handed to t_note through TakeNotes.
// Sent and LastSent share one cursor, so a request seen by one of them is not reported again by
// the other.
class DeviceRequests : public TFakeHostPoolTest {
 protected:
  void SetUp() override {
    TFakeHostPoolTest::SetUp();
    // Requests succeed with no reply nodes unless a test sets another answer, so a test about
    // requests alone needs no setup.
    Answer(true, {});
  }
  // Puts the list helpers in front of the script, which is where the L(...) of the scripts comes
  // from. The base class must be named in the call: a plain Run would resolve to this method and
  // recurse without end.
  std::string Run(const std::string& Source) { return TFakeHostPoolTest::Run(kListText + Source); }
  // Every request answered alike.
  void Answer(bool Ok, std::vector<std::pair<std::string, std::string>> Nodes, std::string Error = "") {
    // Captures by copy, because the host calls this lambda long after Answer has returned and its
    // parameters are gone.
    host.Answer = [=](const kovel::Lines& q) {
      TCallResult r;
      r.Ok = Ok;
      r.Reply = ReplyTo(q, Ok, Nodes, Error);
      // The error goes both into the reply and into ErrorText, but ErrorText is filled only for a
      // failed call, so a success carries no stray text.
      if (!Ok) r.ErrorText = Error;
      return r;
    };
  }
  // The requests sent since the last look (the host keeps them all).
  std::vector<std::string> Sent() {
    // TakeRequests does not empty the host's list, so the loop starts at the cursor and then moves
    // it to the end. With 5 requests kept and seen at 3, requests 3 and 4 are returned and seen
    // becomes 5.
    std::vector<std::string> out;
    const auto all = host.TakeRequests();
    for (size_t i = seen; i < all.size(); ++i) out.push_back(RequestSummary(all[i], true, false));
    seen = all.size();
    return out;
  }
  // The last request sent since the last look, "" when none.
  kovel::Lines LastSent() {
    const auto all = host.TakeRequests();
    // The size is compared with the cursor first, so a call that sent nothing yields empty lines
    // instead of the previous call's request. It also keeps back() away from an empty list.
    kovel::Lines last = all.size() > seen ? all.back() : kovel::Lines();
    seen = all.size();
    return last;
  }
  // Index of the first request not yet looked at; it only grows, in step with the host's list.
  size_t seen = 0;
};

}  // namespace

// A summary reads as service, command and attributes, then the elements after the bar, so a
// request without elements ends in a bare bar. Script values appear with their protocol escapes (&
// as @#38;), while port names and board lines appear unescaped.
TEST_F(DeviceRequests, EachFunctionSendsItsCommandWithItsAttributesInOrderAndItsElements) {
  // The trailing code works as two bits, 1 for CR and 2 for LF, so 3 sets both; 4 stands apart and
  // sends trailing_null=yes in their place. Left out, it means no ending for serial_print but CR
  // for serial_command. For serial_write and twe_print the third argument picks the command: '71'
  // turns TransmitData into QuerySysEx and '81' turns it into QueryTWE, while an empty string
  // counts as no argument.
  struct Case {
    const char* call;
    const char* request;
  } cases[] = {
      {"serial_print('COM7', 'a&b*')",
       "SERIAL TransmitData trailing_cr=no trailing_lf=no | COMPort=COM7 SerialData[encode=string]=a@#38;b@#42;"},
      {"serial_print('COM7', 'x', 1)", "SERIAL TransmitData trailing_cr=yes trailing_lf=no | COMPort=COM7 "
                                       "SerialData[encode=string]=x"},
      {"serial_print('COM7', 'x', 3)", "SERIAL TransmitData trailing_cr=yes trailing_lf=yes | COMPort=COM7 "
                                       "SerialData[encode=string]=x"},
      {"serial_print('COM7', 'x', 4)",
       "SERIAL TransmitData trailing_null=yes | COMPort=COM7 SerialData[encode=string]=x"},
      // A port name goes as it is; only the markup is escaped on the wire.
      {"serial_command('P<1&', 'q')",
       "SERIAL QueryString trailing_cr=yes trailing_lf=no | COMPort=P<1& SerialData[encode=string]=q"},
      {"serial_command('P', 'q', 2)", "SERIAL QueryString trailing_cr=no trailing_lf=yes | COMPort=P "
                                      "SerialData[encode=string]=q"},
      {"serial_write('COM7', 'F07101F7')",
       "SERIAL TransmitData trailing_cr=no trailing_lf=no | COMPort=COM7 SerialData[encode=hex]=F07101F7"},
      {"serial_write('COM7', '00', '')",
       "SERIAL TransmitData trailing_cr=no trailing_lf=no | COMPort=COM7 SerialData[encode=hex]=00"},
      {"serial_write('COM7', 'F071F7', '71')",
       "SERIAL QuerySysEx | COMPort=COM7 SerialData[encode=hex]=F071F7 ReplySysExCommandByte[encode=hex]=71"},
      {"twe_print('COM7', ':78&')",
       "SERIAL TransmitData trailing_cr=yes trailing_lf=no | COMPort=COM7 SerialData[encode=string]=:78@#38;"},
      {"twe_print('COM7', ':78', '')",
       "SERIAL TransmitData trailing_cr=yes trailing_lf=no | COMPort=COM7 SerialData[encode=string]=:78"},
      {"twe_print('COM7', ':78', '81')",
       "SERIAL QueryTWE trailing_cr=yes trailing_lf=no retry_send=yes | COMPort=COM7 SerialData[encode=string]=:78 "
       "ReplyTWECommandByte[encode=hex]=81"},
      {"twe_print('COM7', ':78', '81', false)",
       "SERIAL QueryTWE trailing_cr=yes trailing_lf=no retry_send=no | COMPort=COM7 SerialData[encode=string]=:78 "
       "ReplyTWECommandByte[encode=hex]=81"},
      {"serial_readln('COM7')", "SERIAL ReadStringFromBuffer | COMPort=COM7"},
      {"serial_available('COM7')", "SERIAL CountStringBuffer | COMPort=COM7"},
      {"serial_find_device('T&<*')", "SERIAL FindDevice | TitleOrCOMPort=T@#38;@#60;@#42;"},
      {"serial_all_list()", "SERIAL GetDeviceList |"},
      {"firmata_str_encode('O&K')", "SERIAL ConvFirmataString mode=encode | Data=O@#38;K"},
      {"firmata_str_decode('4F00')", "SERIAL ConvFirmataString mode=decode | Data=4F00"},
      {"tavro_pos(1, 1500)", "DIRUVAZA SafeTAVROCommand | RequestString=pos1 1500"},
      {"tavro_duty(2, '50')", "DIRUVAZA SafeTAVROCommand | RequestString=duty2 50"},
      // 0 is true in Lua.
      {"tavro_don(3, 0)", "DIRUVAZA SafeTAVROCommand | RequestString=do3 1"},
      {"tavro_don(3, false)", "DIRUVAZA SafeTAVROCommand | RequestString=do3 0"},
      {"tavro_do(5)", "DIRUVAZA SafeTAVROCommand | RequestString=do 0x05"},
      {"tavro_do(255)", "DIRUVAZA SafeTAVROCommand | RequestString=do 0xFF"},
      {"tavro_do(256)", "DIRUVAZA SafeTAVROCommand | RequestString=do 0x100"},
      {"tavro_servo(4, true)", "DIRUVAZA SafeTAVROCommand | RequestString=servo4 1"},
      {"tavro_pwm(1, nil)", "DIRUVAZA SafeTAVROCommand | RequestString=pwm1 0"},
      {"tavro_command('di')", "DIRUVAZA SafeTAVROCommand max_retry=2 | RequestString=di"},
      {"tavro_command('m<1&', 500)", "DIRUVAZA SafeTAVROCommand max_retry=2 timeout=500 | RequestString=m<1&"},
      {"tavro_di()", "DIRUVAZA TAVRO_di |"},
      {"tavro_ad()", "DIRUVAZA TAVRO_ad |"},
      {"tavro_force_sample()", "DIRUVAZA TAVRO_force_sample |"},
  };
  for (const auto& c : cases) {
    // Moves the cursor past whatever came before, so the comparison below sees this call's
    // requests alone.
    Sent();
    EXPECT_EQ(Run(c.call), "") << c.call;
    // Comparing with a list of one element also proves that the call sent exactly one request, not
    // a second or a repeated one.
    EXPECT_EQ(Sent(), std::vector<std::string>{c.request}) << c.call;
  }
}

TEST_F(DeviceRequests, TheBoardReadersAskEveryChannelInTurn) {
  // One answer serves all four commands: the flag queries pick OutputFlag from it, the position
  // query Position and the duty query Duty. The values 10 and 20 differ so that a reader taking
  // the wrong node would show.
  Answer(true, {{"OutputFlag", "true"}, {"Position", "10"}, {"Duty", "20"}});
  EXPECT_EQ(Run("local ok, f, v = tavro_pwm() t_note(ok, L(f), L(v))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "{true,true}", "{20,20}"}));
  // All flags are asked for before the first value, and the PWM channels count from 1, while the
  // servo channels below count from 0.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"DIRUVAZA TAVRO_pwm | Channel=1", "DIRUVAZA TAVRO_pwm | Channel=2",
                                              "DIRUVAZA TAVRO_duty | Channel=1", "DIRUVAZA TAVRO_duty | Channel=2"}));
  EXPECT_EQ(Run("local ok, f, v = tavro_servo() t_note(ok, L(f), L(v))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "{true,true,true,true,true,true,true,true}",
                                                   "{10,10,10,10,10,10,10,10}"}));
  std::vector<std::string> servo;
  for (const char* cmd : {"TAVRO_servo", "TAVRO_pos"}) {
    // Builds the 16 expected requests: TAVRO_servo for channels 0 to 7, then TAVRO_pos for the
    // same channels.
    for (int ch = 0; ch < 8; ++ch) servo.push_back(std::string("DIRUVAZA ") + cmd + " | Channel=" + std::to_string(ch));
  }
  EXPECT_EQ(Sent(), servo);

  // The first failure ends the collecting: the tables stay empty, the
  // count of results stays.
  Answer(false, {}, "board lost");
  // The script calls tavro_servo twice, once to count its results and once to see them. Each call
  // gives up at its first refused request, which is why 2 requests are expected below and not 32.
  EXPECT_EQ(Run("t_note(select('#', tavro_servo())) local ok, f, v = tavro_servo() t_note(ok, L(f), L(v))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"3", "false", "{}", "{}"}));
  EXPECT_EQ(Sent().size(), 2u);
  // A board reader that fails reports it through its false result alone and leaves no line in the
  // log.
  EXPECT_FALSE(host.LogLines.Contains("tavro"));
}

// These errors are not results the script could test: they stop it, and the error text becomes the
// outcome of the run. The 7-bit functions accept 1 to 5 bytes per number, so 0, 6 and 9 are
// refused. The hex length must be a multiple of that size: '2C02' is two bytes and fails with 3.
// Numbers must fit a signed 32-bit integer, so 2^31 = 2147483648 is one too many.
TEST_F(DeviceRequests, ArgumentErrorsEndTheRun) {
  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {"serial_all_list(1)", "incorrect argument (serial_all_list)"},
      {"serial_print('COM7')", "incorrect argument (serial_print)"},
      {"serial_command('a', 'b', 1, 2)", "incorrect argument (serial_command)"},
      {"twe_print('a', 'b', 'c', true, 1)", "incorrect argument (twe_print)"},
      {"serial_readln()", "incorrect argument (serial_readln)"},
      {"firmata_str_decode('a', 'b')", "incorrect argument (firmata_str_decode)"},
      {"tavro_pos(1)", "incorrect argument (tavro_set_pos)"},
      {"tavro_servo(1)", "incorrect argument (tavro_servo)"},
      {"tavro_pwm(1, 2, 3)", "incorrect argument (tavro_pwm)"},
      {"tavro_force_sample(1)", "incorrect argument (tavro_force_sample)"},
      {"tavro_command()", "incorrect argument (tavro_command)"},
      {"fax_submit('123')", "incorrect argument (fax_submit)"},
      {"fax_submit('123', 'line')", "fax_body error(fax_submit)"},
      {"log_hexdump()", "incorrect argument (log_hexdump)"},
      {"tbl_to_hex72({1}, 0)", "digits error (tbl_to_hex72)"},
      {"tbl_to_hex72({1}, 6)", "digits error (tbl_to_hex72)"},
      {"tbl_to_hex72('1')", "invalid argument (tbl_to_hex72)"},
      {"tbl_to_hex72({'x'})", "'x' is not a valid integer value"},
      {"tbl_to_hex72({1, 1.5})", "'1.5' is not a valid integer value"},
      {"tbl_to_hex72({2^31})", "'2147483648' is not a valid integer value"},
      {"tbl_to_hex72({{}})", "ParseParamTable:incorrect \"value\" type"},
      {"hex72_to_tbl('2C0')", "incorrect hex format (hex72_to_tbl)"},
      {"hex72_to_tbl('2C02', 3)", "incorrect hex format (hex72_to_tbl)"},
      {"hex72_to_tbl('ZZ00')", "hex convert error (hex72_to_tbl)"},
      {"hex72_to_tbl('00', 9)", "digits error (hex72_to_tbl)"},
  };
  // Run gives back the error text of the script, or an empty string after a normal end, so one
  // comparison covers both that the run ended and why.
  for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.text) << c.call;
  // The arguments are checked before anything is sent, so not even the calls to the serial, fax
  // and board functions leave a request behind.
  EXPECT_TRUE(host.TakeRequests().empty());
  // An argument error goes into the run's outcome, not into the *EXCEPTION* log line that a
  // function writes for a failure it catches itself.
  EXPECT_FALSE(host.LogLines.Contains("*EXCEPTION*"));
}

TEST_F(DeviceRequests, TheTwoWaysOfReportingAFailedRequest) {
  Answer(false, {}, "COMPort not found");
  // Raise and catch: "<Command> failed, " under *EXCEPTION*; log and
  // return: the service's text under *ERROR*. Both answer false alone.
  EXPECT_EQ(Run("t_note(select('#', serial_print('X', 'a'))) t_note(serial_print('X', 'a')) "
                "t_note(serial_write('X', '00', '71')) t_note(twe_print('X', 'a', '81')) "
                "t_note(serial_command('X', 'a')) t_note(serial_all_list()) t_note(serial_readln('X')) "
                "t_note(serial_available('X')) t_note(serial_find_device('X')) t_note(firmata_str_encode('a')) "
                "t_note(firmata_str_decode('00'))"),
            "");
  // The first value is the number of results of serial_print, 1, so no error text follows the
  // false. The ten values after it are one false per call.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false", "false", "false", "false", "false", "false",
                                                   "false", "false", "false", "false"}));
  // The five functions that send or list raise and catch, so their lines name the command; the
  // readers and the Firmata pair log the bare service text. serial_write and twe_print show
  // QuerySysEx and QueryTWE here because the calls above pass a reply byte.
  for (const char* line : {"serial_print:*EXCEPTION* TransmitData failed, COMPort not found",
                           "serial_write:*EXCEPTION* QuerySysEx failed, COMPort not found",
                           "twe_print:*EXCEPTION* QueryTWE failed, COMPort not found",
                           "serial_command:*EXCEPTION* QueryString failed, COMPort not found",
                           "serial_all_list:*EXCEPTION* GetDeviceList failed, COMPort not found",
                           "serial_readln:*ERROR* COMPort not found", "serial_available:*ERROR* COMPort not found",
                           "serial_find_device:*ERROR* COMPort not found",
                           "firmata_str_encode:*ERROR* COMPort not found",
                           "firmata_str_decode:*ERROR* COMPort not found"}) {
    EXPECT_TRUE(host.LogLines.Contains(std::string("LUASessionPool|") + line)) << line;
  }

  // A trailing code out of range fails inside the function before any request.
  Sent();
  // The upper limit depends on the function: serial_command stops at 3, so 4 is already refused,
  // while serial_print takes 4 for the null ending and refuses 5. Negative codes are refused too.
  EXPECT_EQ(Run("t_note(serial_command('X', 'a', 4), serial_print('X', 'a', 5), serial_print('X', 'a', -1))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false", "false"}));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(host.LogLines.Contains("serial_command:*EXCEPTION* incorrect trailing_data (serial_command)"));
  // Two lines, one for the code 5 and one for -1.
  EXPECT_EQ(host.LogLines.Count("serial_print:*EXCEPTION* incorrect trailing_data (serial_print)"), 2u);
}

// The single answer holds a node for every function called here, and each picks its own. What
// differs is the unescaping: serial_command, serial_readln and firmata_str_decode turn @#38; and
// the like back into characters, while twe_print and firmata_str_encode hand the text over as it
// came.
TEST_F(DeviceRequests, RepliesBecomeScriptValues) {
  Answer(true, {{"ReplyStringData", "a@#38;b"}, {"ReplySysExData", "F07101F7"}, {"ReplyTWEData", ":7881@#38;"},
                {"String", "line@#60;1"}, {"Count", "4"}, {"COMPort", "COM7"}, {"Value", "x@#42;y"}});
  EXPECT_EQ(Run("t_note(serial_command('P', 'q')) t_note(serial_write('P', '00', '71')) "
                "t_note(twe_print('P', 'a', '81')) t_note(serial_readln('P')) t_note(serial_available('P')) "
                "t_note(serial_find_device('P')) t_note(firmata_str_encode('a')) t_note(firmata_str_decode('00'))"),
            "");
  // Read in call order: serial_readln adds three values (true, the line, the count), the other
  // functions two each.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "a&b", "true", "F07101F7", "true", ":7881@#38;", "true",
                                                   "line<1", "4", "true", "4", "true", "COM7", "true", "x@#42;y",
                                                   "true", "x*y"}));
  // A count that is no number fails the reader.
  Answer(true, {{"String", "s"}, {"Count", "many"}});
  // serial_readln fails as a whole although its line was readable: the script gets false alone,
  // not the line without its count.
  EXPECT_EQ(Run("t_note(serial_readln('P')) t_note(serial_available('P'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("serial_readln:*EXCEPTION* 'many' is not a valid integer value"));

  // The device list: four tables in list order.
  host.Answer = [](const kovel::Lines& q) {
    // The device list is a nested document, which the name and value pairs of Answer cannot
    // express, so this answer starts from an ordinary reply and appends the document to it.
    TCallResult r;
    r.Ok = true;
    r.Reply = ReplyTo(q, true, {});
    // The two items differ in the case of BufferedMode: 'True' is read as true and 'true' as
    // false, so the comparison is exact. The empty Title still takes its place in the titles
    // table, which keeps the four tables aligned by index.
    kovel::AppendXMLList({"<Document>", "<DeviceList>",
                          "<Item><COMPort>COM7</COMPort><Type>STRING</Type><BufferedMode>True</BufferedMode>"
                          "<Title>A@#38;B</Title></Item>",
                          "<Item><COMPort>COM8</COMPort><Type>TWE</Type><BufferedMode>true</BufferedMode>"
                          "<Title></Title></Item>",
                          "</DeviceList>", "</Document>"},
                         r.Reply);
    return r;
  };
  EXPECT_EQ(Run("local ok, p, t, k, b = serial_all_list() t_note(ok, L(p), L(t), L(k), L(b))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "{COM7,COM8}", "{A&B,}", "{STRING,TWE}", "{true,false}"}));
}

TEST_F(DeviceRequests, FaxSubmitWritesTheHeaderAndBodyOfTheDocument) {
  // The fax block of the last request: "Header: k=v ... | Body: line ...".
  auto faxOf = [this] {
    // Taking the request also moves the cursor past it. The check further down that the refused
    // calls sent nothing depends on that, since the successful cases have already been consumed
    // here.
    const kovel::Lines last = LastSent();
    // A call that sent nothing gives a readable mismatch instead of a parse of empty lines.
    if (last.empty()) return std::string("no request");
    pugi::xml_document d;
    // Parsing undoes the XML markup but not the protocol's own escapes, so the expected texts
    // still contain @#38; and the like.
    kovel::LoadLines(d, last);
    std::string out = kovel::GetPathText(d, "Request/Command") + " Header:";
    for (pugi::xml_node n : kovel::FindPath(d, "Document/Fax/Header").children()) {
      out += std::string(" ") + n.name() + "=" + n.text().get();
    }
    out += " | Body:";
    for (pugi::xml_node n : kovel::FindPath(d, "Document/Fax/Body/Records").children()) {
      out += std::string(" ") + n.name() + "=" + n.text().get();
    }
    return out;
  };
  struct Case {
    const char* call;
    const char* fax;
  } cases[] = {
      {"fax_submit('0312345678', {'first', 'sec&ond'})",
       "SubmitFaxDocument Header: RecipientFax=0312345678 | Body: Item=first Item=sec@#38;ond"},
      // A recipient given as a string is escaped like any other value.
      {"fax_submit('03<x>&*', {})", "SubmitFaxDocument Header: RecipientFax=03@#60;x@#62;@#38;@#42; | Body:"},
      // Keys in any case, in the document's order; others are dropped.
      {"fax_submit({senderName = 'me', SUBJECT = 'a*b', recipientfax = '0311', Other = 'x'}, {'l'})",
       "SubmitFaxDocument Header: RecipientFax=0311 Subject=a@#42;b SenderName=me | Body: Item=l"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run("t_note(" + std::string(c.call) + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"}) << c.call;
    EXPECT_EQ(faxOf(), c.fax) << c.call;
  }
  // Failures after the argument checks answer false and log nothing.
  EXPECT_EQ(Run("t_note(fax_submit({Subject = 's'}, {'l'}), fax_submit('1', {{}}))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(Sent().empty());
  // A refusal by the service looks the same to the script as a document that could not be built:
  // false, and no log line.
  Answer(false, {}, "RecipientFax parameter error");
  EXPECT_EQ(Run("t_note(fax_submit('-1', {'l'}))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"});
  EXPECT_FALSE(host.LogLines.Contains("fax_submit"));
}

TEST_F(DeviceRequests, Hex72PacksNumbersInSevenBitBytes) {
  // Numbers are written low 7 bits first, two bytes each by default: 300 = 2 * 128 + 44 gives 2C
  // 02. Bits that do not fit are dropped, so 128 in one byte becomes 00, and 16384 in two bytes
  // comes back as 0. '-1' is packed as 32 set bits: four bytes of 7F and the last four bits as 0F.
  // Reading does not mask the top bit: FF01 is 255 + 1 * 128 = 383.
  struct Case {
    const char* call;
    const char* result;
  } cases[] = {
      {"tbl_to_hex72({300})", "2C02"},
      {"tbl_to_hex72({300}, 3)", "2C0200"},
      {"tbl_to_hex72({1, 127, 128}, 1)", "017F00"},
      {"tbl_to_hex72({})", ""},
      {"tbl_to_hex72({'-1'}, 5)", "7F7F7F7F0F"},
      {"L(hex72_to_tbl('2C02'))", "{300}"},
      {"L(hex72_to_tbl('FF01'))", "{383}"},
      {"L(hex72_to_tbl('2c0201', 3))", "{16684}"},
      {"L(hex72_to_tbl(''))", "{}"},
      // Five bytes of FF sum beyond 32 bits.
      {"string.format('%.0f', hex72_to_tbl('FFFFFFFFFF', 5)[1])", "68990025855"},
      {"L(hex72_to_tbl(tbl_to_hex72({0, 1, 16383, 16384, 2097151})))", "{0,1,16383,0,16383}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.result}) << c.call;
  }
  // Texts far beyond 2048 digits are read whole.
  EXPECT_EQ(Run("local t = {} for i = 1, 3000 do t[i] = i * 7 end "
                "local back = hex72_to_tbl(tbl_to_hex72(t, 3), 3) local same = #back == 3000 "
                "for i = 1, 3000 do same = same and back[i] == t[i] end t_note(same, #tbl_to_hex72(t, 3))"),
            "");
  // The largest number is 3000 * 7 = 21000, which needs three bytes because two end at 16383. The
  // text is then 3000 * 3 * 2 = 18000 digits long.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "18000"}));
  EXPECT_TRUE(host.TakeRequests().empty());
}

TEST_F(DeviceRequests, LogHexdumpWritesTheDumpUnderItsModuleName) {
  // Picks the lines of one dump by its module name and cuts the name off. The bar belongs to the
  // prefix, so a name that merely begins alike does not match; the dumps below use different names
  // to stay apart.
  auto dumpLines = [this](const std::string& Module) {
    std::vector<std::string> out;
    for (const auto& l : host.LogLines.Lines()) {
      if (l.rfind(Module + "|", 0) == 0) out.push_back(l.substr(Module.size() + 1));
    }
    return out;
  };
  EXPECT_EQ(Run("t_note(log_hexdump('414243'))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
  // Without a second argument the module is called LUA Script. A dump has three head lines, then
  // two lines per row: the hex bytes and their characters. The 16 blanks are as wide as '
  // data[000]-[002]', which puts each character under its byte.
  EXPECT_EQ(dumpLines("LUA Script"), (std::vector<std::string>{"-- hex data dump --", " length = 3 bytes", "",
                                                              " data[000]-[002] 41 42 43",
                                                              std::string(16, ' ') + "  A  B  C"}));
  EXPECT_EQ(Run("log_hexdump({65, 321, 0, 10, 126, 127, 32, 255, 66}, 'Dump')"), "");
  // Rows hold 8 bytes, so the ninth value starts a row at 008. Of 321 = 0x141 only the low byte 41
  // is kept. The control codes, 7F, the blank and FF are shown as blanks, while 7E is still
  // printed as ~.
  EXPECT_EQ(dumpLines("Dump"),
            (std::vector<std::string>{"-- hex data dump --", " length = 9 bytes", "",
                                      " data[000]-[007] 41 41 00 0A 7E 7F 20 FF",
                                      std::string(16, ' ') + "  A  A" + "   " + "   " + "  ~" + "   " + "   " + "   ",
                                      " data[008]-[008] 42", std::string(16, ' ') + "  B"}));
  EXPECT_EQ(Run("log_hexdump('', 'Empty')"), "");
  // No data is not an error: the three head lines are written and no row follows.
  EXPECT_EQ(dumpLines("Empty"), (std::vector<std::string>{"-- hex data dump --", " length = 0 bytes", ""}));

  // A module name cannot shift the datagram's fields nor forge a line.
  EXPECT_EQ(Run("log_hexdump('41', 'a:b\\r\\nc\\t' .. string.rep('x', 100))"), "");
  // The colon, CR, LF and tab each become an underscore, and the name is cut at 64 characters: 7
  // from 'a_b__c_' and 57 of the 100 x.
  const std::string safe = "a_b__c_" + std::string(57, 'x');
  // Three head lines and the two lines of the single row, all under the cleaned name.
  EXPECT_EQ(dumpLines(safe).size(), 5u);

  // Bad data: false and one line under the dump's module name.
  struct Case {
    const char* call;
    const char* line;
  } cases[] = {
      {"log_hexdump('414', 'M1')", "M1|log_hexdump:*EXCEPTION* hex format error"},
      {"log_hexdump(string.rep('41', 2049), 'M2')", "M2|log_hexdump:*EXCEPTION* hex data too big"},
      {"log_hexdump('4G', 'M3')", "M3|log_hexdump:*EXCEPTION* '$4G' is not a valid integer value"},
      {"log_hexdump((function() local t = {} for i = 1, 2049 do t[i] = 1 end return t end)(), 'M4')",
       "M4|log_hexdump:*EXCEPTION* array size too big"},
      {"log_hexdump({'x'}, 'M5')", "M5|log_hexdump:*EXCEPTION* 'x' is not a valid integer value"},
      {"log_hexdump({true}, 'M6')", "M6|log_hexdump:*EXCEPTION* ParseParamTable:incorrect \"value\" type"},
  };
  // Text and table share the limit of 2048 bytes, and 2049 is refused for each with its own
  // message. An odd number of digits is refused before conversion, while '4G' has an even length
  // and fails on the pair itself.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << c.call;
    EXPECT_EQ(host.LogLines.Count(c.line), 1u) << c.call;
  }
  // The whole buffer of 2048 bytes is dumped.
  EXPECT_EQ(Run("t_note(log_hexdump(string.rep('5A', 2048), 'Full'))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
  const auto full = dumpLines("Full");
  // 2048 bytes in rows of 8 make 256 rows of two lines, plus the three head lines. This has to be
  // an ASSERT, because the index below would wrap round on an empty list.
  ASSERT_EQ(full.size(), 3u + 2u * 256u);
  // The last line holds characters, so the last hex row is the one before it: offsets 2040 to
  // 2047, or 7F8 to 7FF.
  EXPECT_EQ(full[full.size() - 2], " data[7F8]-[7FF] 5A 5A 5A 5A 5A 5A 5A 5A");
  EXPECT_TRUE(host.TakeRequests().empty());
}

TEST_F(DeviceRequests, AKillEndsTheDumpsPauses) {
  // 2048 bytes pause about 5 s; a kill ends the run at the next pause.
  auto run = RunOf(std::string(kListText) + "log_hexdump(string.rep('00', 2048), 'Long') t_note('after')");
  // The run needs a thread of its own while this one sends the kill; a deferred launch would not
  // start until get. The lambda refers to run, which is declared first and so outlives the future,
  // whose destructor waits for the thread.
  auto done = std::async(std::launch::async, [&] { return RunText(*pool, run); });
  // Waits for the first row, so that the kill arrives in the middle of the dump and not before the
  // script has started.
  ASSERT_TRUE(host.LogLines.WaitFor("Long| data[000]"));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(pool->SetSignalByTaskID(run.TaskID, 9));
  // Two seconds is well below the roughly five that the whole dump takes, so a run that ignored
  // the kill would still be busy here.
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  done.get();
  // The note after the dump is missing, so the kill ended the whole script and did not just cut
  // log_hexdump short.
  EXPECT_TRUE(TakeNotes().empty());
}
