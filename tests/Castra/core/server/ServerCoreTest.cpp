// The server core seen from outside: the real Castra program on a
// temporary folder, talked to over TCP with encrypted requests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "support/CastraServer.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ServerCore, StartsOnFreshFolderAndAnswersGetServerInfo) {
  CastraServer s;
  s.Start();
  ASSERT_TRUE(s.Log().WaitFor("ServiceMain: NVAppService startup."));
  EXPECT_TRUE(s.Log().WaitFor("ServiceMain: KOVEL instance created. (crypt only) port = " +
                              std::to_string(s.Port())));

  // The completed configuration file was written back with its defaults.
  std::string cfg = ReadFile(s.ConfigFolder() + "/NVAppService.xml");
  EXPECT_NE(cfg.find("encoding=\"Shift_JIS\""), std::string::npos);
  EXPECT_NE(cfg.find("<ExpirationTime type=\"integer\">600</ExpirationTime>"), std::string::npos);

  kovel::Lines reply = s.Call("BASIC", "GetServerInfo");
  ASSERT_EQ(ReplyResult(reply), "Success");
  EXPECT_EQ(DocText(reply, "Document/ServerInfo/ServerName"), "NVAppService");
  EXPECT_EQ(DocText(reply, "Document/ServerInfo/Version"), "1.0");
  EXPECT_EQ(DocText(reply, "Document/ServerInfo/ProgramFolder"), s.ConfigFolder());
  EXPECT_EQ(DocText(reply, "Document/Modules/MessageBackup"), "ONLINE");
  for (const char* m : {"COUNTER", "CONVERT", "CONFIG", "MASTERS", "SESSION", "ORACLE", "USER",
                        "ALARM", "CSVIF", "TRANSFER", "WEBPROXY", "DIRUVAZA", "SCRIPT", "MAIL",
                        "XBEE", "SERIAL", "ZB", "MQTT", "LAST"}) {
    std::string st = DocText(reply, std::string("Document/Modules/") + m);
    EXPECT_TRUE(st == "ONLINE" || st == "OFFLINE") << m << " = " << st;
  }
  // Each request is counted before it is routed.
  long first = std::stol(DocText(reply, "Document/ServerInfo/TotalCommandsExecuted"));
  long second = std::stol(DocText(s.Call("BASIC", "GetServerInfo"),
                                  "Document/ServerInfo/TotalCommandsExecuted"));
  EXPECT_GT(second, first);

  kovel::Lines name = s.Call("BASIC", "GetServerName");
  EXPECT_EQ(ReplyResult(name), "Success");
  EXPECT_EQ(ReplyNode(name, "HostName"), kovel::XmtGetHostName());
}

TEST(ServerCore, OfflineUnknownAndCaseRules) {
  CastraServer s;
  s.Start();
  struct Case {
    std::string cls, cmd, result, code, text;
  } cases[] = {
      // COUNTER cannot start in this build: the offline answer.
      {"COUNTER", "IncCounter", "Fail", "SVC01001", "service not ready"},
      // WEBPROXY has no repeater and is off by default.
      {"WEBPROXY", "URLRequest", "Fail", "SVC01001", "service not ready"},
      {"NOSUCHCLASS", "Anything", "Fail", "SVC01003", "unknown class or command"},
      {"", "", "Fail", "SVC01003", "unknown class or command"},
      // Class names are upper-cased, command names are not.
      {"basic", "GetServerName", "Success", "", ""},
      {"BASIC", "getservername", "Fail", "SVC01003", "unknown class or command"},
  };
  for (const auto& c : cases) {
    kovel::Lines req;
    kovel::BuildCmdSkel(c.cls, c.cmd, req, false);
    kovel::AddRequestNode("PassString", "echo-" + c.cls, req);
    kovel::Lines reply = s.Call(req);
    SCOPED_TRACE(c.cls + "/" + c.cmd);
    EXPECT_EQ(ReplyResult(reply), c.result);
    EXPECT_EQ(ReplyNode(reply, "ErrorCode"), c.code);
    EXPECT_EQ(ReplyNode(reply, "ErrorText"), c.text);
    // The pass string comes back whatever produced the reply.
    EXPECT_EQ(ReplyNode(reply, "PassString"), "echo-" + c.cls);
  }
}

