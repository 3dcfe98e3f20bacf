// The serial, fax and TAVRO board script functions against the real
// services in a service object: SERIAL with a simulated device on a
// pseudo-terminal linked as COM7 and the recording fax program, and
// DIRUVAZA with the simulated board. Scripts run in a pool of their own
// whose requests go to that service object, in-process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/HexBytes.h"
#include "Castra/core/NVAppService.h"
#include "Castra/serial/SerialSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"
#include "tools/DiruvazaService.h"
#include "tools/PtyDevice.h"
#include "tools/TavroBoardSim.h"

namespace fs = std::filesystem;
using namespace script_test;
using namespace std::chrono_literals;
using castra::TLUASessionPool;
using castra_test::TPtyDevice;
using castra_test::TTavroBoardSim;

namespace {

// A script's request goes from the pool straight into the service object, through the serial
// module and out to a pseudo-terminal, where the test reads it or answers it. The three ports
// cover the different settings: COM7 is an unbuffered STRING port, COM8 a buffered one and COM6 a
// TWE port without a title.
class SerialScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notes live outside the fixture, so whatever an earlier test left is thrown away first.
    TakeNotes();
    // The link's file name is the COMPort name that the configuration and the scripts use, inside
    // the directory that is handed to the service as its place for ports.
    device = std::make_unique<TPtyDevice>(ports.Path() + "/COM7");
    other = std::make_unique<TPtyDevice>(ports.Path() + "/COM8");
    twe = std::make_unique<TPtyDevice>(ports.Path() + "/COM6");
    fs::create_directories(fs::path(home.Path()) / "Norvane" / "Temp");
    // The names in braces are filled in by the service for each fax, so the recorder receives the
    // recipient as one argument of the form name@number. CASTRA_TOOLS_DIR has to be a string
    // literal, since it is joined with its neighbours at compile time.
    const std::string fax = "/usr/bin/python3 " CASTRA_TOOLS_DIR "/fax-recorder.py --record " + Record() +
                            " --body {BodyFile} -d {RecipientName}@{RecipientFax} -r {Subject}";
    // The fax command is escaped because it becomes text inside this XML. The order of the items
    // matters as well: serial_all_list is expected to return them as COM7, COM8, COM6.
    service = castra_test::StartModuleService(
        home.Path(), log.Port(), ports.Path(),
        "<Session><AutoOnline>False</AutoOnline></Session>"
        "<Serial><AutoOnline>False</AutoOnline><FaxCommand>" + kovel::XmlEscape(fax) + "</FaxCommand><DeviceList>"
        "<Item><COMPort>COM7</COMPort><Type>STRING</Type><BufferedMode>False</BufferedMode><BaudRate>9600</BaudRate>"
        "<Title>Scale &amp; Co</Title></Item>"
        "<Item><COMPort>COM8</COMPort><Type>STRING</Type><BufferedMode>True</BufferedMode><BaudRate>9600</BaudRate>"
        "<Title>Reader</Title></Item>"
        "<Item><COMPort>COM6</COMPort><Type>TWE</Type><BufferedMode>False</BufferedMode><BaudRate>115200</BaudRate>"
        "</Item>"
        "</DeviceList></Serial>",
        {&basic, &session, &serial}, basic);
    // The session and serial modules read their settings from the service object, so it must exist
    // before these two calls; the pool comes last because its scripts send their requests to that
    // service.
    session.StartupFromConfig(*service);
    serial.StartupFromConfig(*service);
    pool = NotingPool(*service, folder.Path(), lines);
  }
  void TearDown() override {
    // The pool goes first, while the service that its scripts call is still running.
    pool.reset();
    // TearDown also runs after a SetUp that failed, when there may be no service yet.
    if (service) service->ServiceStop();
  }
  std::string Run(const std::string& Source) { return RunText(*pool, RunOf(kListText + Source)); }
  std::string Record() const { return records.Path() + "/fax"; }

  // Members are destroyed from the bottom up, and the order relies on it: the pool goes before the
  // lines it writes to, the service before the modules it was given pointers to, and the temporary
  // directories last, after everything that uses files in them.
  castra_test::TempDir home, ports, records;
  castra_test::EventLogCatcher log;
  std::unique_ptr<TPtyDevice> device, other, twe;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TSerialSvcMod serial;
  std::unique_ptr<castra::TNVAppService> service;
  TScriptFolder folder;
  TLogLines lines;
  std::shared_ptr<TLUASessionPool> pool;
};

}  // namespace

