// SERIAL inside a running service object, its ports on pseudo-terminals
// with a simulated device at the other end, SESSION for the reply
// hand-over, and a small module in SCRIPT's place that records the event
// script runs it is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/serial/SerialSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/serial/SerialPort.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/ScriptStandIn.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using castra_test::TPtyDevice;

namespace {

using castra_test::Params;
using castra_test::TScriptStandIn;
using castra_test::WaitUntil;

// One Item of the DeviceList. All fields are text and go into the configuration as given, so a
// test can pass a rate, type or letter case that the module has to reject or tolerate.
struct Port {
  Port(std::string C, std::string T = "STRING", std::string B = "False", std::string R = "9600",
       std::string Ti = "", std::string D = "8", std::string S = "1", std::string P = "NONE",
       std::string F = "NONE")
      : COMPort(C), Type(T), Buffered(B), Rate(R), Title(Ti), DataBits(D), StopBits(S), Parity(P), Flow(F) {}
  std::string COMPort, Type, Buffered, Rate, Title, DataBits, StopBits, Parity, Flow;
};

// The outcome of one request. Error() is empty for a request that succeeded, which lets the tables
// below compare it with an empty expected text.
struct Call {
  bool Ok = false;
  kovel::Lines Reply;
  std::string Node(const std::string& n) const { return kovel::GetReplyNode(n, Reply); }
  std::string Error() const { return Node("ErrorText"); }
};

// Members are destroyed in reverse order: the devices first, then the service, then the modules it
// was given pointers to. Keep service declared after the modules, or it would outlive them.
class SerialModule : public ::testing::Test {
 protected:
  // Stops the service while the modules and devices still exist. Hold goes back to zero first,
  // since the burst test raises it. service is null when a test ends before Start has created it.
  void TearDown() override {
    script.Hold = 0us;
    if (service) service->ServiceStop();
  }

  // A device at each port (by name), the configuration, the service, and
  // SESSION, SCRIPT and SERIAL started.
  void Start(const std::vector<Port>& Ports, const std::string& SerialExtra = "", bool WithDevices = true,
             castra::TServiceModule* Script = nullptr) {
    if (Script == nullptr) Script = &script;
    std::string items;
    for (const auto& p : Ports) {
      // The device must exist before the service starts, because SERIAL opens its ports during
      // startup. Its path is the port name inside the directory that is also passed to
      // StartModuleService, which is how COM1 leads to this pseudo-terminal.
      if (WithDevices) devices[p.COMPort] = std::make_unique<TPtyDevice>(ports.Path() + "/" + p.COMPort);
      // Only the title is escaped, because tests put markup in it; the other fields must be plain
      // text already.
      items += "<Item><COMPort>" + p.COMPort + "</COMPort><Type>" + p.Type + "</Type><BufferedMode>" +
               p.Buffered + "</BufferedMode><BaudRate>" + p.Rate + "</BaudRate><DataBits>" + p.DataBits +
               "</DataBits><StopBits>" + p.StopBits + "</StopBits><ParityBit>" + p.Parity +
               "</ParityBit><FlowControl>" + p.Flow + "</FlowControl><Title>" + kovel::XmlEscape(p.Title) +
               "</Title></Item>";
    }
    // AutoOnline is off for all three modules, so that the calls below decide when each one
    // starts. The SessionPool of 4 is the bound that the burst test checks.
    service = castra_test::StartModuleService(
        home.Path(), log.Port(), ports.Path(),
        "<Session><AutoOnline>False</AutoOnline></Session>"
        "<Script><AutoOnline>False</AutoOnline><SessionPool>4</SessionPool></Script>"
        "<Serial><AutoOnline>False</AutoOnline><ReopenInterval>200</ReopenInterval>" +
            SerialExtra + "<DeviceList>" + items + "</DeviceList></Serial>",
        {&basic, &session, Script, &serial}, basic);
    // Starting the modules from here lets an exception from a failed startup reach the test that
    // called Start.
    session.StartupFromConfig(*service);
    Script->StartupFromConfig(*service);
    serial.StartupFromConfig(*service);
  }

