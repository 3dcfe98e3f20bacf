// Starting the server as a new user would: on an empty folder, with the
// event log on standard error, with a database server that listens on the
// IPv6 loopback only, and with a start that fails and says why.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Castra/core/ServiceHome.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/PrivateHosts.h"
#include "support/TestSupport.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

// Lines of a text.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// True when every line is one event log line: time, [module], text.
::testing::AssertionResult AllEventLines(const std::string& text) {
  static const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[^\]]*\] .*)");
  for (const std::string& l : SplitLines(text)) {
    if (!std::regex_match(l, form)) return ::testing::AssertionFailure() << "not an event line: " << l;
  }
  return ::testing::AssertionSuccess();
}

// A TCP listener on [::1] only, as Debian's Firebird listens where the
// hosts file names ::1 localhost.
class V6Listener {
 public:
  V6Listener() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  }
  ~V6Listener() { close(fd_); }
  bool Ok() const { return ok_; }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// A hosts file in a temporary folder.
class HostsFile {
 public:
  explicit HostsFile(const char* text) : path_(dir_.Path() + "/hosts") { WriteHostsFile(path_, text); }
  const std::string& Path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace

// `Castra --home DIR` on a folder that does not exist yet: the server makes
// its maker folder, writes its configuration there and starts; a module
// whose database is missing stays offline and says so. It runs alone in a
// network of its own, so that the product's port is free.
TEST(Startup, EmptyHomeIsMadeAndTheServerStarts) {
  if (!CastraServer::PrivateNetworkAvailable()) GTEST_SKIP() << "needs root for a private network";
  TempDir site;
  CastraServer::Options o;
  o.Home = site.Path() + "/programs/opt";
  o.WriteConfig = false;
  o.PrivateNetwork = true;
  CastraServer s(o);
  s.Start();
  const std::string norvane = o.Home + "/Norvane";
  EXPECT_TRUE(s.WaitStderr("[ServiceMain] ServiceMain: created folder " + norvane + "\n"));
  EXPECT_TRUE(s.WaitStderr("[ServiceMain] ServiceMain: NVAppService startup."));
  EXPECT_TRUE(fs::is_regular_file(norvane + "/NVAppService.xml"));
  EXPECT_TRUE(fs::is_directory(norvane + "/Messages"));
  // The modules come up; COUNTER has no database and says so.
  EXPECT_TRUE(s.WaitStderr("[SESSION] SESSION startup..."));
  EXPECT_TRUE(fs::is_directory(norvane + "/Config"));
  EXPECT_TRUE(s.WaitStderr("[COUNTER] Startup:*ERROR* initialization failed."));
  EXPECT_TRUE(s.Running());
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(AllEventLines(s.StderrText()));
  EXPECT_NE(s.StderrText().find("[ServiceMain] ServiceMain: NVAppService shutdown."), std::string::npos);
}

// The first start on a new home writes, beside the configuration, the
// event scripts that configuration runs, as scripts that do nothing: no
// start, stop or timer of a fresh server reports a missing script. A
// script the home holds already keeps its text, and a home that is
// configured already gets nothing.
TEST(Startup, AFreshHomeHoldsTheEventScriptsItsConfigurationRuns) {
  if (!CastraServer::PrivateNetworkAvailable()) GTEST_SKIP() << "needs root for a private network";
  TempDir site;
  CastraServer::Options o;
  o.Home = site.Path() + "/opt";
  o.WriteConfig = false;
  o.PrivateNetwork = true;
  const fs::path scripts = fs::path(o.Home) / "Norvane" / "Scripts";
  const std::string ours = "-- the site's own stop script\n";
  fs::create_directories(scripts);
  WriteFileBytes(scripts / "SERVER_STOP.lua", ours);
  {
    CastraServer s(o);
    s.Start();
    EXPECT_TRUE(s.WaitStderr("[LAST] LAST startup..."));
    EXPECT_EQ(s.Stop(), 0);
    const std::string err = s.StderrText();
    EXPECT_EQ(err.find("script not found"), std::string::npos) << err;
    for (const char* name : {"SERVER_START", "PERIODIC_TIMER", "MQTT_KEEP_ALIVE_TIMER"}) {
      EXPECT_NE(err.find("[ServiceMain] ServiceMain: created event script " + (scripts / name).string() + ".lua\n"),
                std::string::npos)
          << name;
    }
    EXPECT_EQ(err.find("created event script " + (scripts / "SERVER_STOP").string()), std::string::npos);
  }
  ASSERT_EQ(castra::DefaultEventScripts().size(), 4u);
  for (const castra::TEventScriptText& e : castra::DefaultEventScripts()) {
    const fs::path file = scripts / (std::string(e.Name) + ".lua");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(ReadFileBytes(file), std::string(e.Name) == "SERVER_STOP" ? ours : std::string(e.Text)) << file;
  }

  // Started again, on its port and with a keep-alive of a second, the
  // timers find their scripts; a script removed from a configured home
  // does not come back.
  fs::remove(scripts / "SERVER_START.lua");
  o.WriteConfig = true;
  o.PrivateNetwork = false;
  o.Settings["Class/MQTT/KeepAliveTimer"] = "1";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitSettled());
  EXPECT_TRUE(s.Log().WaitFor("KeepAliveTimer started"));
  kovel::Lines q;
  kovel::BuildCmdSkel2("SCRIPT", "ExecuteScript", q, {});
  kovel::AddRequestNode("Name", "PERIODIC_TIMER", q);
  kovel::AppendXMLList({"<List>", "<Params>", "</Params>", "</List>"}, q);
  kovel::Lines r = s.Call(q);
  EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(s.Log().Contains("ExecuteScript:*EXCEPTION* [SERVER_START] script not found"));
  EXPECT_FALSE(s.Log().Contains("[MQTT_KEEP_ALIVE_TIMER] script not found"));
  EXPECT_FALSE(s.Log().Contains("[PERIODIC_TIMER] script not found"));
  EXPECT_FALSE(fs::exists(scripts / "SERVER_START.lua"));
  EXPECT_EQ(s.Stop(), 0);
}