TEST_F(SerialScripts, WritersPutExactlyTheirBytesOnTheLine) {
  struct Case {
    const char* call;
    // A std::string and not a plain pointer, because the null ending is part of the expected
    // bytes: std::string("x\0", 2) keeps both of them.
    std::string written;
  } cases[] = {
      {"serial_print('COM7', 'a&b<*>')", "a&b<*>"},
      {"serial_print('com7', 'x', 3)", "x\r\n"},
      {"serial_print('COM7', 'x', 4)", std::string("x\0", 2)},
      {"serial_print('Scale & Co', '\xE3\x81\x82', 1)", "\xE3\x81\x82\r"},
      // A text reaches the device as its UTF-8 bytes, every character kept.
      {"serial_print('COM7', 'a\xF0\x9F\x98\x80\xC2\xA5')", "a\xF0\x9F\x98\x80\xC2\xA5"},
      {"serial_write('COM7', 'F07101F7')", "\xF0\x71\x01\xF7"},
      {"twe_print('COM7', ':7801')", ":7801\r"},
  };
  // The port is found in any letter case ('com7') and by its title ('Scale & Co') as well. Markup
  // characters arrive unescaped, so the escapes used on the way to the service do not reach the
  // line.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"}) << c.call;
    // Reads just as many bytes as expected. Surplus bytes would therefore turn up at the start of
    // the next case, or in the check after the loop.
    EXPECT_EQ(device->Receive(c.written.size(), 2s), c.written) << c.call;
  }
  // Nothing may be left over once the last case has been read.
  EXPECT_EQ(device->ReceiveAll(100ms), "");
}

TEST_F(SerialScripts, QueriesReturnTheDevicesAnswer) {
  // The device sees the line without the CR that serial_command adds by default, hence the
  // comparison with a bare 'W?'. In the other direction the CR LF of the answer is removed before
  // the script gets it, and its & and < come through unchanged.
  device->AnswerLines([](const std::string& l) { return l == "W?" ? std::string("12.5 kg&<\r\n") : std::string(); });
  EXPECT_EQ(Run("t_note(serial_command('Scale & Co', 'W?'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "12.5 kg&<"}));
  // The answer has 81 as its second pair of digits, the reply byte that the script asks for in its
  // third argument.
  twe->AnswerLines([](const std::string& l) { return l == ":7801" ? std::string(":7881150102\r\n") : ""; });
  EXPECT_EQ(Run("t_note(twe_print('COM6', ':7801', '81'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", ":7881150102"}));
}

TEST_F(SerialScripts, ReadersListFindAndReadBufferedLines) {
  EXPECT_EQ(Run("local ok, p, t, k, b = serial_all_list() t_note(ok, L(p), L(t), L(k), L(b))"), "");
  // The tables follow the order of the configuration, not that of the port names. COM6 has no
  // Title there and still gets an empty entry, so index 3 means the same device in all four
  // tables.
  EXPECT_EQ(TakeNotes(),
            (std::vector<std::string>{"true", "{COM7,COM8,COM6}", "{Scale & Co,Reader,}", "{STRING,STRING,TWE}",
                                      "{false,true,false}"}));
  // The search takes a title in any letter case or a port name, and answers with the port name in
  // both cases.
  EXPECT_EQ(Run("t_note(serial_find_device('reader')) t_note(serial_find_device('COM7'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "COM8", "true", "COM7"}));

  other->Send("first <1>\r\nsecond\r\n");
  // The lines cross the pseudo-terminal in their own time, so the count is polled until both are
  // there. Counting takes nothing from the buffer, and TakeNotes empties the notes on each round,
  // so a round that came too early leaves nothing behind for the next check.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(Run("t_note(select(2, serial_available('Reader')))"), "");
    return TakeNotes() == std::vector<std::string>{"2"};
  }));
  EXPECT_EQ(Run("t_note(serial_readln('COM8')) t_note(serial_readln('COM8')) t_note(serial_readln('COM8'))"), "");
  // The number after each line is how many remain: 1 after the first, 0 after the second. The
  // third read finds an empty buffer and answers false alone.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "first <1>", "1", "true", "second", "0", "false"}));
  EXPECT_TRUE(lines.Contains("serial_readln:*ERROR* StringBuffer is empty"));

  EXPECT_EQ(Run("t_note(firmata_str_encode('OK')) t_note(firmata_str_decode('4F004B00'))"), "");
  // Each character becomes two 7-bit bytes, low part first: O is 4F, which fits in seven bits, so
  // its high byte is 00.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "4F004B00", "true", "OK"}));
}

