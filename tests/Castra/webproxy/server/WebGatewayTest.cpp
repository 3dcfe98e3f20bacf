// WEBPROXY on the real server: the path rows, static files, the JSON
// interface over the real SESSION, USER, COUNTER and SCRIPT, the protocol
// relay with its session check, and the server's HTTP fetches against a
// local HTTP peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "Castra/webproxy/JsonWriter.h"
#include "support/WebGateway.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"

using namespace web_test;
using castra_test::DocText;
using castra_test::ReplyNode;
using castra_test::ReplyResult;

namespace {

// Starts real servers, sends them HTTP requests and protocol commands, and compares the answers
// byte for byte or member by member. Many checks then look at the same event from a second side:
// the stored value, the error counter or the log. Fixtures differ mainly in the settings and files
// their SetUp prepares. Within a test the order of steps matters, because tokens, counters and
// stored keys carry over from one request to the next. Enc puts text into the protocol's character
// encoding; the same library call with false turns it back.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }

// Whether a TCP connection to Address:Port is accepted.
bool Accepts(const char* Address, int Port) {
  // No bytes are sent: a completed connect is enough to show that something listens on exactly
  // this address and port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  ::inet_pton(AF_INET, Address, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A server started on one address serves HTTP on that address only.
TEST(WebGatewayBind, TheHttpListenerFollowsTheServersBindAddress) {
  castra_test::CastraServer::Options o;
  o.BindAddress = "127.0.0.2";
  const int port = castra_test::ServerTcpPort();
  o.Settings["Class/WebProxy/AutoOnline"] = "True";
  o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(port);
  castra_test::CastraServer s(o);
  s.Start();
  // The module must be online before the connection checks, or a refused connection could just
  // mean that the listener is not up yet.
  ASSERT_TRUE(s.WaitModule("WEBPROXY", "ONLINE")) << s.StderrText();
  EXPECT_TRUE(s.Log().WaitFor("listening for HTTP connections on 127.0.0.2:" + std::to_string(port)));
  EXPECT_TRUE(Accepts("127.0.0.2", port));
  EXPECT_FALSE(Accepts("127.0.0.1", port));
}

class WebGateway : public WebGatewayServer {
 protected:
  void SetUp() override {
    StartServer({{"Class/WebProxy/DetailLog", "True"}});
    // The sizes are used later: these 17 bytes appear in the "serving" log line, and the 7 bytes
    // of a.png in the Content-Length of the HEAD answer.
    castra_test::WriteFileBytes(pubRoot_ + "/index.html", "<html>home</html>");
    std::filesystem::create_directories(pubRoot_ + "/img");
    castra_test::WriteFileBytes(pubRoot_ + "/img/a.png", "PNGDATA");
    std::filesystem::create_directories(scratch_.Dir() + "/WebRoot2");
    // The file really exists, so a 403 for it can't be confused with a file that was not found.
    castra_test::WriteFileBytes(scratch_.Dir() + "/WebRoot2/secret.txt", "secret");
  }
};

TEST_F(WebGateway, StaticFilesAndTheRowsThatFallThroughToThem) {
  RawAnswer home = Get("/");
  EXPECT_EQ(home.Status, 200);
  EXPECT_EQ(home.Body, "<html>home</html>");
  EXPECT_EQ(home.Header("content-type"), "text/html");
  EXPECT_EQ(home.Header("server"), "WebProxyForCastra");
  RawAnswer png = Http(httpPort_, "HEAD", "/img/a.png");
  EXPECT_EQ(png.Header("content-type"), "image/x-png");
  // HEAD announces the length a GET would have, while the body stays empty.
  EXPECT_EQ(png.Header("content-length"), "7");
  EXPECT_EQ(png.Body, "");

  RawAnswer sibling = Get("/../WebRoot2/secret.txt");
  EXPECT_EQ(sibling.Status, 403);
  // The text is matched as it goes over the wire, with its lone carriage return and its spelling.
  EXPECT_NE(sibling.Body.find("Access denied</h1>\rYou do not have sufficient priviligies"), std::string::npos);
  // The escaped dots must be judged after decoding, giving the same refusal as the plain "..".
  EXPECT_EQ(Get("/%2e%2e/WebRoot2/secret.txt").Status, 403);
  // The decoded NUL must not cut the name to /index.html, which exists and would be served with
  // 200.
  EXPECT_EQ(Get("/index.html%00.txt").Status, 404);

  RawAnswer missing = Get("/missing.html");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(missing.Body, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
  // With CryptCommandOnly on, the plain relay is a file like any other.
  EXPECT_EQ(Post("/command/kovel", PageRequest("BASIC", "GetServerInfo", {})).Status, 404);
  // Of the five requests refused so far, two got 403 and three got 404; the expected 3 is the
  // number of the 404 answers. A request added above this line may change the count.
  EXPECT_EQ(Global("$HTTP_ERROR_COUNT"), "3");
  // Other methods: no answer, and counted.
  EXPECT_FALSE(Http(httpPort_, "DELETE", "/index.html").Answered);
  EXPECT_EQ(Global("$HTTP_ERROR_COUNT"), "4");
  // The expected text stops after the colon because the client's port, which differs from run to
  // run, follows it.
  EXPECT_TRUE(server_->Log().WaitFor("*WARNING* command DELETE /index.html received from 127.0.0.1:"));
  EXPECT_TRUE(server_->Log().WaitFor("serving " + pubRoot_ + "/index.html (17 bytes text/html) to 127.0.0.1:"));
  EXPECT_TRUE(server_->Log().WaitFor("*WARNING* file not found " + pubRoot_ + "/missing.html"));
  EXPECT_TRUE(server_->Log().WaitFor("StartupHTTPServer: listening for HTTP connections on 0.0.0.0:" +
                                     std::to_string(httpPort_) + "."));
  EXPECT_TRUE(server_->Log().Contains("WEBPROXY startup...(validate session mode)"));
}

// With a budget of 1 MiB for what the requests in flight hold, a body that
// cannot fit is answered 503 and logged before it reaches a handler: what
// is stored stays, and requests that fit are served before and after.
class WebGatewayBudget : public WebGatewayServer {
 protected:
  // The setting is given in MiB, as the refusal's log line shows.
  void SetUp() override { StartServer({{"Class/WebProxy/PayloadBudget", "1"}}); }
};

TEST_F(WebGatewayBudget, ABodyPastTheBudgetIs503AndLosesNothing) {
  MakeWebUser("U1", "web1");
  const std::string s = "session=" + Login("web1");
  EXPECT_EQ(Member(Body("/command/json/shared_data?" + s + "&key=k1&value=kept"), "Result"), "Success");
  // A body that fits (700 KB) is served.
  RawAnswer fits = Post("/command/json/getmyip?" + s, "pad=" + std::string(700000, 'p'));
  // The body has 700,004 bytes with its "pad=", below the budget of 1,048,576.
  EXPECT_EQ(fits.Status, 200);
  EXPECT_EQ(Member(fits.Body, "IPAddress"), "127.0.0.1");

  // The query alone is a complete and valid write of "lost" to k1. Only the oversized body stands
  // in its way, so the value of k1 later shows whether a handler ran.
  RawAnswer refused = Post("/command/json/shared_data?" + s + "&key=k1&value=lost",
                           "pad=" + std::string(2 * 1024 * 1024, 'p'));
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(refused.Body, "503 Service Unavailable");
  EXPECT_TRUE(server_->Log().WaitFor("*WARNING* request from 127.0.0.1:"));
  // The number in brackets counts refusals since the last such line; it is 1 here because this is
  // the first refusal of the test.
  EXPECT_TRUE(server_->Log().WaitFor(
      " refused (503): the requests in flight hold the memory budget of 1 MiB (1 refused since the last report)"));

  EXPECT_EQ(Global("k1"), "kept");
  // Besides the value, this shows that the session still works after the refusal.
  EXPECT_EQ(Member(Body("/command/json/shared_data?" + s + "&key=k1"), "Value"), "kept");
}

TEST_F(WebGateway, JsonSessionsAndData) {
  // The quote, the backslash and the Japanese name are there to be escaped in the login answer
  // below. AdminTask is No so that a login asking for this permission can fail with the right
  // password.
  MakeWebUser("U1", "web1", {{"Account/UserID", "id\"1\\"}, {"Account/Name", "名前"}, {"Permission/AdminTask", "No"}});
  MakeWebUser("U2", "noweb", {{"Permission/WebLogin", "No"}});
  // A wrong password, a user without WebLogin and a permission the user lacks all give the same
  // error text, so the answer does not tell which it was.
  EXPECT_EQ(Body("/command/json/session_login?user=web1&pass=wrong"),
            "{\"Result\":\"Fail\",\"ErrorText\":\"LoginUser failed\"}");
  EXPECT_EQ(Body("/command/json/session_login?user=noweb&pass=pw-1"),
            "{\"Result\":\"Fail\",\"ErrorText\":\"LoginUser failed\"}");
  EXPECT_EQ(Member(Body("/command/json/session_login?user=web1&pass=pw-1&permission=AdminTask"), "ErrorText"),
            "LoginUser failed");
  EXPECT_EQ(Body("/command/json/session_login?pass=x"), "{\"Result\":\"Fail\",\"ErrorText\":\"user parameter not found\"}");

  std::string login = Body("/command/json/session_login?user=web1&pass=pw-1&callback=cb");
  const std::string token = Member(login, "SessionToken");
  // Nearly every later request depends on this token, so the test stops here if it has the wrong
  // length.
  ASSERT_EQ(token.size(), 16u) << login;
  EXPECT_EQ(login, "cb({\"Result\":\"Success\",\"ErrorText\":\"\",\"SessionToken\":\"" + token +
                       "\",\"PrevLoginTimeStamp\":\"\",\"Account\":{\"UserID\":\"id\\\"1\\\\\",\"Name\":\"\\u540D\\u524D\"},"
                       "\"Permission\":{ \"AllowLogin\":\"Yes\",\"WebLogin\":\"Yes\",\"AdminTask\":\"No\" } });");

  const std::string s = "session=" + token;
  // Shared data: write, read, increment, decrement, read-and-delete.
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=k1&value=a%22b%5Cc%E6%97%A5"),
            "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"a\\\"b\\\\c\\u65E5\"}");
  // The store holds the decoded text with its single backslash and its raw UTF-8; the escapes
  // belong to the JSON answer only.
  EXPECT_EQ(Global("k1"), "a\"b\\c日");
  // A request without a value is a read. The store is compared again afterwards to show that
  // reading changed nothing.
  EXPECT_EQ(Member(Body("/command/json/shared_data?" + s + "&key=k1"), "Result"), "Success");
  EXPECT_EQ(Global("k1"), "a\"b\\c日");
  // The key does not exist yet and counts from zero, so the first increment gives 1. Two more
  // bring it to 3, and the decrement then gives 2, which noquote writes as a bare number.
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=n&value=_increment_"),
            "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"1\"}");
  Body("/command/json/shared_data?" + s + "&key=n&value=_increment_");
  Body("/command/json/shared_data?" + s + "&key=n&value=_increment_");
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=n&value=_decrement_&noquote=1"),
            "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":2}");
  // The value "no_param" is not stored but makes this a read: the answer is the old 2, and
  // afterdelete then removes the key, as the empty Global shows.
  EXPECT_EQ(Member(Body("/command/json/shared_data?" + s + "&key=n&value=no_param&afterdelete=1"), "Value"), "2");
  EXPECT_EQ(Global("n"), "");
  // A stored text never leaves the quotes, noquote or not.
  Body("/command/json/shared_data?" + s + "&key=x&value=0)%3Balert(1)%3B(");
  // Unlike the 2 above, this text is no number and so keeps its quotes. Bare, it would close the
  // call of f and run alert(1) in the page that loads the script.
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=x&noquote=1&callback=f"),
            "f({\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"0);alert(1);(\"});");

  // Session data: "_decrement_" is a value there.
  EXPECT_EQ(Member(Body("/command/json/session_data?" + s + "&key=sk&value=_decrement_"), "Value"), "_decrement_");
  EXPECT_EQ(Member(Body("/command/json/session_data?" + s + "&key=sk"), "Value"), "_decrement_");
  // Permanent data in COUNTER.
  EXPECT_EQ(Member(Body("/command/json/permanent_data?" + s + "&key=p1&value=_increment_"), "Value"), "1");
  EXPECT_EQ(Member(Body("/command/json/permanent_data?" + s + "&key=p1&value=_increment_"), "Value"), "2");
  EXPECT_EQ(Member(Body("/command/json/permanent_data?" + s + "&key=p1&value=_decrement_"), "Value"), "1");
  // A key that was never written reads as an empty Value.
  EXPECT_EQ(Member(Body("/command/json/permanent_data?" + s + "&key=none"), "Value"), "");

  // Failures: the session check, a missing key, a callback that is no name.
  EXPECT_EQ(Body("/command/json/shared_data?session=ST00000000000000&key=k1"),
            "{\"Result\":\"Fail\",\"ErrorText\":\"CertifyUpdateSession failed\"}");
  EXPECT_EQ(Body("/command/json/shared_data?" + s), "{\"Result\":\"Fail\",\"ErrorText\":\"key parameter not found\"}");
  // The refusal is sent as plain JSON and is not wrapped in the name it refuses. A dot is enough
  // to make a name invalid.
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=k1&callback=a.b"),
            "{\"Result\":\"Fail\",\"ErrorText\":\"invalid callback name\"}");
  EXPECT_EQ(Body("/command/json/shared_data?" + s + "&key=%zz"),
            "{\"Result\":\"Fail\",\"ErrorText\":\"'%zz' is not a valid URL encoding\"}");
  EXPECT_TRUE(server_->Log().WaitFor("SharedDataAndGetJSON:*EXCEPTION* invalid callback name"));

  // The client address, and the Origin echo of the JSON rows only.
  RawAnswer ip = Get("/COMMAND/JSON/GETMYIP?" + s, "Origin: http://page.example\r\n");
  // The path was sent in capitals and still meets its row, so the command paths are matched
  // without regard to case.
  EXPECT_EQ(ip.Body, "{\"Result\":\"Success\",\"ErrorText\":\"\",\"IPAddress\":\"127.0.0.1\"}");
  // The header repeats the request's Origin word for word, which is what lets a page of that
  // origin read the answer.
  EXPECT_EQ(ip.Header("access-control-allow-origin"), "http://page.example");
  EXPECT_EQ(ip.Header("cache-control"), "no-cache");
  EXPECT_EQ(ip.Header("content-type"), "text/plain");

  // Renewal: a new token, and the old one no longer passes.
  std::string renewed = Member(Body("/command/json/session_update?" + s + "&renew=1"), "SessionToken");
  // The length is asserted first because an empty string, as from a failed renewal, would also
  // differ from the old token and pass the next check.
  ASSERT_EQ(renewed.size(), 16u);
  EXPECT_NE(renewed, token);
  EXPECT_EQ(Member(Body("/command/json/getmyip?" + s), "ErrorText"), "CertifyUpdateSession failed");
  // Without renew the update answers with the token it was given, so a page may call it without
  // having to replace its token.
  EXPECT_EQ(Member(Body("/command/json/session_update?session=" + renewed), "SessionToken"), renewed);
  EXPECT_EQ(Body("/command/json/session_logout?session=" + renewed), "{\"Result\":\"Success\",\"ErrorText\":\"\"}");
  EXPECT_EQ(Member(Body("/command/json/getmyip?session=" + renewed), "Result"), "Fail");

  // Log lines from pages, with and without a callback.
  EXPECT_EQ(Body("/command/log?message=hello%20from%20page&module=PAGE%3AX"), "");
  // The module was sent as "PAGE:X". Its colon is gone in the log, where colons separate the
  // fields of a line.
  EXPECT_TRUE(server_->Log().WaitFor(":PAGEX:0:0:hello from page"));
  // With a callback the answer is an empty object in a call, so that a script tag can load it;
  // without one the body is empty.
  EXPECT_EQ(Body("/command/log?message=m2&callback=done"), "done({});");
  EXPECT_TRUE(server_->Log().WaitForLine("WEBPROXY", "m2"));
  // A callback that is no name is refused, after the line is written; a
  // missing message is logged as such and the refusal answered all the same.
  const std::string refusal = "{\"Result\":\"Fail\",\"ErrorText\":\"invalid callback name\"}";
  EXPECT_EQ(Body("/command/log?callback=a.b&message=m3&module=PAGE"), refusal);
  // The wait must come before the copy of the lines below. The refusal is then certain to be in
  // the copy, and the comparison of positions can't be met by a search that found nothing.
  ASSERT_TRUE(server_->Log().WaitForLine("WEBPROXY", "LogMessagePrint:*EXCEPTION* invalid callback name"));
  const auto lines = server_->Log().Lines();
  // Gives the first line that contains Needle, or the end of the list. Both results point into the
  // same vector, so comparing them compares the order in which the lines were written.
  const auto at = [&](const std::string& Needle) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.find(Needle) != std::string::npos; });
  };
  const auto line = at(":PAGE:0:0:m3");
  ASSERT_TRUE(line != lines.end()) << "the line of a refused callback is written";
  EXPECT_TRUE(line < at("LogMessagePrint:*EXCEPTION* invalid callback name")) << "before the refusal";
  EXPECT_EQ(Body("/command/log?callback=a.b"), refusal);
  EXPECT_TRUE(server_->Log().WaitForLine("WEBPROXY", "LogMessagePrint:*EXCEPTION* message parameter not found"));
  // The 2 asks for a second such line, as the request with m3 has already logged one.
  EXPECT_TRUE(server_->Log().WaitForLine("WEBPROXY", "LogMessagePrint:*EXCEPTION* invalid callback name", 2));
}