TEST(ServerCore, ShutdownUserMessageIsCarriedByOfflineAnswers) {
  CastraServer s;
  s.Start();
  kovel::Lines r = s.Call("BASIC", "ShutdownModules",
                          {{"TargetClass", "counter"}, {"ShutdownUserMessage", "maintenance until 18:00"}});
  ASSERT_EQ(ReplyResult(r), "Success");
  kovel::Lines off = s.Call("COUNTER", "GetCounter");
  EXPECT_EQ(ReplyNode(off, "ErrorText"), "maintenance until 18:00");
  EXPECT_EQ(ReplyNode(off, "ErrorCode"), "SVC01001");
  // A later StartupModules keeps the text; a ShutdownModules without it clears it.
  s.Call("BASIC", "StartupModules", {{"TargetClass", "COUNTER"}});
  EXPECT_EQ(ReplyNode(s.Call("COUNTER", "GetCounter"), "ErrorText"), "maintenance until 18:00");
  s.Call("BASIC", "ShutdownModules", {{"TargetClass", "COUNTER"}});
  EXPECT_EQ(ReplyNode(s.Call("COUNTER", "GetCounter"), "ErrorText"), "service not ready");
}

TEST(ServerCore, ModuleSwitchesAreCarriedOutByTheMonitor) {
  // The product's own 5-second tick. How soon a tick comes depends on the
  // machine's load, so every wait is for the state the tick brings, with
  // room for many ticks.
  constexpr auto kTicks = std::chrono::seconds(60);
  CastraServer::Options o;
  o.MonitorIntervalMs = 5000;
  CastraServer s(o);
  s.Start();
  // LAST is switched on at start and started by the monitor's first pass.
  ASSERT_TRUE(s.WaitModule("LAST", "ONLINE", kTicks));
  EXPECT_TRUE(s.Log().WaitFor("LAST startup..."));
  ASSERT_TRUE(s.WaitModule("CONFIG", "ONLINE", kTicks));

  // A TargetClass switches only that module; "LAST" is never a target. A
  // pass handles LAST before the other modules, so once CONFIG, switched
  // off after it, has stopped, the monitor has had its chance at LAST.
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "ShutdownModules", {{"TargetClass", "LAST"}})), "Success");
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "ShutdownModules", {{"TargetClass", "CONFIG"}})), "Success");
  ASSERT_TRUE(s.WaitModule("CONFIG", "OFFLINE", kTicks));
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/LAST"), "ONLINE");

  // Without TargetClass everything is switched off, and the next tick stops LAST.
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "ShutdownModules")), "Success");
  ASSERT_TRUE(s.WaitModule("LAST", "OFFLINE", kTicks));
  EXPECT_TRUE(s.Log().WaitFor("LAST shutdown."));
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "StartupModules")), "Success");
  ASSERT_TRUE(s.WaitModule("LAST", "ONLINE", kTicks));
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/CONFIG"), "ONLINE") << s.StderrText();
  EXPECT_NE(DocText(s.Call("BASIC", "GetServerInfo"), "Document/ServerInfo/StartupModuleTimeStamp"), "");

  // A module that cannot start is logged and switched off again.
  EXPECT_TRUE(s.Log().WaitFor("SvcMonitor:*ERROR* service class startup failed. msg = "));
}

TEST(ServerCore, ModulesWaitForTheDatabaseServer) {
  CastraServer::Options o;
  ClosedTcpPort nobody;
  o.Firebird = "127.0.0.1:" + std::to_string(nobody.Port());
  CastraServer s(o);
  s.Start();
  EXPECT_TRUE(s.Log().WaitFor("SvcMonitor: waiting for firebird startup..", std::chrono::seconds(8)));
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/LAST"), "OFFLINE");
}

