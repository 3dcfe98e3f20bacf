// CSVIF on the running server: packets over TCP from the project's CSV
// client and from raw sockets, the packet types that run scripts, the
// service's commands, and the listener's limits as the server sets them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Castra/csvif/CsvServer.h"
#include "support/CsvifTest.h"
#include "support/RefusalLines.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using namespace csvif_test;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

std::string ErrorText(const kovel::Lines& r) { return kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false); }

class CsvifScripts : public CsvifServer {
 protected:
  void SetUp() override {
    StartServer();
    WriteScript("Tools/Echo", "if g_params.text then script_result(g_taskid, 'text', g_params.text) end\n"
                              "script_result(g_taskid, 'set', '@#60;kept&<>')\n"
                              "if g_params.n then script_result(g_taskid, 'n', g_params.n) end\n");
    WriteScript("DEVICE_MESSAGE", "script_result(g_taskid, 'from', g_params.DeviceIPAddress)\n"
                                  "script_result(g_taskid, 'text', g_params.text)\n");
    Token = ReplyNode(Server->Call("SESSION", "CreateSession"), "SessionToken");
    ASSERT_FALSE(Token.empty());
  }
  TCsvItems ScriptExec(const Pairs& More) {
    TCsvItems q = Items({{"SessionToken", Token}, {"ScriptName", "Tools/Echo"}});
    for (const auto& [t, d] : More) q.Add(t, d);
    return q;
  }
  std::string Token;
};

// A text with markup, the characters the protocol escapes, quotes, a comma,
// a line end and Japanese.
const std::string kAwkward = "<&>[%*]\t\"q\", 日本\r\n語";

}  // namespace

TEST_F(CsvifScripts, ScriptsGetAndGiveBackTextsExactly) {
  TCsvAnswer r = Packet("SCRIPT_EXEC", ScriptExec({{"Key_1", "text"}, {"Value_1", kAwkward}, {"Key_2", "n"}, {"Value_2", "2"}}));
  EXPECT_EQ(r.Type, "REPLY");
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage", "Key_1", "Value_1", "Key_2", "Value_2",
                                            "Key_3", "Value_3"}));
  EXPECT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r["Value_1"], kAwkward);
  EXPECT_EQ(r["Key_2"], "set");
  // An escape the script writes itself is read as the character it stands
  // for, as every reader of the protocol reads it.
  EXPECT_EQ(r["Value_2"], "<kept&<>");
  EXPECT_EQ(r["Value_3"], "2");

  // NoResults "1": the two status items alone.
  r = Packet("SCRIPT_EXEC", ScriptExec({{"NoResults", "1"}, {"Key_1", "text"}, {"Value_1", "x"}}));
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"}));
  EXPECT_EQ(r.Status(), "Success") << r.Error();

  // DEVICE_MESSAGE from anyone: the sender's address comes first.
  r = PacketFrom("127.0.0.5", "DEVICE_MESSAGE", Items({{"Key_1", "text"}, {"Value_1", kAwkward}}));
  EXPECT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r["Value_1"], "127.0.0.5");
  EXPECT_EQ(r["Value_2"], kAwkward);
}