// A value from a page is stored whole or refused by name: a "%00" that
// would cut it, a control character XML cannot carry or bytes that are no
// UTF-8 never reach the store, in the query or in a form body; DEL and a
// value of blanks only are stored and read back as sent.
TEST_F(WebGateway, PageValuesAreStoredWholeOrRefusedByName) {
  MakeWebUser("U1", "web1");
  const std::string s = "session=" + Login("web1");
  const std::string notXml = ", a character XML does not allow";
  const std::string permanent = "/command/json/permanent_data?" + s + "&key=p";
  // Gives the key a known value, so that a refused write which got through after all, whole or
  // cut, shows when the key is read again below.
  ASSERT_EQ(Member(Body(permanent + "&value=before"), "Result"), "Success");
  // The refusal names the parameter and the first offending character: "a%01b%1Bc" is reported for
  // U+0001 and not for U+001B. The key is checked as well as the value, and the bytes FF FE can't
  // occur in UTF-8 at all.
  struct Case {
    std::string path;  // "" with a body: the form is posted
    std::string body;
    std::string refusal;
  } cases[] = {
      {permanent + "&value=ab%00cd", "", "value parameter holds U+0000" + notXml},
      {permanent + "&value=a%01b%1Bc", "", "value parameter holds U+0001" + notXml},
      {permanent + "&value=ab%FF%FEcd", "", "value parameter holds bytes that are no UTF-8"},
      {"/command/json/permanent_data", s + "&key=p&value=ab%00cd", "value parameter holds U+0000" + notXml},
      {"/command/json/shared_data?" + s + "&key=p&value=a%1Bb", "", "value parameter holds U+001B" + notXml},
      {"/command/json/session_data?" + s + "&key=p%00q&value=v", "", "key parameter holds U+0000" + notXml},
  };
  for (const Case& c : cases) {
    // In the posted case the session and the key travel in the form too, so the path stands
    // without a query.
    const std::string answer = c.body.empty() ? Body(c.path) : Post(c.path, c.body).Body;
    EXPECT_EQ(answer, "{\"Result\":\"Fail\",\"ErrorText\":\"" + c.refusal + "\"}") << c.path << c.body;
  }
  // Two cases send U+0000 to the permanent data, one in the query and one in the form, so two
  // lines are expected.
  EXPECT_TRUE(server_->Log().WaitForLine("WEBPROXY", "PermanentDataAndGetJSON:*EXCEPTION* value parameter holds U+0000" + notXml, 2));
  EXPECT_EQ(Member(Body(permanent), "Value"), "before");
  // The shared data have their own key p, apart from the permanent one. Its only write was
  // refused, so it must be empty.
  EXPECT_EQ(Global("p"), "");

  // The literal for DEL is split in two because a hex escape takes in every hex digit that
  // follows, and the "d" would become part of the number.
  struct Kept {
    const char* sent;
    std::string stored;
  } kept[] = {{"%20", " "}, {"%20%20%20", "   "}, {"%09", "\t"}, {"a%7Fd", "a\x7F" "d"}};
  for (const Kept& k : kept) {
    EXPECT_EQ(Body(permanent + "&value=" + k.sent),
              "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"" + castra::webproxy::JsonEscape(k.stored) + "\"}")
        << k.sent;
    EXPECT_EQ(Body(permanent), "{\"Result\":\"Success\",\"ErrorText\":\"\",\"Value\":\"" +
                                   castra::webproxy::JsonEscape(k.stored) + "\"}")
        << k.sent;
    // Asks COUNTER directly, past the gateway, so that a change made on writing and undone on
    // reading can't go unnoticed. The value comes in the protocol's encoding and is turned back
    // before it is compared.
    kovel::Lines stored = server_->Call("COUNTER", "GetPermanentParam", {{"Key", "p"}});
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(stored, "Value"), false), k.stored) << k.sent;
  }
}

