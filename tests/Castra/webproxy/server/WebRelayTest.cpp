// The protocol relay of the HTTP gateway on the real server: plain and
// enciphered, the session check and the commands that pass without one,
// the session's other server, and the control text.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/RefusalLines.h"
#include "support/WebGateway.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/Base64.h"
#include "kovel/XmlLines.h"

using namespace web_test;
using castra_test::DocText;

namespace {

std::string Encipher(const std::string& Text) {
  std::string c, out;
  kovel::BlowFishEncryptStreamRaw(Text, c);
  kovel::TBase64::Encode(c, out, true);
  return out;
}

std::string Decipher(const std::string& Text) {
  std::string c, out;
  kovel::TBase64::Decode(Text, c);
  kovel::BlowFishDecryptStreamRaw(c, out);
  return out;
}

std::string Outcome(const kovel::Lines& r) {
  return DocText(r, "Reply/Result") + "|" + kovel::XmtReplaceXMLText(DocText(r, "Reply/ErrorText"), false) + "|" +
         DocText(r, "Reply/ErrorCode");
}

}  // namespace

class WebRelay : public WebGatewayServer {
 protected:
  void SetUp() override { StartServer({{"Class/WebProxy/CryptCommandOnly", "False"}}); }
  // The plain relay.
  kovel::Lines Kovel(const std::string& Text) {
    RawAnswer a = Post("/command/kovel", Text);
    EXPECT_EQ(a.Status, 200) << a.Body;
    EXPECT_EQ(a.Header("content-type"), "text/xml");
    EXPECT_EQ(a.Body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << a.Body;
    return ReplyOf(a.Body);
  }
};

TEST_F(WebRelay, RequestsNeedALiveSessionButForLoginAndLogout) {
  MakeWebUser("U1", "web1");
  // Without a token: refused with the certification's own reply.
  EXPECT_EQ(Outcome(Kovel(PageRequest("COUNTER", "GetCounterValue", {}))), "Fail|SessionToken parameter error|ERR03010");
  // Every SESSION command but the certifications is checked too.
  EXPECT_EQ(Outcome(Kovel(PageRequest("SESSION", "CreateSession", {}))), "Fail|SessionToken parameter error|ERR03010");
  EXPECT_EQ(Outcome(Kovel(PageRequest("SESSION", "ListAllSessions", {}))), "Fail|SessionToken parameter error|ERR03010");
  // The class is compared as sent.
  EXPECT_EQ(Outcome(Kovel(PageRequest("user", "LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}}))),
            "Fail|SessionToken parameter error|ERR03010");

  kovel::Lines login = Kovel(PageRequest("USER", "LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}}));
  ASSERT_EQ(DocText(login, "Reply/Result"), "Success") << Outcome(login);
  const std::string token = DocText(login, "Reply/NewSessionToken");
  // The session was opened for the page's address.
  kovel::Lines session = server_->Call("SESSION", "GetSession", {{"SessionToken", token}});
  EXPECT_EQ(DocText(session, "Document/Session/TerminalName"), "127.0.0.1");

  kovel::Lines counter = Kovel(PageRequest("COUNTER", "GetCounterValue", {{"SessionToken", token}, {"Key1", "web"}}));
  EXPECT_EQ(Outcome(counter), "Success||");
  EXPECT_EQ(DocText(counter, "Reply/Counter"), "00001");
  EXPECT_EQ(Outcome(Kovel(PageRequest("SESSION", "CertifyUpdateSession", {{"SessionToken", token}}))), "Success||");

  // The enciphered relay: the same exchange, Blowfish and Base64 both ways.
  RawAnswer s = Post("/command/skovel", Encipher(PageRequest("BASIC", "GetServerInfo", {{"SessionToken", token}})));
  EXPECT_EQ(s.Status, 200);
  EXPECT_EQ(s.Header("access-control-allow-origin"), "");
  kovel::Lines info = ReplyOf(Decipher(s.Body));
  EXPECT_EQ(DocText(info, "Document/Modules/WEBPROXY"), "ONLINE");
  // Bodies that do not read: 500 with the reason.
  EXPECT_EQ(Post("/command/skovel", "not base64!").Status, 500);
  EXPECT_EQ(Post("/command/skovel", Encipher("<Message>")).Status, 500);
  EXPECT_EQ(Post("/command/kovel", "<?xml version=\"1.0\"?>" + PageRequest("USER", "LoginUser", {})).Status, 500);

  EXPECT_EQ(Outcome(Kovel(PageRequest("USER", "LogoutUser", {{"SessionToken", token}}))), "Success||");
  EXPECT_EQ(Outcome(Kovel(PageRequest("COUNTER", "GetCounterValue", {{"SessionToken", token}}))),
            "Fail|SessionToken not found|ERR03010");
}

// A relayed document that does not load is answered 500 with the reason,
// and the operator finds it in the log with the page's address; a flood
// of them is logged bounded, every one accounted for.
TEST_F(WebRelay, ADocumentThatDoesNotLoadIsRefusedAndLogged) {
  std::string bad = PageRequest("BASIC", "GetServerInfo", {{"Note", "@V@"}});
  bad.replace(bad.find("@V@"), 3, "a&#1;b");
  const RawAnswer a = Post("/command/kovel", bad);
  EXPECT_EQ(a.Status, 500);
  const std::string reason = "XML document holds a reference to U+0001, a character XML does not allow";
  EXPECT_NE(a.Body.find(reason), std::string::npos) << a.Body;
  EXPECT_TRUE(server_->Log().WaitFor("KOVELCmdExec:*WARNING* request from 127.0.0.1 refused: " + reason));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Post("/command/kovel", "<Message>" + std::to_string(i)).Status, 500);
  EXPECT_EQ(castra_test::WaitRefusalsTold(server_->Log(), "WEBPROXY", "KOVELCmdExec", 21), 21);
}

TEST_F(WebRelay, AnEscapedCommandInATextStaysText) {
  // A LoginUser whose name carries a whole BASIC Halt request as escaped
  // markup: it must reach USER as that name, and nothing else may run.
  std::string halt = "x&lt;/LoginName&gt;&lt;/Request&gt;&lt;Request&gt;&lt;Class&gt;BASIC&lt;/Class&gt;"
                     "&lt;Command&gt;Halt&lt;/Command&gt;&lt;LoginName&gt;y";
  std::string text = PageRequest("USER", "LoginUser", {{"LoginName", "PLACEHOLDER"}, {"Password", "p"}});
  text.replace(text.find("PLACEHOLDER"), 11, halt);
  kovel::Lines reply = Kovel(text);
  EXPECT_EQ(DocText(reply, "Reply/Result"), "Fail");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(server_->Running());
  EXPECT_TRUE(server_->WaitModule("WEBPROXY", "ONLINE"));
  EXPECT_FALSE(server_->Log().Contains("Halt: halt requested"));
}

TEST_F(WebRelay, ASessionsOtherServerAndAServerThatIsDown) {
  MakeWebUser("U1", "web1", {{"Account/WebProxyAppServer", "127.0.0.2"}});
  kovel::Lines login = Kovel(PageRequest("USER", "LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}}));
  const std::string token = DocText(login, "Reply/NewSessionToken");
  ASSERT_FALSE(token.empty()) << Outcome(login);
  // COUNTER follows the session to its server, where nothing listens.
  kovel::Lines down = Kovel(PageRequest("COUNTER", "GetCounterValue", {{"SessionToken", token}}));
  EXPECT_EQ(DocText(down, "Reply/Result"), "Fail");
  EXPECT_EQ(DocText(down, "Reply/ErrorCode"), "SVC00000");
  EXPECT_EQ(DocText(down, "Reply/ErrorText").rfind("could not open socket", 0), 0u) << Outcome(down);
  EXPECT_EQ(DocText(down, "Header/MsgID"), "");
  // USER stays with this server.
  kovel::Lines user = Kovel(PageRequest("USER", "GetUser", {{"SessionToken", token}, {"UID", "U1"}}));
  EXPECT_EQ(DocText(user, "Reply/Result"), "Success") << Outcome(user);
  // So does the JSON interface's data, to the session's server.
  EXPECT_EQ(Member(Body("/command/json/shared_data?session=" + token + "&key=a"), "ErrorText"), "GetGlobalParam failed");
}

TEST_F(WebRelay, ControlTexts) {
  auto control = [&](const std::string& Text) {
    RawAnswer a = Post("/command/control", Encipher(Text));
    EXPECT_EQ(a.Header("content-type"), "text/plain");
    return Decipher(a.Body);
  };
  EXPECT_EQ(control("$LOG$line from a page"), "Success");
  EXPECT_TRUE(server_->Log().WaitFor(":WEBPROXY:0:0:line from a page"));
  EXPECT_EQ(control("$log$quiet"), "Success");
  EXPECT_EQ(control("anything"), "Success");
  EXPECT_EQ(control("$LOG$after"), "Success");
  EXPECT_TRUE(server_->Log().WaitForMessage("after"));
  EXPECT_FALSE(server_->Log().HasMessage("quiet"));
  EXPECT_EQ(Post("/command/control", "").Status, 500);
}

// A character CP932 cannot hold (the nine it would write as a look-alike,
// the euro sign, one beyond U+FFFF) comes back as itself on every path of
// the gateway: a URL parameter into the stores and a script, a JSON answer
// (in ASCII, "\u" escapes and a surrogate pair), the XML answer, and a
// document relayed plain or enciphered to SESSION, which keeps it as
// itself on the Shift_JIS wire.
TEST_F(WebRelay, ACharacterShiftJisLacksComesBackAsItselfOnEveryPath) {
  MakeWebUser("U1", "web1");
  const std::string s = "session=" + Login("web1");
  const std::string text = "¥100 ¥‾〜¬−‖¢£— €😀";
  const std::string json = "\\u00A5100 \\u00A5\\u203E\\u301C\\u00AC\\u2212\\u2016\\u00A2\\u00A3\\u2014 "
                           "\\u20AC\\uD83D\\uDE00";
  const std::string value = "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"" + json + "\"}";
  WriteScript("web/echo.lua", "script_result(g_taskid, 'a', g_params.a)");
  const std::string relayed = PageRequest("SESSION", "GetGlobalParam", {{"SessionToken", Login("web1")}, {"Key", "r"}});

  struct Case {
    const char* path;
    std::function<std::string()> send;  // the answer, as the page gets it
    std::string answer;
  } cases[] = {
      {"shared_data", [&] { return Body("/command/json/shared_data?" + s + "&key=g&value=" + FormEncode(text)); },
       value},
      {"shared_data read", [&] { return Body("/command/json/shared_data?" + s + "&key=g"); }, value},
      {"session_data", [&] { return Body("/command/json/session_data?" + s + "&key=d&value=" + FormEncode(text)); },
       value},
      {"session_data read", [&] { return Body("/command/json/session_data?" + s + "&key=d"); }, value},
      {"permanent_data", [&] { return Body("/command/json/permanent_data?" + s + "&key=p&value=" + FormEncode(text)); },
       value},
      {"permanent_data read", [&] { return Body("/command/json/permanent_data?" + s + "&key=p"); }, value},
      {"json script",
       [&] {
         const std::string a = Body("/command/json/script?name=web/echo&" + s + "&a=" + FormEncode(text));
         return a.substr(a.find("\"ResultParams\""));
       },
       "\"ResultParams\":{\"a\":\"" + json + "\"}}"},
      {"xml script",
       [&] {
         pugi::xml_document d;
         kovel::LoadLines(d, ReplyOf(Body("/command/script?name=web/echo&" + s + "&a=" + FormEncode(text))));
         return kovel::XmtReplaceXMLText(kovel::FindPath(d, "ResultRecords/Item/Value").text().get(), false);
       },
       text},
      {"relay",
       [&] {
         std::string set = PageRequest("SESSION", "UpdateGlobalParam",
                                       {{"SessionToken", Login("web1")}, {"Key", "r"}, {"Value", text}});
         kovel::Lines r = Kovel(set);
         if (Outcome(r) != "Success||") return Outcome(r);
         return kovel::XmtReplaceXMLText(DocText(Kovel(relayed), "Reply/Value"), false);
       },
       text},
      {"enciphered relay",
       [&] {
         RawAnswer a = Post("/command/skovel", Encipher(relayed));
         return kovel::XmtReplaceXMLText(DocText(ReplyOf(Decipher(a.Body)), "Reply/Value"), false);
       },
       text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(), c.answer) << c.path;
  }
  // What the stores keep is the text itself, read back over the wire.
  EXPECT_EQ(Global("g"), text);
  EXPECT_EQ(Global("r"), text);
  kovel::Lines stored = server_->Call("COUNTER", "GetPermanentParam", {{"Key", "p"}});
  EXPECT_EQ(kovel::XmtReplaceXMLText(castra_test::ReplyNode(stored, "Value"), false), text);
}