TEST_F(CsvifScripts, BadPacketsAreAnsweredFail) {
  struct Case {
    const char* What;
    std::string Type;
    TCsvItems Request;
    std::string Error;
  } cases[] = {
      {"a known type in lower case", "script_exec", ScriptExec({}), "PacketType unknown script_exec"},
      {"a data line one short", "SCRIPT_EXEC", TCsvItems({"SessionToken", "ScriptName"}, {Token}),
       "List index out of bounds (1)"},
      {"no token", "SCRIPT_EXEC", Items({{"ScriptName", "Tools/Echo"}}), "SessionToken parameter error"},
      {"no script", "SCRIPT_EXEC", Items({{"SessionToken", Token}}), "ScriptName parameter error"},
      // The error's comma comes back as a point.
      {"an unknown session", "SCRIPT_EXEC", Items({{"SessionToken", "ST00000000000000"}, {"ScriptName", "x"}}),
       "CertifyUpdateSession failed. SessionToken not found"},
      {"keys without values", "SCRIPT_EXEC", ScriptExec({{"Key_1", "a"}, {"Key_2", "b"}, {"Value_1", "x"}}),
       "script parameter error"},
      {"a missing script", "SCRIPT_EXEC", Items({{"SessionToken", Token}, {"ScriptName", "Nothing/Here"}}),
       "ExecuteScript failed. script not found"},
  };
  for (const auto& c : cases) {
    TCsvAnswer r = Packet(c.Type, c.Request);
    EXPECT_EQ(r.Type, "REPLY") << c.What;
    EXPECT_EQ(r.Items.Titles().at(0), "ResultStatus") << c.What;
    EXPECT_EQ(r.Status(), "Fail") << c.What;
    EXPECT_EQ(r.Error(), c.Error) << c.What;
  }
  EXPECT_TRUE(Server->Log().WaitFor("ProcessCSVIFServerRequest:*EXCEPTION* PacketType unknown script_exec"));
  EXPECT_TRUE(Server->Log().WaitFor("ProcessCSVIFServerRequest:*EXCEPTION* CertifyUpdateSession failed, SessionToken not found"));
}

// A packet from a peer whose type or lines are no CP932 text, or hold a
// character XML does not allow, is answered "Fail" by the rule before any
// handler runs: nothing of it is stored, cut or dropped. Each refusal is
// logged with the peer's address, bounded.
TEST_F(CsvifScripts, APacketNoDocumentCanCarryIsRefusedWhole) {
  WriteScript("Tools/Store", "set_shared_data('csvif-got', g_params.text)\n");
  auto stored = [&] { return ReplyNode(Server->Call("SESSION", "GetGlobalParam", {{"Key", "csvif-got"}}), "Value"); };
  const std::string titles = Line({"SessionToken", "ScriptName", "Key_1", "Value_1"});
  auto data = [&](const std::string& Raw) { return "\"" + Token + "\",\"Tools/Store\",\"text\",\"" + Raw + "\""; };
  const std::string notXml = ". a character XML does not allow";  // the reply's "," is a "."
  struct Case {
    const char* What;
    std::string Type, Titles, Data;
    std::string Error;
  } cases[] = {
      {"a control character", "SCRIPT_EXEC", titles, data("a\x01" "b"), "the data line holds U+0001" + notXml},
      {"a zero byte that would end the line", "SCRIPT_EXEC", titles, data(std::string("ab\0cd", 5)),
       "the data line holds U+0000" + notXml},
      {"ESC", "SCRIPT_EXEC", titles, data("a\x1B[2Jb"), "the data line holds U+001B" + notXml},
      {"bytes that are no CP932", "SCRIPT_EXEC", titles, data("ab\x81\x7F" "cd"),
       "the data line holds bytes that are no CP932 character"},
      {"a lead byte without its second", "SCRIPT_EXEC", titles, data("ab\x81"),
       "the data line holds bytes that are no CP932 character"},
      {"a control character in a title", "SCRIPT_EXEC", Line({"SessionToken", "ScriptName", "Key\x02_1", "Value_1"}),
       data("v"), "the title line holds U+0002" + notXml},
      {"a control character in the type", "SCRIPT\x01" "EXEC", titles, data("v"),
       "the packet type holds U+0001" + notXml},
  };
  for (const Case& c : cases) {
    const TCsvAnswer r = Packet(c.Type, c.Titles, c.Data);
    EXPECT_EQ(r.Type, "REPLY") << c.What;
    EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"})) << c.What;
    EXPECT_EQ(r.Status(), "Fail") << c.What;
    EXPECT_EQ(r.Error(), c.Error) << c.What;
    EXPECT_EQ(stored(), "") << c.What;
  }
  // The first is logged at once, with the text as it stands; those left
  // out are counted once the refusals stop. None is an exception.
  EXPECT_TRUE(Server->Log().WaitForLine(
      "CSVIF", "ProcessCSVIFServerRequest:*WARNING* request from 127.0.0.1 refused: the data line holds U+0001, a "
               "character XML does not allow"));
  EXPECT_EQ(WaitRefusalsTold(Server->Log(), "CSVIF", "ProcessCSVIFServerRequest", 7), 7);
  EXPECT_FALSE(Server->Log().Contains("ProcessCSVIFServerRequest:*EXCEPTION*"));

  // A line feed, TAB and DEL are text: stored whole.
  const std::string kept = "a\tb\nc\x7F" "d";
  const TCsvAnswer r = Packet("SCRIPT_EXEC", titles, data(kept));
  EXPECT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(kovel::XmtReplaceXMLText(stored(), false), kept);
}