TEST(Startup, EventLogGoesToStandardErrorUnlessQuiet) {
  for (bool quiet : {false, true}) {
    CastraServer::Options o;
    o.Quiet = quiet;
    CastraServer s(o);
    s.Start();
    ASSERT_TRUE(s.Log().WaitFor("StartupModules: start..."));
    EXPECT_TRUE(s.Log().WaitFor("SESSION startup..."));
    if (quiet) {
      EXPECT_EQ(s.StderrText(), "");
    } else {
      EXPECT_TRUE(s.WaitStderr("[BASIC] StartupModules: start..."));
      EXPECT_TRUE(s.WaitStderr("[SESSION] SESSION startup..."));
      EXPECT_TRUE(AllEventLines(s.StderrText()));
    }
    EXPECT_EQ(s.Stop(), 0);
    if (quiet) {
      EXPECT_EQ(s.StderrText(), "");
    }
  }
}

// Text from a request that lands in a log line cannot forge a second line
// on standard error.
TEST(Startup, ControlCharactersInALogLineStayOnOneLine) {
  CastraServer s;
  s.Start();
  kovel::Lines req;
  kovel::BuildCmdSkel2("BASIC", "NoSuchCommand", req, {});
  bool replaced = false;
  for (std::string& line : req) {
    auto at = line.find("<HostName>");
    if (at == std::string::npos) continue;
    line = line.substr(0, at) +
           "<HostName>evil&#10;2001-01-01 00:00:00 [ServiceMain] forged&#13;&#x9B;31m</HostName>";
    replaced = true;
  }
  ASSERT_TRUE(replaced);
  s.Call(req);
  ASSERT_TRUE(s.WaitStderr("UnknownCommand: sender = evil"));
  EXPECT_TRUE(AllEventLines(s.StderrText()));
  for (const std::string& l : SplitLines(s.StderrText())) {
    EXPECT_NE(l.rfind("2001-01-01", 0), 0u) << "a forged line: " << l;
    if (l.find("UnknownCommand: sender = evil") != std::string::npos) {
      EXPECT_NE(l.find("evil?2001-01-01 00:00:00 [ServiceMain] forged??31m command = NoSuchCommand"),
                std::string::npos)
          << l;
    }
  }
}