  // at() throws for a port without a device, where operator[] would add a null pointer and then
  // dereference it.
  TPtyDevice& Dev(const std::string& Name) { return *devices.at(Name); }

  // A SERIAL request; ElemAttrs are "Element", "attribute", "value".
  Call Serial(const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
              const std::vector<kovel::TNameValue>& Attrs = {},
              const std::vector<std::array<std::string, 3>>& ElemAttrs = {}) {
    kovel::Lines lines = castra_test::RequestWith("SERIAL", Command, Elements, Attrs, ElemAttrs);
    castra::TCallResult r = service->Send("localhost", lines);
    return {r.Ok, r.Reply};
  }
  // An empty Encode leaves the attribute out altogether instead of sending an empty one. Port and
  // Data are sent even when empty, for the rows that expect an error about them.
  Call Transmit(const std::string& Port, const std::string& Data, const std::string& Encode,
                const std::vector<kovel::TNameValue>& Attrs = {}) {
    std::vector<std::array<std::string, 3>> ea;
    if (!Encode.empty()) ea.push_back({"SerialData", "encode", Encode});
    return Serial("TransmitData", {{"COMPort", Port}, {"SerialData", Data}}, Attrs, ea);
  }

  castra_test::TempDir home, ports;
  castra_test::EventLogCatcher log;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  TScriptStandIn script;
  castra::TScriptSvcMod engine;  // the real script engine, for the tests that want it
  castra::TSerialSvcMod serial;
  std::unique_ptr<castra::TNVAppService> service;
  std::map<std::string, std::unique_ptr<TPtyDevice>> devices;
};

// The limit is 1025 bytes after conversion: 2050 hex digits make exactly 1025 bytes and pass,
// while 2052 make 1026 and fail. Trailing bytes count too, so 1024 characters plus CR and LF are
// 1026. Odd digits are an error here, although HexToBytes alone ignores a trailing one.
TEST_F(SerialModule, TransmitDataWritesExactlyWhatItIsAsked) {
  Start({{"COM1", "STRING", "False", "9600", "Scale"}});
  struct Case {
    const char* Name;
    std::string Port, Data, Encode;
    std::vector<kovel::TNameValue> Attrs;
    std::string Written;  // "" with Error set: nothing written
    std::string Error;
  } cases[] = {
      {"hex", "COM1", "0D0A", "hex", {}, "\r\n", ""},
      {"text with CR and NUL", "COM1", "abc", "string", {{"trailing_cr", "yes"}, {"trailing_null", "yes"}},
       std::string("abc\r\0", 5), ""},
      {"escaped text, LF", "COM1", "a@#38;b", "string", {{"trailing_lf", "yes"}}, "a&b\n", ""},
      {"YES is not yes", "COM1", "x", "string", {{"trailing_cr", "YES"}}, "x", ""},
      {"title in any case", "sCaLe", "41", "hex", {}, "A", ""},
      {"port name in any case", "com1", "42", "hex", {}, "B", ""},
      {"the whole buffer", "COM1", std::string(2050, '7'), "hex", {}, std::string(1025, '\x77'), ""},
      {"odd digits", "COM1", "0D0", "hex", {}, "", "SerialData format error"},
      {"no encode", "COM1", "0D0A", "", {}, "", "invalid encode"},
      {"not hex", "COM1", "41ZZ", "hex", {}, "", "'$ZZ' is not a valid integer value"},
      {"one byte too many", "COM1", std::string(2052, '7'), "hex", {}, "",
       "SerialData too long (1026 bytes, at most 1025)"},
      {"text and trailing bytes too long", "COM1", std::string(1024, 'x'), "string",
       {{"trailing_cr", "yes"}, {"trailing_lf", "yes"}}, "", "SerialData too long (1026 bytes, at most 1025)"},
      {"no port", "", "41", "hex", {}, "", "COMPort parameter error"},
      {"unknown port", "COM9", "41", "hex", {}, "", "COMPort not found"},
      {"no data", "COM1", "", "hex", {}, "", "SerialData is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Call r = Transmit(c.Port, c.Data, c.Encode, c.Attrs);
    EXPECT_EQ(r.Ok, c.Error.empty());
    EXPECT_EQ(r.Error(), c.Error);
    if (!c.Error.empty()) {
      EXPECT_EQ(r.Node("ErrorCode"), "ERR01001");
    }
    // Reading after each row, failed ones included, shows that a refused request wrote nothing and
    // keeps leftover bytes out of the next row.
    EXPECT_EQ(Dev("COM1").ReceiveAll(100ms), c.Written);
  }
  EXPECT_TRUE(log.WaitFor("TransmitData:*EXCEPTION* invalid encode"));
}

// The script count at the end is five, one for each answer line: PING, EMPTY, XML, one and two.
// Handing a line to a waiting query does not take it away from the event script.
TEST_F(SerialModule, QueryStringReturnsTheDevicesAnswerLine) {
  Start({{"COM1"}});
  // The callback gets the line without its end, so the queries must send a trailing CR for the
  // device to see a line at all.
  Dev("COM1").AnswerLines([](const std::string& l) -> std::string {
    if (l == "PING") return "PONG\r\n";
    if (l == "EMPTY") return "\r\n";
    // The control character \x01 has no place in an XML document; the expected reply below holds
    // the escaped markup without it.
    if (l == "XML") return "<a&b>\x01\r\n";
    return "re:" + l + "\r\n";
  });
  auto ask = [&](const std::string& q) {
    return Serial("QueryString", {{"COMPort", "COM1"}, {"SerialData", q}}, {{"trailing_cr", "yes"}});
  };
  Call r = ask("PING");
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplyStringData"), "PONG");
  // An empty line is a valid answer, so the query must succeed with empty data and not go on
  // waiting.
  r = ask("EMPTY");
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplyStringData"), "");
  // The answer comes escaped, and markup in it never breaks the reply.
  r = ask("XML");
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplyStringData"), "@#60;a@#38;b@#62;");
  // Two queries at once on one port take turns; each gets its own answer.
  auto a = std::async(std::launch::async, ask, "one");
  // Both queries may reach the port in either order. The device echoes the request, so a swapped
  // answer would show up as the wrong text.
  auto b = std::async(std::launch::async, ask, "two");
  EXPECT_EQ(a.get().Node("ReplyStringData"), "re:one");
  EXPECT_EQ(b.get().Node("ReplyStringData"), "re:two");
  // The answers also ran the port's event script.
  EXPECT_TRUE(WaitUntil([&] { return script.Count() == 5; }));
}

TEST_F(SerialModule, QueriesThatGetNoAnswerTimeOut) {
  Start({{"COM1"}, {"COM2", "TWE"}});
  auto t0 = std::chrono::steady_clock::now();
  // Runs in the background so that its wait overlaps with the TWE query on the other port, which
  // keeps the test shorter than two waits in a row.
  auto str = std::async(std::launch::async, [&] {
    return Serial("QueryString", {{"COMPort", "COM1"}, {"SerialData", "hello"}});
  });
  // A silent TWE device with retries: the request goes out eleven times.
  Call twe = Serial("QueryTWE", {{"COMPort", "COM2"}, {"SerialData", ":7801"}, {"ReplyTWECommandByte", "81"}},
                    {{"trailing_cr", "yes"}, {"trailing_lf", "yes"}, {"retry_send", "yes"}},
                    {{"SerialData", "encode", "string"}});
  EXPECT_FALSE(twe.Ok);
  EXPECT_EQ(twe.Error(), "could not receive the TWE reply");
  std::string sent = Dev("COM2").ReceiveAll(100ms);
  // Each request ends in CR LF, so counting LF counts requests: the first one plus ten retries.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 11) << sent;
  // The TWE key holds the port and the command byte, while the string key below holds the port
  // alone. A plain line carries nothing to match it by, so any line from that port can be the
  // answer.
  EXPECT_TRUE(log.WaitFor("QueryTWE:*ERROR* TWE reply timeout, key = TWE_STORE_REPLY_COM2_81"));
  EXPECT_TRUE(log.Contains("QueryTWE:*WARNING* retrying to send a request packet, key = TWE_STORE_REPLY_COM2_81"));
  Call r = str.get();
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error(), "could not receive the reply string");
  // The time is taken after str.get(), which blocks until the string query has given up, so the
  // bound covers that whole wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4500ms);
  EXPECT_TRUE(log.WaitFor("QueryString:*ERROR* reply string timeout, key = STRING_STORE_REPLY_COM1"));
}

TEST_F(SerialModule, SysExAndTWEQueriesMatchTheirCommandByte) {
  Start({{"COM1", "FIRMATA"}, {"COM2", "TWE", "False", "115200"}});
  // The Firmata device first sends a message of another byte, then the answer.
  std::thread firmata([&] {
    std::string q = Dev("COM1").Receive(4);
    if (q == std::string("\xF0\x71\x01\xF7", 4)) {
      // F9 02 05 is a complete message but not a SysEx with command byte 71. The query must pass
      // over it and take F0 71 up to F7, even though the bytes arrive in pieces.
      Dev("COM1").SendSplit(std::string("\xF9\x02\x05\xF0\x71\x41\x00\x42\x00\xF7", 10), 3, 10ms);
    }
  });
  Call r = Serial("QuerySysEx", {{"COMPort", "COM1"}, {"SerialData", "F07101F7"}, {"ReplySysExCommandByte", "71"}});
  firmata.join();
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplySysExData"), "F07141004200F7");

  // The first line contains 7881 behind a doubled colon and must be passed over; only the second
  // one answers the query for command byte 81.
  Dev("COM2").AnswerLines([](const std::string& l) -> std::string {
    return l == ":7801" ? "::7881 not an answer\r\n:7881150102\r\n" : "";
  });
  r = Serial("QueryTWE", {{"COMPort", "COM2"}, {"SerialData", ":7801"}, {"ReplyTWECommandByte", "81"}},
             {{"trailing_cr", "yes"}, {"trailing_lf", "yes"}}, {{"SerialData", "encode", "string"}});
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplyTWEData"), ":7881150102");

  // The command byte, the encoding and the data are checked without any device answering. An error
  // from the write itself comes back with "TransmitData failed, " in front, as the odd-digit row
  // F07 shows.
  struct Case {
    const char* Command;
    std::vector<kovel::TNameValue> Elements;
    std::string Encode, Error;
  } errors[] = {
      {"QuerySysEx", {{"COMPort", "COM1"}, {"SerialData", "F0"}}, "", "ReplySysExCommandByte is empty"},
      {"QuerySysEx", {{"COMPort", "COM1"}, {"SerialData", "F07"}, {"ReplySysExCommandByte", "71"}}, "",
       "TransmitData failed, SerialData format error"},
      {"QueryTWE", {{"COMPort", "COM2"}, {"SerialData", "x"}, {"ReplyTWECommandByte", "81"}}, "hex",
       "invalid encode"},
      {"QueryTWE", {{"COMPort", "COM2"}, {"SerialData", "x"}}, "string", "ReplyTWECommandByte is empty"},
      {"QueryString", {{"COMPort", "COM2"}}, "", "SerialData is empty"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.Error);
    std::vector<std::array<std::string, 3>> ea;
    if (!c.Encode.empty()) ea.push_back({"SerialData", "encode", c.Encode});
    Call e = Serial(c.Command, c.Elements, {}, ea);
    EXPECT_FALSE(e.Ok);
    EXPECT_EQ(e.Error(), c.Error);
  }
}

TEST_F(SerialModule, EveryFramingRunsItsEventScript) {
  // Only COM1 has a title. The other ports' runs below are expected without a Title parameter, not
  // with an empty one.
  Start({{"COM1", "STRING", "False", "9600", "<T&'>"},
         {"COM2", "FIRMATA"},
         {"COM3", "TWE"},
         {"COM4", "RAW"}});
  Dev("COM1").SendSplit("a<b>&c\x01\r\n", 2, 5ms);
  Dev("COM2").Send(std::string("\x41\x90\x01\x00", 4));  // a stray byte, then a message
  Dev("COM3").Send(":7881150102\r\n");
  // RAW has no delimiter to cut at; these two bytes, sent together, are expected as one event in
  // hex form.
  Dev("COM4").Send(std::string("\x00\xFF", 2));
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 4; }));
  // The four ports are served independently, so their runs can be recorded in any order. Keying
  // them by script name makes the checks independent of it.
  std::map<std::string, Params> runs;
  for (auto& [name, params] : script.Taken()) runs[name] = params;
  // Markup in the title and the line reaches the script as it was; the
  // control character, which no document can carry, is dropped.
  EXPECT_EQ(runs["SERIAL_STRING"], (Params{{"COMPort", "COM1"}, {"Title", "<T&'>"}, {"STRING", "a<b>&c"}}));
  EXPECT_EQ(runs["SERIAL_FIRMATA"], (Params{{"COMPort", "COM2"}, {"FIRMATA_DATA", "900100"}}));
  EXPECT_EQ(runs["SERIAL_TWE"], (Params{{"COMPort", "COM3"}, {"TWE_DATA", ":7881150102"}}));
  EXPECT_EQ(runs["SERIAL_RAW"], (Params{{"COMPort", "COM4"}, {"RAW_DATA", "00FF"}}));
  EXPECT_TRUE(log.WaitFor("OnRx_FIRMATA:*ERROR* frame data corrupted"));
}