// A peer's reply that no document can carry fails SendPacket by the same
// rule, rather than reaching the reply cut or with characters dropped.
TEST_F(CsvifScripts, SendPacketRefusesAReplyNoDocumentCanCarry) {
  castra::csvif::TCSVIFServer peer(0, [](const castra::csvif::TCsvRequestPacket& q, castra::csvif::TCsvReplyPacket& a) {
    a.PacketType = "REPLY";
    a.TitleLine = "\"A\"";
    a.DataLine = q.PacketType == "NUL" ? std::string("\"a\0b\"", 5) : q.PacketType == "SJIS" ? "\"a\x81\x7F\"" : "\"a\tb\"";
  });
  auto send = [&](const std::string& Type) {
    return Server->Call(RecordsRequest("SendPacket", {{"PacketType", Type}, {"TargetHost", "127.0.0.1"},
                                                      {"TargetPort", std::to_string(peer.Port())}}, {}));
  };
  EXPECT_EQ(ErrorText(send("NUL")), "the reply's data line holds U+0000, a character XML does not allow");
  EXPECT_EQ(ErrorText(send("SJIS")), "the reply's data line holds bytes that are no CP932 character");
  kovel::Lines r = send("TAB");
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  EXPECT_EQ(RecordsOf(r).GetDataFromTitle("A"), "a\tb");
}

TEST_F(CsvifScripts, ExecuteCSVIFRunsPacketsInProcess) {
  // The request is XML, whose readers make every line end a line feed.
  const std::string awkward = "<&>[%*]\t\"q\", 日本語";
  kovel::Lines r = Server->Call(RecordsRequest("ExecuteCSVIF", {{"PacketType", "SCRIPT_EXEC"}},
                                               {{"SessionToken", Token}, {"ScriptName", "Tools/Echo"}, {"Key_1", "text"},
                                                {"Value_1", awkward}}));
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  TCsvItems items = RecordsOf(r);
  EXPECT_EQ(items.GetDataFromTitle("ResultStatus"), "Success") << items.GetDataFromTitle("ErrorMessage");
  EXPECT_EQ(items.GetDataFromTitle("Value_1"), awkward);

  // A failing handler: the command succeeds, its items say "Fail".
  r = Server->Call(RecordsRequest("ExecuteCSVIF", {{"PacketType", "SCRIPT_EXEC"}}, {{"ScriptName", "x"}}));
  EXPECT_EQ(ReplyResult(r), "Success");
  items = RecordsOf(r);
  EXPECT_EQ(items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"}));
  EXPECT_EQ(items.GetDataFromTitle("ErrorMessage"), "SessionToken parameter error");
  EXPECT_TRUE(Server->Log().WaitFor("ExecuteCSVIF:*EXCEPTION* SessionToken parameter error"));

  // Types it does not serve fail the command, without an error code.
  for (const char* type : {"DEVICE_MESSAGE", "counter_get"}) {
    r = Server->Call(RecordsRequest("ExecuteCSVIF", {{"PacketType", type}}, {}));
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ErrorText(r), std::string("PacketType unknown ") + type);
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "");
  }
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("ExecuteCSVIF", {}, {}))), "packet type is null");
}