TEST(ServerCore, ExpiredTimeStampIsAnsweredAsUnknown) {
  CastraServer::Options o;
  o.Settings["ServiceMain/TimeStampMargin"] = "60";
  CastraServer s(o);
  s.Start();
  std::string transport;  // the transport's word on the last exchange
  auto stamped = [&](int offset) {
    kovel::Lines req;
    kovel::BuildCmdSkel("BASIC", "GetServerName", req, false);
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    auto t = std::chrono::system_clock::now() + std::chrono::seconds(offset);
    std::string stamp = kovel::XmtDateTimeToStr(t);
    kovel::SetPathText(d, "Header/Date", stamp.substr(0, 10));
    kovel::SetPathText(d, "Header/Time", stamp.substr(11));
    return s.Call(kovel::SaveLines(d), &transport);
  };
  EXPECT_EQ(ReplyResult(stamped(0)), "Success");
  EXPECT_EQ(ReplyResult(stamped(-30)), "Success");
  // Stamped and sent as a second begins: the server's clock must read that
  // second by then, not the one before (the kernel's coarse clock, which
  // time() reads, still shows it for a few milliseconds), or 61 s back
  // reads as 60.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()));
  const kovel::Lines past = stamped(-61);
  EXPECT_EQ(ReplyNode(past, "ErrorCode"), "SVC01003") << testing::PrintToString(past) << " " << transport;
  // A second may pass between stamping and checking, which brings a future
  // stamp closer: 62 s ahead is more than 60 whatever the request's timing.
  const kovel::Lines ahead = stamped(62);
  EXPECT_EQ(ReplyNode(ahead, "ErrorCode"), "SVC01003") << testing::PrintToString(ahead) << " " << transport;
  EXPECT_TRUE(s.Log().WaitFor("*ERROR* requested timestamp value had been expired"));
  // A date that does not read fails the exchange, and the server goes on.
  kovel::Lines broken;
  kovel::BuildCmdSkel("BASIC", "GetServerName", broken, false);
  pugi::xml_document d;
  kovel::LoadLines(d, broken);
  kovel::SetPathText(d, "Header/Date", "yesterday");
  std::string error;
  EXPECT_TRUE(s.Call(kovel::SaveLines(d), &error).empty());
  EXPECT_NE(error.find("-13"), std::string::npos) << error;  // "E7"
  EXPECT_EQ(ReplyResult(stamped(0)), "Success");
}

TEST(ServerCore, RepeaterForwardsOfflineModuleAndRefusesLoops) {
  // Needs 127.0.0.2, which every Linux loopback answers.
  CastraServer::Options second;
  second.BindAddress = "127.0.0.2";
  CastraServer b(second);
  b.Start();

  CastraServer::Options first;
  first.Settings["ServiceMain/RepeaterPortNumber"] = std::to_string(b.Port());
  first.Settings["Class/Counter/UseRepeater"] = "True";
  first.Settings["Class/Counter/RepeaterHost"] = "127.0.0.2";
  CastraServer a(first);
  a.Start();

  kovel::Lines req;
  kovel::BuildCmdSkel("COUNTER", "GetCounter", req, false);
  kovel::AddRequestNode("PassString", "via-repeater", req);
  kovel::Lines reply = a.Call(req);
  // The second server answered for its own offline COUNTER ...
  EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "SVC01001");
  EXPECT_EQ(ReplyNode(reply, "PassString"), "via-repeater");
  // ... and the reply lists the forwarding host under Header/Repeater.
  EXPECT_EQ(DocText(reply, "Header/Repeater/HostName"), kovel::XmtGetHostName());

  // A request that already passed this host is not forwarded again.
  kovel::Lines looped;
  kovel::BuildCmdSkel("COUNTER", "GetCounter", looped, false);
  kovel::AddRepeater(looped);
  kovel::Lines refused = a.Call(looped);
  EXPECT_EQ(ReplyResult(refused), "Fail");
  EXPECT_NE(ReplyNode(refused, "ErrorText").find("repeater loop detected"), std::string::npos);
  // GetServerInfo with check_repeater asks the repeater for the module's state.
  kovel::Lines info = a.Call("BASIC", "GetServerInfo", {}, {"check_repeater=yes"});
  EXPECT_EQ(ReplyResult(info), "Success");
}

TEST(ServerCore, StopsOnSigtermAndOnHalt) {
  CastraServer s;
  s.Start();
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.Log().WaitFor("ServiceMain: NVAppService shutdown."));

  CastraServer h;
  h.Start();
  // With inquire_permission="yes" and no HostsEquiv master the halt is refused.
  kovel::Lines refused = h.Call("BASIC", "Halt", {}, {"inquire_permission=yes"});
  EXPECT_EQ(ReplyResult(refused), "Fail");
  EXPECT_EQ(ReplyNode(refused, "ErrorText"), "sender-host is not authorized");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // two ticks
  ASSERT_TRUE(h.Running());

  EXPECT_EQ(ReplyResult(h.Call("BASIC", "Halt")), "Success");
  int status = -1;
  EXPECT_TRUE(h.WaitExit(std::chrono::seconds(15), &status));
  EXPECT_EQ(status, 0);
}