TEST_F(SerialModule, TheEventScriptsRunInTheScriptEngine) {
  // Each script logs what it was given.
  const fs::path scripts = fs::path(home.Path()) / "Norvane" / "Scripts";
  // The scripts are written before Start, so they are in place when the first device data arrives.
  fs::create_directories(scripts);
  for (const char* name : {"SERIAL_STRING", "SERIAL_FIRMATA", "SERIAL_TWE", "SERIAL_RAW"}) {
    // Lua's pairs() has no fixed order, so the script sorts its parameters before logging them.
    // That makes the expected line fixed: COMPort, then STRING, then Title.
    castra_test::WriteFileBytes(scripts / (std::string(name) + ".lua"),
                                "local t = {} for k, v in pairs(g_params) do t[#t + 1] = k .. '=' .. v end\n"
                                "table.sort(t) log_msg('" + std::string(name) + " ' .. table.concat(t, ' '))\n");
  }
  Start({{"COM1", "STRING", "False", "9600", "<T&'>"}, {"COM2", "FIRMATA"}, {"COM3", "TWE"}, {"COM4", "RAW"}}, "",
        true, &engine);
  // Besides markup, the line holds %, * and brackets, which are special in Lua patterns and must
  // reach the script unchanged.
  Dev("COM1").Send("a<b>&c%*[x]\r\n");
  Dev("COM2").Send(std::string("\xF0\x71\x41\x00\xF7", 5));
  Dev("COM3").Send(":7881150102\r\n");
  Dev("COM4").Send(std::string("\x00\xFF", 2));
  EXPECT_TRUE(log.WaitFor("SERIAL_STRING COMPort=COM1 STRING=a<b>&c%*[x] Title=<T&'>"));
  EXPECT_TRUE(log.WaitFor("SERIAL_FIRMATA COMPort=COM2 FIRMATA_DATA=F0714100F7"));
  EXPECT_TRUE(log.WaitFor("SERIAL_TWE COMPort=COM3 TWE_DATA=:7881150102"));
  EXPECT_TRUE(log.WaitFor("SERIAL_RAW COMPort=COM4 RAW_DATA=00FF"));
  EXPECT_FALSE(log.Contains("ExecuteScript failed"));
}