// A start that fails prints its reason on standard error before the exit
// status, quiet or not: a home that cannot be made, a port that is taken.
TEST(Startup, FailedStartSaysWhy) {
  TempDir site;
  std::ofstream(site.Path() + "/file") << "not a folder";
  const int taken = FreeTcpPort();
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 4), 0);
  }
  struct Case {
    std::string home;  // "" = the harness's own
    int port;          // 0 = a free one
    std::string reason;
  };
  const Case cases[] = {
      {site.Path() + "/file/opt", 0,
       "could not create folder " + site.Path() + "/file/opt/Norvane: Not a directory"},
      {"", taken, "the listener on port " + std::to_string(taken) + " could not be made"},
  };
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      CastraServer::Options o;
      o.Home = c.home;
      o.WriteConfig = c.home.empty();
      o.Port = c.port;
      o.Quiet = quiet;
      CastraServer s(o);
      EXPECT_THROW(s.Start(), std::runtime_error);
      EXPECT_EQ(s.ExitStatus(), 1);
      const std::string err = s.StderrText();
      const auto lines = SplitLines(err);
      ASSERT_FALSE(lines.empty()) << c.reason;
      // The last line says why, whatever came before it.
      EXPECT_EQ(lines.back().rfind("Castra: the service did not start: " + c.reason, 0), 0u)
          << lines.back();
      if (quiet) {
        EXPECT_EQ(lines.size(), 1u) << err;
      } else {
        EXPECT_NE(err.find("[ServiceMain] ServiceMain:"), std::string::npos) << err;
      }
    }
  }
  close(holder);
}

// The server on a machine that makes no threads (a preloaded library
// refuses them as the system's limit does): it never aborts. Without the
// listener's first connection thread it cannot serve, and its start fails
// with a last line that says so; without the thread that waits for the
// stop signals it runs on, its main loop looking for them, and stops
// cleanly; a module that needs threads fails alone and says so.
TEST(Startup, AMachineWithoutThreadsFailsTheStartOrRunsOn) {
  struct Case {
    const char* budget;  // the server's threads: made first, then refused (support/ThreadBudget.c)
    bool starts;
  };
  const Case cases[] = {
      {"0", false},    // none at all
      {"1", false},    // the stop signals' watcher alone: not the listener's first
      {"0 1", true},   // all but the watcher
      {"2", true},     // the watcher and the listener's first alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    TempDir dir;
    WriteFileBytes(dir.Path() + "/budget", std::string(c.budget) + "\n");
    CastraServer::Options o;
    o.Port = ServerTcpPort();
    o.Environment = {{"LD_PRELOAD", THREAD_BUDGET_LIB}, {"CASTRA_TEST_THREAD_BUDGET", dir.Path() + "/budget"}};
    CastraServer s(o);
    if (!c.starts) {
      EXPECT_THROW(s.Start(), std::runtime_error);
      EXPECT_EQ(s.ExitStatus(), 1);
      const auto lines = SplitLines(s.StderrText());
      ASSERT_FALSE(lines.empty());
      const std::string port = std::to_string(o.Port);
      EXPECT_EQ(lines.back(), "Castra: the service did not start: the listener on port " + port +
                                  " could not be made: could not listen on port " + port +
                                  ": no connection thread could be made: Resource temporarily unavailable");
      continue;
    }
    s.Start();
    const std::string noWatcher =
        "ServiceMain:*WARNING* the thread that waits for the stop signals could not be made (Resource "
        "temporarily unavailable); the main loop looks for them every 100 ms";
    const bool watched = std::string(c.budget) == "2";
    if (watched) {
      // SCRIPT's workers are threads: it stays offline and says why.
      EXPECT_TRUE(s.Log().WaitFor("could not start script worker thread 1 of"));
      EXPECT_TRUE(s.WaitModule("SCRIPT", "OFFLINE"));
    } else {
      EXPECT_TRUE(s.Log().WaitForLine("ServiceMain", noWatcher));
      EXPECT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
    }
    // Requests are answered; under "2" one connection after another, on
    // the listener's one thread.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_NE(s.StderrText().find("[ServiceMain] ServiceMain: NVAppService shutdown."), std::string::npos);
    EXPECT_EQ(s.Log().Contains(noWatcher), !watched);
    EXPECT_EQ(s.StderrText().find("terminate called"), std::string::npos) << s.StderrText();
  }
}