TEST_F(CsvifScripts, SendPacketReachesACsvServer) {
  // The default target is this server's own listener. A title and a value
  // with double quotes keep the framing.
  kovel::Lines r = Server->Call(RecordsRequest(
      "SendPacket", {{"PacketType", "DEVICE_MESSAGE"}}, {{"Odd\"Title", "v"}, {"Key_1", "text"}, {"Value_1", "say \"hi\", \"you\""}}));
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  TCsvItems items = RecordsOf(r);
  EXPECT_EQ(items.GetDataFromTitle("ResultStatus"), "Success");
  EXPECT_EQ(items.GetDataFromTitle("Value_1"), "127.0.0.1");
  EXPECT_EQ(items.GetDataFromTitle("Value_2"), "say \"hi\", \"you\"");

  // A peer whose reply is not "REPLY", one with a short data line, one
  // that closes without a word.
  castra::csvif::TCSVIFServer peer(0, [](const castra::csvif::TCsvRequestPacket& q, castra::csvif::TCsvReplyPacket& a) {
    if (q.PacketType == "SILENT") throw std::runtime_error("no answer");
    a.PacketType = q.PacketType == "SHORT" ? "REPLY" : "ANSWER";
    a.TitleLine = "\"A\",\"B\"";
    a.DataLine = "\"a\"";
  });
  auto send = [&](const std::string& Type, Pairs Elements = {}) {
    Elements.emplace_back("PacketType", Type);
    Elements.emplace_back("TargetHost", "127.0.0.1");
    Elements.emplace_back("TargetPort", std::to_string(peer.Port()));
    return ErrorText(Server->Call(RecordsRequest("SendPacket", Elements, {})));
  };
  EXPECT_EQ(send("OTHER"), "reply packet not found, received = ANSWER");
  EXPECT_EQ(send("SHORT"), "List index out of bounds (1)");
  EXPECT_EQ(send("SILENT"), "SendAndReceive() failed, result = -5");
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("SendPacket", {{"PacketType", "X"}, {"TargetPort", "x"}}, {}))),
            "'x' is not a valid integer value");
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("SendPacket", {}, {}))), "packet type is null");
  EXPECT_TRUE(Server->Log().WaitFor("SendPacket:*EXCEPTION* reply packet not found, received = ANSWER"));
  // A packet is CP932 on the wire: a character CP932 lacks, a look-alike
  // one too, is refused before anything is sent, never sent as "?".
  const Pairs to = {{"TargetHost", "127.0.0.1"}, {"TargetPort", std::to_string(peer.Port())}};
  Pairs typed = to;
  typed.emplace_back("PacketType", "X¥");
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("SendPacket", typed, {{"A", "a"}}))),
            "the packet type holds a character that Shift_JIS lacks (U+00A5)");
  typed.back().second = "OTHER";
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("SendPacket", typed, {{"A€", "a"}}))),
            "the title line holds a character that Shift_JIS lacks (U+20AC)");
  EXPECT_EQ(ErrorText(Server->Call(RecordsRequest("SendPacket", typed, {{"A", "〜"}}))),
            "the data line holds a character that Shift_JIS lacks (U+301C)");
}