TEST_F(SerialModule, ABurstRunsEveryLineOnABoundedNumberOfThreads) {
  Start({{"COM1"}});
  // Holding each run for a moment makes lines arrive faster than they are worked off, so that they
  // queue up and the thread limit is put to the test.
  script.Hold = 200us;
  std::string burst;
  for (int i = 0; i < 2000; i++) burst += "line " + std::to_string(i) + "\r\n";
  Dev("COM1").Send(burst);
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 2000; }, 60s)) << script.Count();
  // The peak is read after the burst from the shared queue, so it covers the runs this test
  // caused.
  auto queue = castra::devices::TDeviceEventQueue::Shared(1);
  EXPECT_LE(queue->PeakThreads(), 4);  // Script/SessionPool
  EXPECT_LE(script.Most.load(), 4);
  // Every line once.
  std::set<std::string> lines;
  // The received line is the last parameter of a run. With 2000 runs and 2000 different lines,
  // none was lost and none ran twice.
  for (const auto& run : script.Taken()) lines.insert(run.second.back().second);
  EXPECT_EQ(lines.size(), 2000u);
  EXPECT_TRUE(lines.count("line 0") && lines.count("line 1999"));
  EXPECT_FALSE(log.Contains("dropped"));
}

TEST_F(SerialModule, BufferedPortsKeepABoundedReceiveList) {
  // True and TRUE both switch buffering on. COM3 stays unbuffered for the error table below, and
  // three entries are the most a list may hold.
  Start({{"COM1", "STRING", "True"}, {"COM2", "RAW", "TRUE"}, {"COM3"}}, "<StringBufferLimit>3</StringBufferLimit>");
  Dev("COM1").Send("one\r\ntwo\r\nbad\xFFtext\r\n");
  Dev("COM2").Send(std::string("\xF0\x01", 2));
  // Device data arrives on its own time, so the count is polled until all the lines are in;
  // reading at once could find the list still short.
  ASSERT_TRUE(WaitUntil([&] { return Serial("CountStringBuffer", {{"COMPort", "COM1"}}).Node("Count") == "3"; }));
  ASSERT_TRUE(WaitUntil([&] { return Serial("CountStringBuffer", {{"COMPort", "COM2"}}).Node("Count") == "1"; }));
  Call r = Serial("ReadStringFromBuffer", {{"COMPort", "com1"}});
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("String"), "one");
  EXPECT_EQ(r.Node("Count"), "2");
  // Takes "two" off the list, so that the next read gets the line with the bad byte.
  Serial("ReadStringFromBuffer", {{"COMPort", "COM1"}});
  // The byte FF makes the line invalid as UTF-8 and it does not convert from the system code page
  // either, so it is replaced by U+FFFD, which is EF BF BD.
  EXPECT_EQ(Serial("ReadStringFromBuffer", {{"COMPort", "COM1"}}).Node("String"), "bad\xEF\xBF\xBDtext");
  EXPECT_EQ(Serial("ReadStringFromBuffer", {{"COMPort", "COM2"}}).Node("String"), "F001");
  // Full: the oldest entry goes, and that is logged.
  Dev("COM1").Send("a\r\nb\r\nc\r\nd\r\n");
  // The earlier reads emptied the list, so four lines against a limit of three push out exactly
  // one, "a". Waiting for the log line makes sure "d" has arrived; a read before that could still
  // return "a".
  ASSERT_TRUE(log.WaitFor("COM1: receive list full (3 entries), oldest entry dropped; 1 dropped so far"));
  EXPECT_EQ(Serial("ReadStringFromBuffer", {{"COMPort", "COM1"}}).Node("String"), "b");
  // A query on a buffered port still gets its answer.
  Dev("COM1").AnswerLines([](const std::string& l) { return l == "ASK" ? std::string("yes\r\n") : std::string(); });
  // "c" and "d" are still in the list at this point. The query must return the device's new line
  // and not one of these older entries.
  Call q = Serial("QueryString", {{"COMPort", "COM1"}, {"SerialData", "ASK"}}, {{"trailing_lf", "yes"}});
  EXPECT_EQ(q.Node("ReplyStringData"), "yes");
  // No script runs for buffered ports.
  EXPECT_EQ(script.Count(), 0u);

  // The last row depends on the reads above: COM2 received a single entry and it has been taken,
  // so its list is empty by now.
  struct Case {
    const char* Command;
    std::string Port, Error;
  } errors[] = {
      {"CountStringBuffer", "", "COMPort is null"},
      {"ReadStringFromBuffer", "", "COMPort is null"},
      {"CountStringBuffer", "COM9", "COMPort not found"},
      {"CountStringBuffer", "COM3", "BufferedMode is disabled"},
      {"ReadStringFromBuffer", "COM2", "StringBuffer is empty"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.Error);
    Call e = Serial(c.Command, {{"COMPort", c.Port}});
    EXPECT_FALSE(e.Ok);
    EXPECT_EQ(e.Error(), c.Error);
  }
}