// Debian's Firebird with the standard hosts file listens on [::1]:3050
// only. The module monitor's check, asked for localhost, finds a server
// there, and COUNTER, whose database connection goes to localhost as well,
// comes online. With localhost known as 127.0.0.1 only, the same server is
// not found and the monitor waits.
TEST(Startup, DatabaseServerOnIPv6LoopbackOnly) {
  if (!PrivateHostsAvailable()) GTEST_SKIP() << "needs root for a private hosts file";
  V6Listener db;
  ASSERT_TRUE(db.Ok()) << "no IPv6 loopback";
  FirebirdScratch scratch;
  const std::string counterDb = scratch.MakeCounterDb();
  {
    HostsFile hosts(kDebianHosts);
    CastraServer::Options o;
    o.Firebird = "localhost:" + std::to_string(db.Port());
    o.HostsFile = hosts.Path();
    o.Settings["Class/Counter/DatabaseFile"] = counterDb;
    o.Settings["Class/Counter/SessionPool"] = "2";
    CastraServer s(o);
    s.Start();
    EXPECT_TRUE(s.WaitModule("COUNTER", "ONLINE")) << s.StderrText();
    EXPECT_TRUE(s.WaitModule("SESSION", "ONLINE"));
    EXPECT_FALSE(s.Log().Contains("waiting for firebird startup"));
  }
  {
    HostsFile hosts(kIPv4Hosts);
    CastraServer::Options o;
    o.Firebird = "localhost:" + std::to_string(db.Port());
    o.HostsFile = hosts.Path();
    CastraServer s(o);
    s.Start();
    EXPECT_TRUE(s.Log().WaitFor("SvcMonitor: waiting for firebird startup.."));
    EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/SESSION"), "OFFLINE");
  }
}

// Under the packaged unit the server runs as castra, which systemd does not
// let stop units: a halt then ends the process itself, cleanly, rather than
// asking again on every tick.
TEST(Startup, HaltWhereTheServiceManagerRefusesTheStop) {
  TempDir bin;
  const std::string asked = bin.Path() + "/asked";
  {
    std::ofstream script(bin.Path() + "/systemctl");
    script << "#!/bin/sh\necho \"$*\" >> '" << asked << "'\necho 'Access denied' >&2\nexit 1\n";
  }
  fs::permissions(bin.Path() + "/systemctl", fs::perms::owner_all);
  CastraServer::Options o;
  o.Environment["INVOCATION_ID"] = "0123456789abcdef0123456789abcdef";
  o.Environment["PATH"] = bin.Path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  CastraServer s(o);
  s.Start();
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "Halt")), "Success");
  int status = -1;
  EXPECT_TRUE(s.WaitExit(std::chrono::seconds(15), &status));
  EXPECT_EQ(status, 0);
  std::ifstream in(asked);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "stop --no-block NVAppService");
}