// A key whose text is no number takes its default for this start alone;
// the server runs on the rest of the file, and the file it completes keeps
// the user's text.
TEST(ServerCore, AConfigurationValueThatIsNoNumberIsKeptInTheCompletedFile) {
  CastraServer s;
  fs::create_directories(s.ConfigFolder());
  const std::string file = s.ConfigFolder() + "/NVAppService.xml";
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document>\r\n  <ServiceMain>\r\n"
      "    <PortNumber>" + std::to_string(s.Port()) + "</PortNumber>\r\n"
      "    <TimeStampMargin>soon</TimeStampMargin>\r\n  </ServiceMain>\r\n</Document>\r\n";
  { std::ofstream(file, std::ios::binary) << content; }
  s.Start();
  EXPECT_TRUE(s.Log().WaitForLine("ConfigMod", "ReadConfig:*WARNING* ServiceMain/TimeStampMargin: 'soon' is not a "
                                               "valid integer value; its default 0 is used, the file keeps its text"));
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerName")), "Success");
  s.Stop();
  EXPECT_FALSE(s.Log().Contains("ReadConfig:*EXCEPTION*"));
  const std::string saved = ReadFile(file);
  EXPECT_NE(saved.find("<TimeStampMargin>soon</TimeStampMargin>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<PortNumber>" + std::to_string(s.Port()) + "</PortNumber>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<SessionPool type=\"integer\">10</SessionPool>"), std::string::npos) << saved;
}

TEST(ServerCore, TransportPassphraseIsASetting) {
  CastraServer::Options o;
  o.Environment["CASTRA_RC2_PASSPHRASE"] = "site passphrase";
  CastraServer s(o);
  s.Start();
  // A peer on the built-in passphrase is not understood ...
  std::string error;
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerName", req, false);
  EXPECT_TRUE(s.Call(req, &error).empty());
  // ... one on the same setting is.
  kovel::TransportSecrets saved = kovel::GetTransportSecrets();
  kovel::TransportSecrets site = saved;
  site.rc2Passphrase = "site passphrase";
  kovel::SetTransportSecrets(site);
  kovel::Lines reply = s.Call(req);
  kovel::SetTransportSecrets(saved);
  EXPECT_EQ(ReplyResult(reply), "Success");

  // A malformed setting stops the program at once with a clear message,
  // on the event log as well as on standard error.
  CastraServer::Options bad;
  bad.Environment["CASTRA_BLOWFISH_IV"] = "not hex";
  CastraServer b(bad);
  EXPECT_THROW(b.Start(), std::runtime_error);
  EXPECT_TRUE(b.Log().WaitForLine(
      "ServiceMain", "ServiceMain:*ERROR* the service did not start: CASTRA_BLOWFISH_IV is not 16 hexadecimal digits"));
  EXPECT_NE(b.StderrText().find("Castra: CASTRA_BLOWFISH_IV is not 16 hexadecimal digits"), std::string::npos)
      << b.StderrText();
}

TEST(ServerCore, RestartModuleStopsStartsAndWaits) {
  CastraServer::Options o;
  o.Settings["Class/Masters/AutoOnline"] = "False";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("CONFIG", "ONLINE"));
  struct Case {
    std::string target, maxWait, result, text, after;
  } cases[] = {
      // Any case names the module; the wait ends once it is back.
      {"config", "", "Success", "", "ONLINE"},
      // max_wait 1 fails before any status is read, but the module was
      // switched on again and comes back.
      {"CONFIG", "1", "Fail", "max_wait exceeded", "ONLINE"},
      // A module that may not go online is stopped and never comes back.
      {"MASTERS", "3", "Fail", "max_wait exceeded", "OFFLINE"},
      {"", "2", "Fail", "ModuleName is null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + "/" + c.maxWait);
    std::vector<std::string> attrs;
    if (!c.maxWait.empty()) attrs.push_back("max_wait=" + c.maxWait);
    kovel::Lines r = s.Call("BASIC", "RestartModule", {{"TargetClass", c.target}}, attrs);
    EXPECT_EQ(ReplyResult(r), c.result);
    EXPECT_EQ(ReplyNode(r, "ErrorText"), c.text);
    if (!c.after.empty()) {
      std::string upper = c.target;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(s.WaitModule(upper, c.after, std::chrono::seconds(60)));
    }
  }
  EXPECT_TRUE(s.Log().WaitFor("RestartModule: waiting for module startup, class = config"));
}