TEST_F(SerialModule, TheDeviceListShowsThePortsAsConfigured) {
  // 12345 and the lower-case firmata are refused in favour of defaults, 9600 and STRING, yet the
  // port still opens. The list must show the configured texts, not the values in use.
  Start({{"COM1", "firmata", "False", "12345", "First"}, {"COM2", "RAW", "True", "14400", "", "7", "2", "EVEN", "DTR"}});
  EXPECT_TRUE(log.WaitFor("FirmataComOperation:*ERROR* invalid BaudRate, default 9600bps will be used."));
  EXPECT_TRUE(log.Contains("FirmataComOperation:*ERROR* invalid device type, default STRING will be used."));
  Call r = Serial("GetDeviceList", {});
  ASSERT_TRUE(r.Ok);
  pugi::xml_document doc;
  kovel::LoadLines(doc, r.Reply);
  std::vector<std::vector<std::string>> items;
  for (pugi::xml_node item : kovel::FindPath(doc, "Document/DeviceList").children("Item")) {
    std::vector<std::string> fields;
    // Name and value are joined into one text, so that the comparison also covers the order of the
    // elements.
    for (pugi::xml_node f : item.children()) fields.push_back(std::string(f.name()) + "=" + f.text().get());
    items.push_back(fields);
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (std::vector<std::string>{"COMPort=COM1", "Type=firmata", "BufferedMode=False",
                                                "BaudRate=12345", "DataBits=8", "StopBits=1", "ParityBit=NONE",
                                                "FlowControl=NONE", "Title=First"}));
  EXPECT_EQ(items[1][2], "BufferedMode=True");
  EXPECT_EQ(items[1][3], "BaudRate=14400");
  // A lower-case type frames as STRING.
  Dev("COM1").Send("text\n");
  EXPECT_TRUE(WaitUntil([&] { return script.Count() == 1; }));
  EXPECT_EQ(script.Taken()[0].first, "SERIAL_STRING");

  // The search takes a title or a port name, both in any letter case: FIRST finds the title First,
  // and com2 finds COM2.
  EXPECT_EQ(Serial("FindDevice", {{"TitleOrCOMPort", "FIRST"}}).Node("COMPort"), "COM1");
  EXPECT_EQ(Serial("FindDevice", {{"TitleOrCOMPort", "com2"}}).Node("COMPort"), "COM2");
  EXPECT_EQ(Serial("FindDevice", {{"TitleOrCOMPort", "x"}}).Error(), "TitleOrCOMPort not found");
  EXPECT_EQ(Serial("FindDevice", {}).Error(), "TitleOrCOMPort is null");
}