// A setting whose text is no number takes its default alone, with a line
// that names it: every later key is still read as the file says, so no
// module the file switched off comes online (CSVIF, whose section follows
// User's, would listen on its port).
TEST(Startup, ASettingThatIsNoNumberOpensNothingTheFileClosed) {
  for (const char* bad : {"abc", "12abc", " 5 ", "99999999999"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    const int csvPort = ServerTcpPort();
    CastraServer::Options o;
    o.Settings["Class/User/SessionPool"] = bad;
    o.Settings["Class/CSVIF/AutoOnline"] = "False";
    o.Settings["Class/CSVIF/ServerPort"] = std::to_string(csvPort);
    CastraServer s(o);
    s.Start();
    ASSERT_TRUE(s.WaitSettled()) << s.StderrText();
    EXPECT_TRUE(s.Log().WaitForLine("ConfigMod", std::string("ReadConfig:*WARNING* Class/User/SessionPool: '") + bad +
                                                     "' is not a valid integer value; its default 10 is used, the "
                                                     "file keeps its text"));
    EXPECT_FALSE(s.Log().Contains("ReadConfig:*EXCEPTION*"));
    EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/CSVIF"), "OFFLINE");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(csvPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    // The file keeps what the user wrote.
    EXPECT_NE(ReadFileBytes(s.ConfigFolder() + "/NVAppService.xml").find(std::string("<SessionPool>") + bad + "<"),
              std::string::npos);
    EXPECT_EQ(s.Stop(), 0) << s.StderrText();
  }
}

// A configuration file edited by hand into one that does not load -- a
// declaration XML does not allow, a file cut short, a byte that is no
// Shift_JIS character in a name, a text, an attribute or an instruction --
// is refused at start with the loader's reason and left as it is, start
// after start: every module stays off, nothing is saved over it. Mended,
// it is read and saved again with the hand edit in it.
TEST(Startup, AConfigurationFileThatDoesNotLoadIsLeftAsItIsAtEveryStart) {
  if (!CastraServer::PrivateNetworkAvailable()) GTEST_SKIP() << "needs root for the product's port";
  TempDir site;
  CastraServer::Options o;
  o.Home = site.Path();
  o.WriteConfig = false;
  o.PrivateNetwork = true;
  const std::string file = site.Path() + "/Norvane/NVAppService.xml";
  {
    CastraServer first(o);
    first.Start();
    ASSERT_EQ(first.Stop(), 0);
  }
  const std::string good = ReadFileBytes(file);
  ASSERT_NE(good.find("</ServiceMain>"), std::string::npos);
  // The file with Line added by hand at the end of ServiceMain.
  auto edited = [&](const std::string& Line) {
    return std::string(good).insert(good.find("</ServiceMain>"), "  " + Line + "\r\n  ");
  };
  auto noCharacter = [](const std::string& Bytes, char Byte) {
    char at[40];
    std::snprintf(at, sizeof at, "(0x%02X at offset %zu)", static_cast<unsigned>(static_cast<unsigned char>(Byte)),
                  Bytes.find(Byte));
    return std::string("a byte that is no Shift_JIS character ") + at;
  };
  std::string badDeclaration = good;
  badDeclaration.replace(good.find("?>"), 2, " standalone=\"maybe\"?>");
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
    int starts;
  };
  std::vector<Case> cases = {
      {"a declaration XML does not allow", badDeclaration,
       "XML declaration is malformed at offset " + std::to_string(badDeclaration.find("maybe")), 1},
      {"a file cut short", good.substr(0, good.size() / 2), "XML document does not parse: ", 1},
      {"an element name", edited("<Note\xFF>memo</Note\xFF>"), "", 2},
      {"a text", edited("<Note>memo\x80</Note>"), "", 1},
      {"an attribute name", edited("<Note a\xFD=\"1\">memo</Note>"), "", 1},
      {"an attribute value", edited("<Note a=\"\xA0\">memo</Note>"), "", 1},
      {"an instruction target", edited("<?pi\xFE memo?>"), "", 1},
  };
  for (Case& c : cases) {
    if (c.reason.empty()) c.reason = noCharacter(c.bytes, c.bytes[c.bytes.find_first_of("\x80\xA0\xFD\xFE\xFF")]);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(file, c.bytes);
    for (int start = 0; start < c.starts; ++start) {
      CastraServer s(o);
      s.Start();
      EXPECT_TRUE(s.WaitStderr("[ConfigMod] ReadConfig:*EXCEPTION* ")) << s.StderrText();
      EXPECT_NE(s.StderrText().find(c.reason), std::string::npos) << s.StderrText();
      EXPECT_TRUE(s.WaitStderr("[ConfigMod] ReadConfig:*WARNING* the configuration file does not load; every "
                               "module stays off until it is mended"));
      EXPECT_EQ(s.Stop(), 0);
      EXPECT_EQ(s.StderrText().find("SESSION startup..."), std::string::npos);
      EXPECT_EQ(ReadFileBytes(file), c.bytes) << "start " << start;
    }
  }
  // Mended: read, completed and saved with the hand edit, which loads again.
  const std::string mended = edited(platform::Utf8ToCp932("<Note a=\"値\">メモ&#x1F600;</Note>"));
  WriteFileBytes(file, mended);
  for (int start = 0; start < 2; ++start) {
    CastraServer s(o);
    s.Start();
    EXPECT_TRUE(s.WaitStderr("[SESSION] SESSION startup...")) << s.StderrText();
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_EQ(s.StderrText().find("ReadConfig:*EXCEPTION*"), std::string::npos) << s.StderrText();
    pugi::xml_document saved;
    kovel::LoadBytes(saved, ReadFileBytes(file));
    EXPECT_EQ(kovel::GetPathText(saved, "ServiceMain/Note"), "メモ\xF0\x9F\x98\x80");
    EXPECT_STREQ(kovel::FindPath(saved, "ServiceMain/Note").attribute("a").value(), "値");
  }
}
