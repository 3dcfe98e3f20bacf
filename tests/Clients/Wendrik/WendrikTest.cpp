// The command library as a C program sees it: wendrik_check (C99, only
// Wendrik.h) run against the real server with USER and COUNTER on
// Firebird, ORACLE on the PostgreSQL test cluster, MASTERS, SCRIPT and the
// CSV gateway; once as built and once with the library and the program under
// AddressSanitizer. Texts no document can carry, sent through a relay that
// records what reaches the server. Replies no document can carry, from a
// peer in the server's place, which also records the library's request
// bytes. And the library's exported names, read back with nm.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/UserCalls.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/PgScratch.h"
#include "support/ReplyPeer.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

namespace {

using castra_test::CastraServer;

// Runs a shell command line; its exit status, and its output in Output.
int RunShell(const std::string& Command, std::string& Output) {
  Output.clear();
  FILE* p = ::popen((Command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) Output.append(buf.data(), n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WendrikLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firebird_ = new castra_test::FirebirdScratch();
    pg_ = new castra_test::PgScratch();
    CastraServer::Options o;
    o.Settings = pg_->ServerSettings();
    user_test::AddUserAndCounter(o, *firebird_);
    o.Settings["Class/Script/AutoOnline"] = "True";
    csvPort_ = castra_test::ServerTcpPort();
    o.Settings["Class/CSVIF/ServerPort"] = std::to_string(csvPort_);
    server_ = new CastraServer(o);
    server_->Start();
    for (const char* m : {"USER", "SESSION", "COUNTER", "ORACLE", "SCRIPT", "CSVIF", "MASTERS"})
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();

    const std::string scripts = server_->ConfigFolder() + "/Scripts/wendrik/";
    std::filesystem::create_directories(scripts);
    castra_test::WriteFileBytes(scripts + "results.lua",
                                "script_result(g_taskid, 'ab', 'a,b')\n"
                                "script_result(g_taskid, 'blank', 'x y')\n"
                                "script_result(g_taskid, 'echo', g_params.p)\n");
    castra_test::WriteFileBytes(scripts + "empty.lua", "local stored = 0\n");

    std::string pw;
    ASSERT_TRUE(kovel::NVEncodeString("wend-pass", pw));
    kovel::Lines r = server_->Call(user_test::Request(
        "CreateUser", {}, {}, user_test::UserDoc("W1", "wend", {{"Login/EncryptedPassword", pw}})));
    ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::ErrorOf(r);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pg_;
    delete firebird_;
  }

  // Runs one build of wendrik_check against the server. The library
  // writes nothing of its own (no log line for a server that is not there).
  static void Check(const std::string& Program, const std::string& Environment = "") {
    castra_test::TempDir dir;
    castra_test::ClosedTcpPort dead;
    std::ostringstream cmd;
    cmd << Environment << " " << Program << " 127.0.0.1 " << server_->Port() << " " << csvPort_
        << " wend wend-pass " << dead.Port() << " " << dir.Path();
    std::string out;
    EXPECT_EQ(RunShell(cmd.str(), out), 0) << out;
    EXPECT_EQ(out, "all checks passed\n");
  }

  static castra_test::FirebirdScratch* firebird_;
  static castra_test::PgScratch* pg_;
  static CastraServer* server_;
  static int csvPort_;
};

castra_test::FirebirdScratch* WendrikLibrary::firebird_ = nullptr;
castra_test::PgScratch* WendrikLibrary::pg_ = nullptr;
CastraServer* WendrikLibrary::server_ = nullptr;
int WendrikLibrary::csvPort_ = 0;

TEST_F(WendrikLibrary, ACProgramReachesTheServerThroughEveryExport) { Check(WENDRIK_CHECK); }

TEST_F(WendrikLibrary, TheSameUnderAddressSanitizer) {
  // The uninstrumented parts (libstdc++, OpenSSL, Firebird's client) keep
  // allocations for the life of the process; leaks are not what this run
  // looks for.
  Check(WENDRIK_CHECK_ASAN, "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0");
}

TEST_F(WendrikLibrary, TextsNoDocumentCanCarrySendNothing) {
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  std::ostringstream cmd;
  cmd << WENDRIK_CHECK << " --unfit 127.0.0.1 " << relay.Port() << " wend wend-pass";
  std::string out;
  EXPECT_EQ(RunShell(cmd.str(), out), 0) << out;
  // Only the login at the end reached the server.
  EXPECT_EQ(relay.Accepted(), 1u);
  EXPECT_FALSE(relay.ClientBytes().empty());
}

// The reply of a peer in the server's place to the command library's
// request: the session check passes; a GetGlobalParam answers with a
// value whose markup its Key names, in a Shift_JIS document (a UTF-8 one
// for the agent exchange, whose requests declare UTF-8); every other
// request succeeds.
std::string PeerAnswer(const std::string& Request) {
  static const std::map<std::string, std::string> values = {
      // Refused: what no document may hold.
      {"nul", "a&#0;bcdef"}, {"one", "a&#1;b"}, {"esc", "a&#x1B;b"}, {"fffe", "a&#xFFFE;b"},
      {"raw", "a\x01" "b"}, {"sjis", "a\x81\x20" "b"},
      {"u-nul", "&#0;"}, {"u-bad", "\xC3("},
      // Refused by the caller's CP932 buffer, which cannot hold it.
      {"c1", "a&#x85;b"},
      // Kept whole.
      {"del", "a\x7F" "b"}, {"tab", "a\tb&#9;c"}, {"cr", "a&#13;b"},
      {"lf", "&#10;"}, {"crlf", "a@#13;@#10;b"}, {"kana", "\xB6\xC5"}, {"u-jp", "日本"},
  };
  bool utf8 = Request.find("encoding=\"utf-8\"") != std::string::npos;
  std::string value, more;
  if (Request.find(">GetGlobalParam</Command>") != std::string::npos) {
    const std::size_t at = Request.find("<Key>") + 5;
    const std::string key = Request.substr(at, Request.find("</Key>") - at);
    const auto found = values.find(key);
    if (found != values.end()) value = found->second;
    // A UTF-8 reply whatever the request, with a character CP932 lacks in
    // a text, or in an instruction (where "?" would end it early).
    if (key == "x-euro" || key == "x-pi") utf8 = true;
    if (key == "x-euro") value = "\xE2\x82\xAC 1";
    if (key == "x-pi") more = "    <?note a\xE2\x82\xAC>?>\r\n";
  }
  return std::string("<?xml version=\"1.0\" encoding=\"") + (utf8 ? "utf-8" : "Shift_JIS") +
         "\"?>\r\n<Message>\r\n  <Reply>\r\n    <Result>Success</Result>\r\n    <Value>" + value +
         "</Value>\r\n" + more + "  </Reply>\r\n</Message>\r\n";
}

// A request's plaintext with the header's texts that change from call to
// call (message number, date, time, this host's name and address) as "*".
std::string Masked(const std::string& Request) {
  static const std::regex varying("<(MsgID|Date|Time|HostName|MACAddr)>[^<]*</");
  return std::regex_replace(Request, varying, "<$1>*</");
}

// The requests of the command library as bytes, recorded: a value that
// holds no line end (and nothing the library refuses) goes as it always
// went; a line end that a reader would not keep raw (a CR, a LF among
// blanks only) goes as a reference, which every reader keeps, a CR LF pair
// in the protocol's own escape, and a LF among other characters raw. In the order wendrik_check --replies
// sends them: SX_set_shared_data of its table "pinned", AG_set_shared_data,
// SX_script_exec.
std::string PinnedRequest(const std::string& Encoding, const std::string& Body) {
  return "<?xml version=\"1.0\" encoding=\"" + Encoding +
         "\"?>\r\n<Message xmlns=\"http://www.norvane.jp/kovel\">\r\n  <Header>\r\n"
         "    <MsgID>*</MsgID>\r\n    <Date>*</Date>\r\n    <Time>*</Time>\r\n    <Sender>\r\n"
         "      <HostName>*</HostName>\r\n      <MACAddr>*</MACAddr>\r\n    </Sender>\r\n"
         "    <Repeater></Repeater>\r\n    <PeerIPAddr></PeerIPAddr>\r\n  </Header>\r\n" +
         Body + "</Message>\r\n";
}
std::string PinnedSet(const std::string& Value) {
  return PinnedRequest("Shift_JIS",
                       "  <Request>\r\n    <Class>SESSION</Class>\r\n    <Command>UpdateGlobalParam</Command>\r\n"
                       "    <Key>pin</Key>\r\n    <Value>" + Value + "</Value>\r\n  </Request>\r\n");
}
const std::vector<std::string> kPinnedRequests = {
    PinnedSet("plain"),
    PinnedSet(""),
    PinnedSet(" "),
    PinnedSet("   "),
    PinnedSet("@#09;"),
    PinnedSet("a@#09;b"),
    PinnedSet(" lead and trail "),
    PinnedSet("a@#38;b@#60;c@#62;\"d'e"),
    PinnedSet("@#91;x@#93;@#37;@#42;"),
    PinnedSet("@#13;@#10;"),
    PinnedSet("@#38;#10;"),
    PinnedSet("\x7F"),
    PinnedSet("\xB6\xC5"),
    PinnedSet("\x93\xFA\x96\x7B"),
    PinnedSet("\xFA\x5C\x81\x40"),
    // Line ends, once lost or changed on the way ("", "", "", "a\r\nb").
    PinnedSet("&#10;"),
    PinnedSet("&#13;"),
    PinnedSet(" &#10; "),
    PinnedSet("a&#13;b"),
    PinnedSet("a@#13;@#10;b"),
    PinnedSet("a\r\nb"),  // as ever: the writer's line end on the wire
    PinnedRequest("utf-8",
                  "  <Request>\r\n    <Class>SESSION</Class>\r\n"
                  "    <Command inquire_permission=\"yes\" agent_only=\"yes\">UpdateGlobalParam</Command>\r\n"
                  "    <Key>pin</Key>\r\n    <Value>a@#38;b \xE6\x97\xA5</Value>\r\n  </Request>\r\n"),
    PinnedRequest("Shift_JIS",
                  "  <Request>\r\n    <Class>SCRIPT</Class>\r\n    <Command>ExecuteScript</Command>\r\n"
                  "    <Name>pin</Name>\r\n  </Request>\r\n  <List>\r\n    <Params>\r\n      <Item>\r\n"
                  "        <Key>p</Key>\r\n        <Value> x </Value>\r\n      </Item>\r\n      <Item>\r\n"
                  "        <Key>q</Key>\r\n        <Value>\x93\xFA@#38;</Value>\r\n      </Item>\r\n"
                  "    </Params>\r\n  </List>\r\n"),
};

// Replies from a peer in the server's place, read by the C program: a
// reply that holds what no document may is no reply, never a value cut
// short; the requests it sent are the bytes they always were.
TEST(WendrikReplies, AReplyNoDocumentCanCarryIsNoReplyAndRequestsKeepTheirBytes) {
  castra_test::ReplyPeer peer(PeerAnswer);
  ASSERT_TRUE(peer.Ok());
  castra_test::TempDir dir;
  std::ostringstream cmd;
  cmd << WENDRIK_CHECK << " --replies 127.0.0.1 " << peer.Port() << " " << dir.Path();
  std::string out;
  EXPECT_EQ(RunShell(cmd.str(), out), 0) << out;

  std::vector<std::string> pinned;
  for (const std::string& r : peer.Requests()) {
    if (r.find("<Key>pin</Key>") != std::string::npos || r.find("<Name>pin</Name>") != std::string::npos)
      pinned.push_back(Masked(r));
  }
  ASSERT_EQ(pinned.size(), kPinnedRequests.size());
  for (std::size_t i = 0; i < pinned.size(); ++i) {
    EXPECT_EQ(pinned[i], kPinnedRequests[i]) << "request " << i;
  }
}

TEST(WendrikExports, ExactlyTheLibraryFunctionsAreExported) {
  std::string out;
  ASSERT_EQ(RunShell("nm -D --defined-only " WENDRIK_LIBRARY, out), 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string address, type, name;
    f >> address >> type >> name;
    if (type == "A") continue;  // the version node itself
    names.insert(name.substr(0, name.find('@')));
  }
  const std::set<std::string> expected = {
      "SX_LoginUser", "SX_LogoutUser", "SX_session_renew", "SX_session_update",
      "SX_get_shared_data", "SX_set_shared_data", "SX_inc_shared_data",
      "SX_get_permanent_data", "SX_set_permanent_data", "SX_inc_permanent_data",
      "SX_clear_permanent_data", "SX_get_oracle_data", "SX_set_oracle_data",
      "SX_inc_oracle_data", "SX_clear_oracle_data", "SX_script_exec", "SX_script_exec2",
      "SX_csv_key_value", "AG_get_shared_data", "AG_set_shared_data", "AG_inc_shared_data",
      "AG_clear_shared_strlist", "AG_add_shared_strlist", "AG_pop_shared_strlist",
      "AG_shift_shared_strlist", "AG_script_exec", "AG_script_exec2", "AG_csv_key_value",
      "SKOVELCommand", "SCSVIFCommand", "KOVELEncodeStr", "KOVELDecodeStr",
      "KOVELDecodeStrNoCR", "KOVELGetHostName", "KOVELGetMACAddr"};
  EXPECT_EQ(names, expected);

  // The library's soname is the versioned name.
  ASSERT_EQ(RunShell("objdump -p " WENDRIK_LIBRARY, out), 0) << out;
  EXPECT_NE(out.find("SONAME               libWendrik.so.1"), std::string::npos) << out;
}

}  // namespace