TEST_F(CsvifScripts, ModuleConfigAndReplyTestMode) {
  kovel::Lines r = Server->Call("CSVIF", "GetModuleConfig");
  EXPECT_EQ(DocText(r, "Document/CSVIF/ServerPort"), std::to_string(CsvPort));
  EXPECT_EQ(DocText(r, "Document/CSVIF/TargetHost"), "localhost");
  EXPECT_EQ(DocText(r, "Document/CSVIF/TargetPort"), std::to_string(CsvPort));

  auto overrideWith = [&](const Pairs& Values, bool WithDocument = true) {
    kovel::Lines q;
    kovel::BuildCmdSkel2("CSVIF", "OverrideModuleConfig", q, {});
    if (WithDocument) {
      pugi::xml_document d;
      kovel::LoadLines(d, q);
      pugi::xml_node c = d.document_element().append_child("Document").append_child("CSVIF");
      for (const auto& [k, v] : Values) c.append_child(k.c_str()).text().set(v.c_str());
      q = kovel::SaveLines(d);
    }
    return ErrorText(Server->Call(q));
  };
  auto target = [&] {
    kovel::Lines c = Server->Call("CSVIF", "GetModuleConfig");
    return DocText(c, "Document/CSVIF/TargetHost") + ":" + DocText(c, "Document/CSVIF/TargetPort");
  };
  EXPECT_EQ(overrideWith({{"TargetHost", "other"}, {"TargetPort", ""}}), "specify all parameter values");
  EXPECT_EQ(target(), "localhost:" + std::to_string(CsvPort));
  EXPECT_EQ(overrideWith({{"TargetHost", "127.0.0.9"}, {"TargetPort", "27999"}}), "");
  EXPECT_EQ(target(), "127.0.0.9:27999");
  EXPECT_EQ(overrideWith({}, false), "'' is not a valid integer value");
  EXPECT_EQ(target(), ":27999");

  // Test modes alter the listener's successful replies only.
  auto mode = [&](const std::string& Mode) {
    return ReplyNode(Server->Call("CSVIF", "SetReplyTestMode", {{"Mode", Mode}}), "Mode");
  };
  EXPECT_EQ(mode("x"), "0");
  EXPECT_EQ(mode("1"), "1");
  EXPECT_EQ(mode(""), "1");
  EXPECT_TRUE(Server->Log().WaitFor("SetReplyTestMode:*WARNING* ReplyTestMode = 1"));
  TCsvAnswer a = Packet("SCRIPT_EXEC", ScriptExec({{"NoResults", "1"}}));
  EXPECT_EQ(a.Items.Titles(), (kovel::Lines{"TestResult", "Test_01", "Dummy00", "ResultStatus", "ErrorMessage"}));
  EXPECT_EQ(a["Dummy00"], "テストダミーデータ");
  EXPECT_TRUE(Server->Log().WaitFor("ProcessCSVIFServerRequest:*WARNING* ReplyTestMode = 1"));
  a = Packet("SCRIPT_EXEC", Items({{"ScriptName", "x"}}));
  EXPECT_EQ(a.Items.Titles().at(0), "ResultStatus");
  EXPECT_EQ(mode("4"), "4");
  a = Packet("SCRIPT_EXEC", ScriptExec({{"NoResults", "1"}}));
  EXPECT_EQ(a["TestMessage"].size(), 66000u);
  kovel::Lines r2 = Server->Call(RecordsRequest("ExecuteCSVIF", {{"PacketType", "SCRIPT_EXEC"}}, {{"ScriptName", "x"}}));
  EXPECT_EQ(RecordsOf(r2).Titles().at(0), "ResultStatus");
  EXPECT_EQ(mode("0"), "0");
}

TEST_F(CsvifServer, APortInUseLeavesTheServiceOnlineWithoutListener) {
  // A socket that holds the port.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  CastraServer::Options o;
  o.Settings["Class/CSVIF/ServerPort"] = std::to_string(ntohs(a.sin_port));
  StartServer(o);
  EXPECT_TRUE(Server->Log().WaitFor("*ERROR* CSVIF server instance failed. msg = "));
  EXPECT_EQ(ReplyResult(Server->Call("CSVIF", "GetModuleConfig")), "Success");
  ::close(holder);
}

TEST_F(CsvifServer, TheListenerCapsConnections) {
  CastraServer::Options o;
  o.Settings["Class/CSVIF/MaxConnections"] = "2";
  StartServer(o);
  csv_test::TRawPeer first(CsvPort), second(CsvPort);
  std::this_thread::sleep_for(300ms);
  csv_test::TRawPeer third(CsvPort);
  bool closed = false;
  EXPECT_EQ(third.ReadUntilClosed(3s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Server->Log().WaitFor("CSVIFServer:*WARNING* connection from 127.0.0.1 refused"));
}