// Unlike the canned failure of the request tests, these texts come from the service's own checks.
// COM7 is refused for reading because it is configured without a buffer, and COM9 is not
// configured at all. '410' and '0' have an odd number of hex digits.
TEST_F(SerialScripts, RefusalsOfTheServiceAreLoggedInEachFunctionsWay) {
  struct Case {
    const char* call;
    const char* line;
  } cases[] = {
      {"serial_readln('COM7')", "serial_readln:*ERROR* BufferedMode is disabled"},
      {"serial_available('COM9')", "serial_available:*ERROR* COMPort not found"},
      {"serial_find_device('nobody')", "serial_find_device:*ERROR* TitleOrCOMPort not found"},
      {"firmata_str_decode('410')", "firmata_str_decode:*ERROR* incorrect hex format"},
      {"serial_print('COM9', 'x')", "serial_print:*EXCEPTION* TransmitData failed, COMPort not found"},
      {"serial_print('COM7', '')", "serial_print:*EXCEPTION* TransmitData failed, SerialData is empty"},
      {"serial_write('COM7', '0')", "serial_write:*EXCEPTION* TransmitData failed, SerialData format error"},
      {"twe_print('COM9', 'x', '81')", "twe_print:*EXCEPTION* QueryTWE failed, COMPort not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << c.call;
    // The expected lines all differ, so a line logged by an earlier case cannot satisfy a later
    // one.
    EXPECT_TRUE(lines.Contains(std::string("LUASessionPool|") + c.line)) << c.call;
  }
}

// A script's text that is not UTF-8 (a port, a text) reads as the empty
// text: the service refuses it, the call logs and returns false, and
// nothing reaches the device.
TEST_F(SerialScripts, TextsThatAreNotUtf8AreRefusedAsEmpty) {
  // The doubled backslash leaves the escape to Lua: \255 is the byte FF, which UTF-8 does not use,
  // and \230\151 are E6 97, the start of a three-byte character without its end. One bad byte
  // empties the whole text: 'a\255b' is refused as empty data, not sent as 'ab'. A bad port name
  // is refused as a parameter, before any port is looked up.
  struct Case {
    const char* call;
    const char* line;
  } cases[] = {
      {"serial_print('COM7', 'a\\255b')", "serial_print:*EXCEPTION* TransmitData failed, SerialData is empty"},
      {"serial_print('COM\\255', 'x')", "serial_print:*EXCEPTION* TransmitData failed, COMPort parameter error"},
      {"serial_command('COM7', '\\230\\151')", "serial_command:*EXCEPTION* QueryString failed, SerialData is empty"},
      {"twe_print('COM7', '\\255')", "twe_print:*EXCEPTION* TransmitData failed, SerialData is empty"},
      {"twe_print('COM6', ':78\\255', '81')", "twe_print:*EXCEPTION* QueryTWE failed, SerialData is empty"},
      {"firmata_str_encode('\\255')", "firmata_str_encode:*ERROR* Data is null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << c.call;
    EXPECT_TRUE(lines.Contains(std::string("LUASessionPool|") + c.line)) << c.call;
  }
  // Both devices stay silent for 100 ms, so no readable part of a refused text was sent either.
  EXPECT_EQ(device->ReceiveAll(100ms), "");
  EXPECT_EQ(twe->ReceiveAll(100ms), "");
}

// A device line that is not UTF-8 is read in the system code page: the
// answer of a device speaking Shift_JIS reaches the script as its text,
// through a query, the receive list of a buffered port and a Firmata
// string alike; a UTF-8 answer stays as it is.
TEST_F(SerialScripts, AnswersInTheSystemCodePageReachScriptsAsTheirText) {
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  // Both questions are answered with the same two characters, once as 93 FA 96 7B in the code page
  // and once in UTF-8, so the script must get the same text twice. A lone CR ends the answer here,
  // where other tests use CR LF.
  device->AnswerLines([](const std::string& l) {
    if (l == "S?") return std::string("\x93\xFA\x96\x7B\r");        // CP932
    if (l == "U?") return std::string("\xE6\x97\xA5\xE6\x9C\xAC\r");  // UTF-8
    return std::string();
  });
  EXPECT_EQ(Run("t_note(serial_command('COM7', 'S?')) t_note(serial_command('COM7', 'U?'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", nihon, "true", nihon}));

  other->Send("\x93\xFA\x96\x7B\r\n");
  // Waits for the line to reach the buffer, since serial_readln on an empty buffer would answer
  // false instead of waiting.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(Run("t_note(select(2, serial_available('COM8')))"), "");
    return TakeNotes() == std::vector<std::string>{"1"};
  }));
  EXPECT_EQ(Run("t_note(serial_readln('COM8'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", nihon, "0"}));

  // 93 FA as Firmata's 7-bit pairs.
  EXPECT_EQ(Run("t_note(firmata_str_decode('13017A01'))"), "");
  // 93 splits into 13 and 01, FA into 7A and 01, because each has its top bit set. The joined
  // bytes are then read in the code page like a device line and give the first of the two
  // characters.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "\xE6\x97\xA5"}));
}