TEST_F(SerialModule, NoPortsGiveAnEmptyDeviceList) {
  Start({});
  Call r = Serial("GetDeviceList", {});
  ASSERT_TRUE(r.Ok);
  pugi::xml_document doc;
  kovel::LoadLines(doc, r.Reply);
  // The element itself must be there even without ports, so that a client can tell an empty list
  // from a reply without one.
  EXPECT_TRUE(kovel::FindPath(doc, "Document/DeviceList"));
  EXPECT_FALSE(kovel::FindPath(doc, "Document/DeviceList").first_child());
}

TEST_F(SerialModule, FirmataStringsConvertBothWays) {
  // The conversion works on the request's data alone, so no port is configured.
  Start({});
  // Each byte becomes two: its low seven bits, then its top bit. So C3 gives 43 01 and A9 gives 29
  // 01. Decoding needs whole pairs, hence the error for 14 digits, which are seven bytes. In
  // 410000004200 the second pair is NUL and ends the text after "A". 2052 digits form whole pairs
  // and fail only for their length.
  struct Case {
    std::string Mode, Data, Value, Error;
  } cases[] = {
      {"encode", "A", "4100", ""},
      {"encode", "\xC3\xA9", "43012901", ""},
      {"decode", "4100", "A", ""},
      {"decode", "410042004300", "ABC", ""},
      {"decode", "41000000420000", "", "incorrect hex format"},
      {"decode", "410000004200", "A", ""},
      {"decode", "3C002600", "@#60;@#38;", ""},
      {"decode", "410", "", "incorrect hex format"},
      {"decode", std::string(2052, '1'), "", "hex data too big"},
      {"decode", "ZZ00", "", "'$ZZ' is not a valid integer value"},
      {"other", "A", "", "mode error"},
      {"encode", "", "", "Data is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode + " " + c.Data.substr(0, 20));
    Call r = Serial("ConvFirmataString", {{"Data", c.Data}}, {{"mode", c.Mode}});
    EXPECT_EQ(r.Error(), c.Error);
    if (c.Error.empty()) {
      EXPECT_EQ(r.Node("Value"), c.Value);
    }
  }
}

TEST_F(SerialModule, AStartThatFailsLeavesNoPortOpen) {
  // Only COM1 gets a device, and Start is told to create none, so COM1 can be opened and COM2
  // cannot.
  devices["COM1"] = std::make_unique<TPtyDevice>(ports.Path() + "/COM1");
  EXPECT_NE(castra_test::ErrorOf([&] { Start({{"COM1"}, {"COM2"}}, "", false); }).find("Initialaization failed."),
            std::string::npos);
  EXPECT_FALSE(serial.Online());
  EXPECT_TRUE(log.WaitFor("Startup:*ERROR* initialization failed. msg =could not open " + ports.Path() + "/COM2"));
  platform::serial::SerialPort port;
  // Opening COM1 from the test is the probe for whether the module let go of it after COM2 had
  // failed.
  EXPECT_NO_THROW(port.Open(Dev("COM1").PortPath(), {}));
}

TEST_F(SerialModule, ALostPortFailsAtOnceAndServesAgainWhenItReturns) {
  Start({{"COM1"}});
  auto ask = [&] {
    return Serial("QueryString", {{"COMPort", "COM1"}, {"SerialData", "Q"}}, {{"trailing_cr", "yes"}});
  };
  // A query that waits when the device goes fails at once.
  auto waiting = std::async(std::launch::async, ask);
  // Receiving the request proves that the query has been written and is waiting. Hanging up
  // earlier could make the write fail instead, which gives a different error.
  ASSERT_EQ(Dev("COM1").Receive(2), "Q\r");
  auto t0 = std::chrono::steady_clock::now();
  Dev("COM1").HangUp();
  Call r = waiting.get();
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error(), "COM1 was lost while waiting for the reply");
  // Two seconds is well below the wait of a query whose device stays silent, which is at least 4.5
  // seconds in the timeout test, so the loss itself must have ended this one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(log.WaitFor("COM1: port lost (hang-up)"));
  // While it is away, writes fail at once.
  r = Transmit("COM1", "41", "hex");
  EXPECT_EQ(r.Error(), "COM1 is not open");
  r = ask();
  EXPECT_EQ(r.Error(), "TransmitData failed, COM1 is not open");

  // Back: a half line from before the loss is forgotten, and queries work.
  Dev("COM1").Return();
  // The module reopens the port by itself, some time after the device is back. A query sent before
  // this log line could still fail with "COM1 is not open".
  ASSERT_TRUE(log.WaitFor("COM1: port open again"));
  Dev("COM1").AnswerLines([](const std::string&) { return std::string("back\r\n"); });
  r = ask();
  ASSERT_TRUE(r.Ok) << r.Error();
  EXPECT_EQ(r.Node("ReplyStringData"), "back");
  // Losing a port and getting it back must not take the whole module offline.
  EXPECT_TRUE(serial.Online());
}

TEST_F(SerialModule, AnOverLongLineIsDroppedAndTheNextOneServed) {
  Start({{"COM1"}});
  // The pieces make the line pass the limit while it is still arriving, so the framer has to go on
  // dropping bytes across several reads until the line ends.
  Dev("COM1").SendSplit(std::string(3000, 'x') + "\r\nshort\r\n", 700, 2ms);
  // Exactly one run is expected: the dropped line must give neither a shortened line nor an empty
  // one.
  ASSERT_TRUE(WaitUntil([&] { return script.Count() == 1; }));
  EXPECT_EQ(script.Taken()[0].second.back().second, "short");
  EXPECT_TRUE(log.WaitFor("OnRx_STRING:*ERROR* line longer than 1025 bytes, dropped up to its end"));
}

}  // namespace