// A restart waits for its module, first to stop and then to come back,
// asking this server in-process; a server stop ends either wait at once
// with its own answer, and the server stops cleanly (the harness kills one
// that has not ended 30 s after SIGTERM).
TEST(ServerCore, ARestartInProgressEndsAtTheServerStop) {
  const struct {
    std::string target, begun;
  } cases[] = {
      // A module the server does not have never reports OFFLINE.
      {"NOSUCH", "ShutdownModules: start... module = NOSUCH"},
      // A module that may not go online never comes back.
      {"MASTERS", "RestartModule: waiting for module startup, class = MASTERS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CastraServer::Options o;
    o.Settings["Class/Masters/AutoOnline"] = "False";
    CastraServer s(o);
    s.Start();
    ASSERT_TRUE(s.WaitSettled());
    auto pending = std::async(std::launch::async, [&] {
      return s.Call("BASIC", "RestartModule", {{"TargetClass", c.target}}, {"max_wait=3600"});
    });
    EXPECT_TRUE(s.Log().WaitFor(c.begun));
    EXPECT_EQ(s.Stop(), 0);
    // The restart ends with the server: a "Fail" reply when it still gets
    // out before the listener closes its connections, else no reply.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    kovel::Lines r = pending.get();
    if (!r.empty()) {
      EXPECT_EQ(ReplyResult(r), "Fail");
      EXPECT_EQ(ReplyNode(r, "ErrorText"), "RestartModule interrupted: the server is stopping");
    }
  }
}

TEST(ServerCore, CheckRepeaterReportsTheRepeatersModuleState) {
  // Two servers on the same port number at two loopback addresses: the
  // status lookup goes to the repeater on this server's own port.
  CastraServer::Options second;
  second.BindAddress = "127.0.0.2";
  CastraServer b(second);
  b.Start();
  ASSERT_TRUE(b.WaitModule("CONFIG", "ONLINE"));

  CastraServer::Options first;
  first.BindAddress = "127.0.0.1";
  first.Port = b.Port();
  first.Settings["Class/Config/AutoOnline"] = "False";
  first.Settings["Class/Config/UseRepeater"] = "True";
  first.Settings["Class/Config/RepeaterHost"] = "127.0.0.2";
  CastraServer a(first);
  a.Start();

  EXPECT_EQ(DocText(a.Call("BASIC", "GetServerInfo"), "Document/Modules/CONFIG"), "OFFLINE");
  kovel::Lines info = a.Call("BASIC", "GetServerInfo", {}, {"check_repeater=yes"});
  EXPECT_EQ(DocText(info, "Document/Modules/CONFIG"), "ONLINE");
  // Modules without a repeater stay as they are here.
  EXPECT_EQ(DocText(info, "Document/Modules/WEBPROXY"), "OFFLINE");
}

TEST(ServerCore, SwitchingOffAndOnBeforeTheTickKeepsTheModuleRunning) {
  // The product's 5-second tick: the three requests below must all come
  // between two passes, which a loaded machine can take a while over.
  CastraServer::Options o;
  o.MonitorIntervalMs = 5000;
  // TRANSFER cannot start without its database: each pass that finds its
  // switch on logs the failure, after CONFIG's turn in the same pass.
  o.Settings["Class/Transfer/DatabaseFile"] = "/nonexistent/NOTHERE.IB";
  CastraServer s(o);
  s.Start();
  const std::string passDone = "NOTHERE.IB";
  auto passes = [&] {
    int n = 0;
    for (const auto& l : s.Log().Lines()) n += l.find(passDone) != std::string::npos;
    return n;
  };
  ASSERT_TRUE(s.Log().WaitFor(passDone, std::chrono::seconds(60)));
  ASSERT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/CONFIG"), "ONLINE");

  // Right after a pass, well before the next one.
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "ShutdownModules", {{"TargetClass", "CONFIG"}})), "Success");
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "StartupModules", {{"TargetClass", "CONFIG"}})), "Success");
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "StartupModules", {{"TargetClass", "TRANSFER"}})), "Success");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (passes() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(passes(), 2);
  EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/CONFIG"), "ONLINE");
  EXPECT_FALSE(s.Log().Contains("CONFIG shutdown."));
}