TEST_F(SerialScripts, FaxSubmitHandsTheFaxToTheFaxProgram) {
  // Reads the record as lines, one for each thing the recorder wrote. It does not wait for the
  // file, so the program must have finished by the time fax_submit returns. A missing file gives
  // an empty list.
  auto recorded = [this] {
    std::ifstream in(Record());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // A recipient given as a string travels escaped and reaches the program
  // as the one argument it is.
  EXPECT_EQ(Run("t_note(fax_submit('03&1<2>', {'line one', 'a&b'}))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
  std::vector<std::string> r = recorded();
  // Needs to be an ASSERT, as the next line reads the second entry.
  ASSERT_GE(r.size(), 2u);
  // The body is recorded in hex form, so the line ends can be compared too: each item is followed
  // by CR LF, the last one included.
  EXPECT_EQ(r[1], castra::HexForm("line one\r\na&b\r\n"));
  auto endsWith = [](const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
  };
  // The number follows the @ of the command template. The & and < in it are plain characters again
  // and have not split the argument.
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [&](const std::string& a) { return endsWith(a, "@03&1<2>"); }));

  // Clears the record of the first fax, so that the lines read next can only come from the second.
  fs::remove(Record());
  EXPECT_EQ(Run("t_note(fax_submit({RecipientFax = '0311', RecipientName = 'Ann', Subject = 'Q*1'}, {'x'}))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
  r = recorded();
  // A whole entry must match here, which shows that name and number arrive joined as one argument.
  // The subject below is an argument of its own, with its * intact.
  EXPECT_NE(std::find(r.begin(), r.end(), "Ann@0311"), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "Q*1"), r.end());

  // The service refuses a recipient that would read as an option.
  fs::remove(Record());
  EXPECT_EQ(Run("t_note(fax_submit('-x', {'x'}))"), "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"});
  // The record was removed just before, so its absence shows that the program was not started at
  // all.
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_FALSE(lines.Contains("fax_submit"));
}

namespace {

// Here the script's request ends at a simulated board that keeps the lines it received and answers
// by rules. A test can therefore compare what the script was told with what the board actually
// heard.
class BoardScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeNotes();
    // The board sits on the port link that the service is going to use, so it is created before
    // the service starts.
    board = std::make_unique<TTavroBoardSim>(svc.PortLink());
    svc.Start("", "", log.Port());
    pool = NotingPool(*svc.Service, folder.Path(), lines);
  }
  // Ends the pool while the service it calls is still alive; the members then go from the bottom
  // up, the service before the board it talks to.
  void TearDown() override { pool.reset(); }
  std::string Run(const std::string& Source) { return RunText(*pool, RunOf(kListText + Source)); }
  // The board's answer to a setter line: accepted, as the board echoes it.
  void Accept(const std::string& Line) { board->Rule(Line, Line + ">OK" + TTavroBoardSim::End()); }

  castra_test::EventLogCatcher log;
  std::unique_ptr<TTavroBoardSim> board;
  castra_test::TDiruvazaService svc;
  TScriptFolder folder;
  TLogLines lines;
  std::shared_ptr<TLUASessionPool> pool;
};

}  // namespace

