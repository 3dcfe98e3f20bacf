// A real browser on the gateway: headless Chromium loads a page from the
// public folder that logs in, writes and reads shared data, uses JSONP and
// the page proxy, and a page of a second origin (a local Python HTTP peer)
// that calls the JSON interface across origins; the test reads the DOM
// each page leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "support/WebGateway.h"

using namespace web_test;

namespace {

// The DOM Chromium leaves after the page's load, or "" when it cannot run.
std::string DumpDom(const std::string& Url, const std::string& ProfileDir) {
  // The timeout ends a browser that hangs. The single quotes keep the shell from acting on
  // characters such as & in Url, which therefore must not hold a single quote itself. Each call
  // works in the profile folder it is given.
  std::string cmd = "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --disable-dev-shm-usage --user-data-dir=" + ProfileDir +
                    " --dump-dom '" + Url + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // This only catches a shell that could not be started. A browser that fails later shows as empty
  // or partial output, since its error text is dropped.
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The text of the element with id Id in a dumped DOM.
std::string ById(const std::string& Dom, const std::string& Id) {
  std::smatch m;
  // The id must be the last attribute of its tag, and the text runs up to the next "<". An element
  // that is there but empty gives "", while an absent one gives the "<missing ...>" text, so a
  // check for "" can't pass by accident.
  if (std::regex_search(Dom, m, std::regex("id=\"" + Id + "\">([^<]*)<"))) return m[1];
  return "<missing " + Id + ">";
}

// The requests are synchronous, so each step has its answer before the next one needs it: the
// login gives the token that the later calls send. A step that throws leaves the following fields
// at "pending" and puts its reason in "error". The JSONP script is written into the page while it
// is still being parsed, so it runs before the load ends, and "<\/script>" keeps the parser from
// closing the outer script early.
const char* const kAppPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>app</title></head><body>
<div id="login">pending</div><div id="write">pending</div><div id="read">pending</div>
<div id="proxy">pending</div><div id="jsonp">pending</div><div id="error"></div>
<script>
function get(u) { var x = new XMLHttpRequest(); x.open('GET', u, false); x.send(); return x.responseText; }
function show(id, t) { document.getElementById(id).textContent = t; }
function gotIp(j) { show('jsonp', j.Result + ' ' + j.IPAddress); }
try {
  var login = JSON.parse(get('/command/json/session_login?user=web1&pass=pw-1'));
  show('login', login.Result + ' ' + login.Permission.WebLogin);
  var s = login.SessionToken;
  window.token = s;
  show('write', JSON.parse(get('/command/json/shared_data?session=' + s + '&key=page&value=' +
                                encodeURIComponent('日本 "quoted" \\ back'))).Result);
  show('read', JSON.parse(get('/command/json/shared_data?session=' + s + '&key=page')).Value);
  show('proxy', get('/proxy?url=' + encodeURIComponent('PEER_URL/data.txt')));
} catch (e) { show('error', String(e)); }
document.write('<script src="/command/json/getmyip?callback=gotIp&session=' + window.token + '"><\/script>');
</script>
</body></html>
)";

// Each call has its own try block, so a refusal of the first does not hide the result of the
// second. A synchronous send throws when the browser may not hand the answer to the page. The POST
// of plain text needs no preflight, so the browser sends it and withholds only the answer.
const char* const kSecondOrigin = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>second</title></head><body>
<div id="cors">pending</div><div id="relay">pending</div>
<script>
function show(id, t) { document.getElementById(id).textContent = t; }
try {
  var x = new XMLHttpRequest();
  x.open('GET', 'GATEWAY/command/json/getmyip?session=TOKEN', false); x.send();
  show('cors', JSON.parse(x.responseText).Result);
} catch (e) { show('cors', 'blocked'); }
try {
  var y = new XMLHttpRequest();
  y.open('POST', 'GATEWAY/command/skovel', false); y.send('AAAA'); show('relay', 'read ' + y.status);
} catch (e) { show('relay', 'blocked'); }
</script>
</body></html>
)";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

class WebBrowser : public WebGatewayServer {};

TEST_F(WebBrowser, PagesWorkEndToEndInChromium) {
  // The server is started in the test and not in a SetUp, so a machine without Chromium skips
  // before anything is started.
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  StartServer();
  MakeWebUser("U1", "web1");
  // A profile for each browser run keeps cache and cookies of the first page away from the second.
  // The folder is declared before the peer, so the peer is stopped before the folder object is
  // destroyed.
  castra_test::TempDir peerRoot, profile1, profile2;
  WebPeer peer(peerRoot.Path());
  castra_test::WriteFileBytes(peerRoot.Path() + "/data.txt", "fetched by the server");

  std::string app = kAppPage;
  ReplaceAll(app, "PEER_URL", "http://127.0.0.1:" + std::to_string(peer.Port()));
  castra_test::WriteFileBytes(pubRoot_ + "/app.html", app);
  std::string dom = DumpDom("http://127.0.0.1:" + std::to_string(httpPort_) + "/app.html", profile1.Path());
  // Tells a browser that gave no page apart from a page whose steps failed.
  ASSERT_NE(dom.find("<title>app</title>"), std::string::npos) << "chromium gave: " << dom.substr(0, 500);
  EXPECT_EQ(ById(dom, "error"), "");
  EXPECT_EQ(ById(dom, "login"), "Success Yes");
  EXPECT_EQ(ById(dom, "write"), "Success");
  EXPECT_EQ(ById(dom, "read"), "日本 \"quoted\" \\ back");
  EXPECT_EQ(ById(dom, "proxy"), "fetched by the server");
  EXPECT_EQ(ById(dom, "jsonp"), "Success 127.0.0.1");
  // Reads the value on the server's side, past the browser, to show that the quotes, the backslash
  // and the Japanese text were stored as typed.
  EXPECT_EQ(Global("page"), "日本 \"quoted\" \\ back");

  // Another origin: the JSON interface echoes it, the relay does not.
  std::string second = kSecondOrigin;
  ReplaceAll(second, "GATEWAY", "http://127.0.0.1:" + std::to_string(httpPort_));
  ReplaceAll(second, "TOKEN", Login("web1"));
  castra_test::WriteFileBytes(peerRoot.Path() + "/second.html", second);
  // The page comes from the peer's port; the same host with another port is another origin to the
  // browser.
  std::string dom2 = DumpDom(peer.Url("/second.html"), profile2.Path());
  ASSERT_NE(dom2.find("<title>second</title>"), std::string::npos) << dom2.substr(0, 500);
  EXPECT_EQ(ById(dom2, "cors"), "Success");
  EXPECT_EQ(ById(dom2, "relay"), "blocked");
}