TEST_F(WebGateway, ScriptRunsAsJsonAndAsXml) {
  MakeWebUser("U1", "web1");
  const std::string s = "session=" + Login("web1");
  // The script reports what it was given: the number of its parameters and the values of a, b and
  // callback, with "-" for one it did not get. The quote in the name of the third result tests the
  // escaping of keys.
  WriteScript("web/run.lua",
              "local n = 0 for k, v in pairs(g_params) do n = n + 1 end "
              "script_result(g_taskid, 'count', tostring(n)) "
              "script_result(g_taskid, 'a', g_params.a or '-') "
              "script_result(g_taskid, 'b\"q', g_params.b or '-') "
              "script_result(g_taskid, 'cb', g_params.callback or '-')");
  std::string json = Body("/command/json/script?name=web/run&" + s + "&a=1&b=%E6%97%A5&callback=f");
  // Skips the "f(" of the callback to reach the object.
  std::string task = Member(json.substr(2), "TaskID");
  ASSERT_EQ(task.rfind("LUA", 0), 0u) << json;
  // The count is 2 for a and b: name, session and callback are used by the gateway and do not
  // reach the script, hence the "-" for cb.
  EXPECT_EQ(json, "f({\"Result\":\"Success\",\"ErrorText\":\"\",\"TaskID\":\"" + task +
                      "\",\"ResultParams\":{\"count\":\"2\",\"a\":\"1\",\"b\\\"q\":\"\\u65E5\",\"cb\":\"-\"}});");
  std::string bare = Body("/command/json/script?name=web/run&" + s + "&a=1&noquote=1&resultrecords=1");
  // Only a is passed on here, so the count is 1. With noquote the two numbers stand bare, while
  // "-" is no number and stays quoted.
  EXPECT_NE(bare.find("\"ResultParams\":{\"count\":1,\"a\":1,\"b\\\"q\":\"-\",\"cb\":\"-\"}"), std::string::npos) << bare;
  std::string onlyTask = Body("/command/json/script?name=web/run&" + s + "&resultrecords=0");
  EXPECT_EQ(onlyTask.find("ResultParams"), std::string::npos);
  // A failed run still has a TaskID member, empty, so a page can read it without first testing
  // whether it is there.
  EXPECT_EQ(Body("/command/json/script?name=web/none&" + s),
            "{\"Result\":\"Fail\",\"ErrorText\":\"ExecuteScript failed\",\"TaskID\":\"\"}");
  EXPECT_EQ(Body("/command/json/script?" + s),
            "{\"Result\":\"Fail\",\"ErrorText\":\"name parameter not found\",\"TaskID\":\"\"}");

  // The XML form passes callback and noquote on as parameters.
  RawAnswer xml = Get("/command/script?name=web/run&" + s + "&callback=f&noquote=1");
  EXPECT_EQ(xml.Header("content-type"), "text/xml");
  EXPECT_EQ(xml.Body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << xml.Body;
  kovel::Lines doc = ReplyOf(xml.Body);
  EXPECT_EQ(DocText(doc, "Result"), "Success");
  EXPECT_EQ(DocText(doc, "TaskID").rfind("LUA", 0), 0u);
  pugi::xml_document d;
  kovel::LoadLines(d, doc);
  std::vector<std::string> pairs;
  for (pugi::xml_node i : kovel::FindPath(d, "ResultRecords").children("Item"))
    pairs.push_back(std::string(i.child_value("Key")) + "=" + i.child_value("Value"));
  // The items keep the order of the script's calls. The count of 2 now stands for callback and
  // noquote, so cb holds "f" where the JSON form gave "-".
  EXPECT_EQ(pairs, (std::vector<std::string>{"count=2", "a=-", "b\"q=-", "cb=f"}));
  kovel::Lines empty = ReplyOf(Body("/command/script?name=web/run&" + s + "&resultrecords=0"));
  EXPECT_EQ(DocText(empty, "Result"), "Success");
  kovel::Lines failed = ReplyOf(Body("/command/script?name=web/run&session=ST00000000000000"));
  // A refused session is answered as an XML document too, in the format that the caller of this
  // path parses.
  EXPECT_EQ(DocText(failed, "Result"), "Fail");
  EXPECT_EQ(DocText(failed, "ErrorText"), "CertifyUpdateSession failed");
}

TEST_F(WebGateway, FetchCommandsAndThePageProxy) {
  WebPeer peer;
  // Sends one fetch command to the server, aimed at the peer. Headers and Params go as key and
  // value items into a single List block, and Lines, used for posts, are added inside Params. The
  // block is built as raw XML, so each text is first put into the protocol's encoding and then
  // escaped for XML.
  auto fetch = [&](const std::string& Command, const std::string& Path, const std::vector<std::string>& Attrs,
                   const user_test::Fields& Headers, const std::vector<std::pair<std::string, std::string>>& Params,
                   const std::vector<std::string>& Lines = {}) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("WEBPROXY", Command, req, Attrs);
    kovel::AddRequestNode("ServiceHost", "127.0.0.1", req);
    kovel::AddRequestNode("HTTPPort", std::to_string(peer.Port()), req);
    kovel::AddRequestNode("ServicePath", Enc(Path), req);
    kovel::Lines block = {"<List>", "<Headers>"};
    for (const auto& [k, v] : Headers)
      block.push_back("<Item><Key>" + kovel::XmlEscape(Enc(k)) + "</Key><Value>" + kovel::XmlEscape(Enc(v)) + "</Value></Item>");
    block.push_back("</Headers><Params>");
    for (const auto& [k, v] : Params)
      block.push_back("<Item><Key>" + kovel::XmlEscape(Enc(k)) + "</Key><Value>" + kovel::XmlEscape(Enc(v)) + "</Value></Item>");
    for (const auto& l : Lines) block.push_back("<Line>" + kovel::XmlEscape(Enc(l)) + "</Line>");
    block.push_back("</Params></List>");
    kovel::AppendXMLList(block, req);
    return server_->Call(req);
  };
  auto plain = [](const kovel::Lines& r) { return kovel::XmtReplaceXMLText(ReplyNode(r, "PlainTextResult"), false); };

  kovel::Lines got = fetch("URLRequest", "/echo", {"plain_text_result=yes"}, {{"X-One", "1"}, {"X-Empty", ""}},
                           {{"k", "a b"}, {"j", "日本"}});
  ASSERT_EQ(ReplyResult(got), "Success") << ReplyNode(got, "ErrorText");
  std::string echo = plain(got);
  // The parameters of a GET are appended to the path as a form-encoded query, in the given order:
  // the blank becomes "+" and the Japanese text its UTF-8 bytes in percent form.
  EXPECT_NE(echo.find("method=GET\ntarget=/echo?k=a+b&j=%E6%97%A5%E6%9C%AC\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header:x-one=1"), std::string::npos);
  // A header with an empty value is left out of the request altogether.
  EXPECT_EQ(echo.find("x-empty"), std::string::npos);
  EXPECT_NE(echo.find("header:accept=*/*"), std::string::npos);
  EXPECT_NE(plain(fetch("URLRequest", "/echo?x=1", {"plain_text_result=yes"}, {}, {{"y", "2"}})).find("target=/echo?x=1?y=2"),
            std::string::npos);

  kovel::Lines xml = fetch("URLRequest", "/xml", {}, {}, {});
  ASSERT_EQ(ReplyResult(xml), "Success") << ReplyNode(xml, "ErrorText");
  pugi::xml_document d;
  kovel::LoadLines(d, xml);
  EXPECT_STREQ(kovel::FindPath(d, "Document/Root").attribute("kind").value(), "test");
  // The text is compared as it stands in the reply, with no decoding step as in plain, so the
  // encoded ampersand shows.
  EXPECT_EQ(kovel::GetPathText(d, "Document/Root/Item/Name"), "a@#38;b");
  EXPECT_EQ(kovel::GetPathText(d, "Document/Root/Item/Text"), "日本");
  kovel::Lines noAttr = fetch("URLRequest", "/xml", {"no_xml_attr=yes"}, {}, {});
  pugi::xml_document d2;
  kovel::LoadLines(d2, noAttr);
  // The option drops the attributes only; the element texts stay the same.
  EXPECT_FALSE(kovel::FindPath(d2, "Document/Root").attribute("kind"));
  EXPECT_EQ(kovel::GetPathText(d2, "Document/Root/Item/Name"), "a@#38;b");
  kovel::Lines sjis = fetch("URLRequest", "/sjis", {}, {}, {});
  EXPECT_EQ(DocText(sjis, "Document/Root/Text"), "日本語");

  EXPECT_EQ(ReplyResult(fetch("URLRequest", "/empty", {"plain_text_result=yes"}, {}, {})), "Success");
  kovel::Lines emptyXml = fetch("URLRequest", "/empty", {}, {}, {});
  // The same empty answer succeeds as plain text but fails here, where a document is needed to
  // build the reply.
  EXPECT_EQ(user_test::Outcome(emptyXml), "Fail|HTTP-GET null response|ERR01001");
  EXPECT_EQ(user_test::Outcome(fetch("URLRequest", "/status?code=404", {}, {}, {})),
            "Fail|HTTP/1.0 404 Not Found|ERR01001");
  // A line break in the value would end the header and make X-Injected a header of its own. A
  // colon in a name, tried next, would move the border between name and value. Both are refused
  // with the same error.
  EXPECT_EQ(user_test::Outcome(fetch("URLRequest", "/echo", {}, {{"X-Bad", "1\r\nX-Injected: 1"}}, {})),
            "Fail|parameter error|ERR01001");
  EXPECT_EQ(user_test::Outcome(fetch("URLRequest", "/echo", {}, {{"X:Bad", "1"}}, {})), "Fail|parameter error|ERR01001");
  EXPECT_TRUE(server_->Log().WaitFor("URLRequest:*EXCEPTION* parameter error"));

  kovel::Lines put = fetch("URLPost", "/echo", {"plain_text_result=yes", "use_put_method=yes"}, {}, {}, {"one", "", "二"});
  ASSERT_EQ(ReplyResult(put), "Success") << ReplyNode(put, "ErrorText");
  EXPECT_NE(plain(put).find("method=PUT"), std::string::npos);
  // Each line ends in CR LF and the empty one is dropped, so three lines give a body of two.
  EXPECT_NE(plain(put).find("body=one\r\n二\r\n"), std::string::npos) << plain(put);
  EXPECT_NE(plain(fetch("URLPost", "/echo", {"plain_text_result=yes"}, {}, {}, {"x"})).find("method=POST"),
            std::string::npos);

  // The page proxy: passes status, type and bytes, never runs them as this
  // server's own, and answers "Proxy Exception" for what it cannot fetch.
  RawAnswer image = Get("/proxy?url=" + FormEncode(peer.Url("/image")));
  EXPECT_EQ(image.Status, 200);
  EXPECT_EQ(image.Header("content-type"), "image/png");
  // The length 12 is needed because the data hold a zero byte, where a plain literal would end.
  EXPECT_EQ(image.Body, std::string("\x89PNG\r\n\x1a\n\x00\x01\x02\xff", 12));
  // The sandbox policy gives a fetched page that is opened directly an origin of its own and no
  // scripts, and nosniff keeps the browser from treating the data as another type than the one
  // stated.
  EXPECT_EQ(image.Header("content-security-policy"), "sandbox");
  EXPECT_EQ(image.Header("x-content-type-options"), "nosniff");
  // Three ways to fail: no url at all, an error status from the peer, and a scheme other than
  // HTTP. Each is answered with status 200, so a caller must look at the body to notice; the
  // reason is only in the log.
  for (const std::string& bad : {std::string("/proxy"), "/proxy?url=" + FormEncode(peer.Url("/status?code=404")),
                                 std::string("/proxy?url=file%3A%2F%2F%2Fetc%2Fpasswd")}) {
    RawAnswer a = Get(bad);
    EXPECT_EQ(a.Status, 200) << bad;
    EXPECT_EQ(a.Body, "Proxy Exception") << bad;
    EXPECT_EQ(a.Header("content-type"), "text/plain");
  }
  EXPECT_TRUE(server_->Log().WaitFor("AjaxProxy:*EXCEPTION* url parameter not found"));
  EXPECT_TRUE(server_->Log().WaitFor("AjaxProxy:*EXCEPTION* URL scheme not allowed: file"));
}