TEST_F(BoardScripts, SettersAnswerWhetherTheBoardTookTheirLine) {
  struct Case {
    const char* call;
    const char* line;
  } cases[] = {
      {"tavro_pos(1, 1500)", "pos1 1500"}, {"tavro_duty(2, 80)", "duty2 80"}, {"tavro_don(3, 0)", "do3 1"},
      {"tavro_do(256)", "do 0x100"},       {"tavro_servo(7, false)", "servo7 0"}, {"tavro_pwm(1, true)", "pwm1 1"},
  };
  // Each call runs twice against the same board. Without a rule the board refuses the line, and
  // after Accept it echoes the line with OK, so only the board's answer differs between the two
  // results.
  for (const auto& c : cases) {
    // Refused: the board answers "*ERROR*".
    board->ClearCommands();
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << c.call;
    // Exactly one line arrived, so a refusal is taken as an answer and the line is not sent again.
    EXPECT_EQ(board->Commands(), std::vector<std::string>{c.line}) << c.call;
    // Taken.
    Accept(c.line);
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"}) << c.call;
  }
  // A refused setter is reported by its false result alone; neither round leaves a log line.
  EXPECT_FALSE(lines.Contains("tavro"));
}

TEST_F(BoardScripts, ReadersTurnTheBoardsValuesIntoTables) {
  // Bits become table entries from the lowest up: 5 is bits 0 and 2, so entries 1 and 3 are true,
  // and 0x81 gives the first and the last servo. The PWM value 2 is bit 1 and comes back as
  // channel 1 on, channel 2 off.
  board->Inputs = 5;
  board->Servo = 0x81;
  board->Pwm = 2;
  board->Counter = 42;
  // Every channel gets a value of its own, so a reader that mixed up channels or shifted them by
  // one would show in the tables.
  for (int i = 0; i < 8; ++i) board->Set("pos", i, std::to_string(1000 + i));
  board->Set("duty", 1, "10");
  board->Set("duty", 2, "90");
  for (int i = 0; i < 4; ++i) board->Set("ad", i, std::to_string(100 * i + 1));
  EXPECT_EQ(Run("local ok, b = tavro_di() t_note(ok, L(b)) "
                "ok, b = tavro_ad() t_note(ok, L(b)) "
                "local f, v ok, f, v = tavro_servo() t_note(ok, L(f), L(v)) "
                "ok, f, v = tavro_pwm() t_note(ok, L(f), L(v)) "
                "local n, a ok, n, b, a = tavro_force_sample() t_note(ok, n, L(b), L(a))"),
            "");
  // tavro_force_sample returns the counter, 42, before the inputs and the analog values, which
  // equal those that tavro_di and tavro_ad gave.
  EXPECT_EQ(TakeNotes(),
            (std::vector<std::string>{"true", "{true,false,true,false,false,false,false,false}", "true",
                                      "{1,101,201,301}", "true", "{true,false,false,false,false,false,false,true}",
                                      "{1000,1001,1002,1003,1004,1005,1006,1007}", "true", "{true,false}", "{10,90}",
                                      "true", "42", "{true,false,true,false,false,false,false,false}",
                                      "{1,101,201,301}"}));

  // An answer that does not convert: false and empty tables, or false alone.
  board->Rule("di", "di>zz" + TTavroBoardSim::End());
  // Two fields are too few for a sample. The two functions fail differently: tavro_di still
  // returns two values, false and an empty table, while tavro_force_sample returns false alone.
  board->Rule("force_sample", "force_sample>1,2" + TTavroBoardSim::End());
  EXPECT_EQ(Run("t_note(select('#', tavro_di())) local ok, b = tavro_di() t_note(ok, L(b)) "
                "t_note(select('#', tavro_force_sample()), tavro_force_sample())"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"2", "false", "{}", "1", "false"}));
}

TEST_F(BoardScripts, TavroCommandAnswersTheTextAfterTheBoardsPrompt) {
  board->Inputs = 0x0F;
  board->Rule("bad", "bad>*ERROR* no such command" + TTavroBoardSim::End());
  board->Rule("mute", "no prompt" + TTavroBoardSim::End());
  EXPECT_EQ(Run("t_note(tavro_command('di')) t_note(tavro_command('bad', 500)) "
                "t_note(select('#', tavro_command('mute'))) t_note(tavro_command('mute'))"),
            "");
  // The text after the > comes back in both outcomes, and an *ERROR* at its start turns the flag
  // to false. An answer without a prompt has no such text, so the count of results drops to 1.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "0xF", "false", "*ERROR* no such command", "1", "false"}));
}

TEST_F(BoardScripts, ACommandCannotCarryASecondBoardLine) {
  // The protocol's escapes and a raw CR or LF alike: refused by the
  // service before the board hears anything.
  for (const char* call : {"tavro_command('di@#13;@#10;do 0xFF')", "tavro_command('di\\rdo 0xFF')",
                           "tavro_command('di\\ndo 0xFF')"}) {
    // Empties the board's list, so that the check below speaks for this command alone.
    board->ClearCommands();
    EXPECT_EQ(Run(std::string("t_note(") + call + ")"), "") << call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << call;
    // The command is refused as a whole: not even the 'di' in front of the line break reaches the
    // board.
    EXPECT_TRUE(board->Commands().empty()) << call;
  }
  // The log line arrives at the catcher separately from the script's result, so it is waited for.
  EXPECT_TRUE(log.WaitFor("SafeTAVROCommand:*EXCEPTION* parameter error"));
  // A client's own ExecuteTAVROCommand gets the same answer.
  castra::TCallResult r = svc.Call("ExecuteTAVROCommand", {{"RequestString", "di@#13;@#10;do 0xFF"}});
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(kovel::GetReplyNode("ErrorText", r.Reply), "parameter error");
  // Nor can a query's channel.
  r = svc.Call("TAVRO_pos", {{"Channel", "1@#13;@#10;do 0xFF"}});
  EXPECT_FALSE(r.Ok);
  // The list was last cleared in the loop, so this covers both direct calls, the command and the
  // query.
  EXPECT_TRUE(board->Commands().empty());
  // One line still goes.
  EXPECT_EQ(Run("t_note(tavro_command('di'))"), "");
  // With no inputs set the board answers 0x0, which shows that the refusals have not disturbed the
  // connection.
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "0x0"}));
}
