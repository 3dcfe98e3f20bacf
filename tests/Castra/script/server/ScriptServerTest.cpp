// SCRIPT on the running server: the start and stop event scripts, runs and
// kills over the wire, the server's stop under running scripts, and the
// send commands against TCP and UDP peers on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/SettingBounds.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/ScriptStandIn.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;

namespace {

void WriteScript(CastraServer& s, const std::string& Name, const std::string& Source) {
  fs::path p = fs::path(s.ConfigFolder()) / "Scripts" / Name;
  fs::create_directories(p.parent_path());
  WriteFileBytes(p, Source);
}

// ExecuteScript (or ForkExecuteScript) with parameters and attributes.
kovel::Lines RunRequest(const std::string& Name, const std::vector<std::pair<std::string, std::string>>& Params,
                        const std::vector<std::string>& Attrs = {},
                        const std::string& Command = "ExecuteScript") {
  kovel::Lines q;
  kovel::BuildCmdSkel2("SCRIPT", Command, q, Attrs);
  kovel::AddRequestNode("Name", Name, q);
  kovel::Lines block{"<List>", "<Params>"};
  for (const auto& [k, v] : Params) {
    block.push_back("<Item><Key>" + kovel::XmlEscape(kovel::XmtReplaceXMLText(k, true)) + "</Key><Value>" +
                    kovel::XmlEscape(kovel::XmtReplaceXMLText(v, true)) + "</Value></Item>");
  }
  block.push_back("</Params>");
  block.push_back("</List>");
  kovel::AppendXMLList(block, q);
  return q;
}

// A TCP peer on 127.0.0.1 that takes one connection, hands what it reads
// to Talk (which may answer), and keeps every byte it received.
class TcpPeer {
 public:
  using TTalk = std::function<void(int Fd, const std::string& Received)>;
  explicit TcpPeer(TTalk Talk = {}) : FTalk(std::move(Talk)) {
    FListen = ListenTcp("127.0.0.1", FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~TcpPeer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }
  // Waits until the peer has seen a connection close; the bytes it got.
  std::string Received(std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + Timeout;
    while (!FDone && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FBytes;
  }
  bool Connected() const { return FConnected; }

 private:
  void Serve() {
    pollfd p{FListen, POLLIN, 0};
    while (!FStop && poll(&p, 1, 50) <= 0) {
    }
    if (FStop) return;
    int fd = accept(FListen, nullptr, nullptr);
    FConnected = true;
    std::string bytes;
    char buf[4096];
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) {
        if (FStop) break;
        continue;
      }
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      if (FTalk) FTalk(fd, bytes);
    }
    close(fd);
    FBytes = bytes;
    FDone = true;
  }

  TTalk FTalk;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false}, FDone{false}, FConnected{false};
  std::string FBytes;
  std::thread FThread;
};

// A UDP socket on 127.0.0.1 that receives one datagram.
class UdpPeer {
 public:
  UdpPeer() { FSock = OpenLoopbackUdp(FPort); }
  ~UdpPeer() { close(FSock); }
  int Port() const { return FPort; }
  // The next datagram; false when none came within TimeoutMs.
  bool Receive(std::string& Out, int TimeoutMs = 3000) {
    pollfd p{FSock, POLLIN, 0};
    if (poll(&p, 1, TimeoutMs) != 1) return false;
    char buf[70000];
    ssize_t n = recv(FSock, buf, sizeof buf, 0);
    Out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return true;
  }

 private:
  int FSock = -1;
  int FPort = 0;
};

}  // namespace

TEST(ScriptServer, StartAndStopScriptsRunAndStopEndsRunningScripts) {
  // The runs' calls are made before the server, so that a check that ends
  // the test early stops the server first and the calls end with it,
  // rather than wait for the answer of a run that loops.
  std::future<kovel::Lines> running, loop;
  CastraServer s;
  // The start script's run is still listed when the test's own run starts.
  WriteScript(s, "SERVER_START.lua", "log_msg('start script ran on ' .. g_hostname, 'StartTest') wait_time(2000)");
  WriteScript(s, "SERVER_STOP.lua", "log_msg('stop script ran')");
  WriteScript(s, "loop.lua", "while true do pcall(function() while true do end end) end");
  s.Start();
  EXPECT_TRUE(s.Log().WaitFor("start script ran on "));
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));

  // A run killed over the wire. The start script's run may still be
  // listed beside it.
  running = std::async(std::launch::async, [&s] { return s.Call(RunRequest("loop", {})); });
  const std::string task = WaitActiveTask(s, "loop", std::chrono::seconds(30));
  ASSERT_FALSE(task.empty());
  EXPECT_EQ(ReplyResult(s.Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ReplyNode(running.get(), "ErrorText"), "lua_pcall error detected");

  // The server stops while a run and a forked run loop.
  loop = std::async(std::launch::async, [&s] { return s.Call(RunRequest("loop", {})); });
  EXPECT_EQ(ReplyResult(s.Call(RunRequest("loop", {}, {}, "ForkExecuteScript"))), "Success");
  // Both runs loop before the stop comes.
  ASSERT_TRUE(WaitUntil([&] { return ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount") == "14"; },
                        std::chrono::seconds(30)));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(ReplyNode(loop.get(), "ErrorText"), "lua_pcall error detected");
  EXPECT_TRUE(s.Log().WaitFor("stop script ran"));
  EXPECT_TRUE(s.Log().WaitFor("SCRIPT shutdown."));
}

// A script inside one long C call (a pattern that backtracks for ages in
// string.find) reaches no hook, so no kill ends it: KillTask answers as
// ever and logs why the run goes on, and the server's stop waits at most
// 10 s for SCRIPT, abandons the states (one line) and ends the process.
TEST(ScriptServer, AScriptStuckInACCallCannotHoldTheStop) {
  // Made before the server, as above: a failed check stops the server
  // before the stuck run's call is waited for.
  std::future<kovel::Lines> onConnection;
  CastraServer s;
  WriteScript(s, "stuck.lua",
              "log_msg('stuck ' .. g_taskid) string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')");
  s.Start();
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
  // One forked run and one run on a connection, both stuck.
  kovel::Lines forked = s.Call(RunRequest("stuck", {}, {}, "ForkExecuteScript"));
  ASSERT_EQ(ReplyResult(forked), "Success");
  const std::string task = ReplyNode(forked, "TaskID");
  ASSERT_TRUE(s.Log().WaitFor("stuck " + task));
  onConnection = std::async(std::launch::async, [&s] { return s.Call(RunRequest("stuck", {})); });
  for (int i = 0; i < 200; ++i) {
    if (ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount") == "14") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount"), "14");

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ReplyResult(s.Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(s.Log().WaitFor("KillTask:*WARNING* the run is inside a C call, which cannot be interrupted; it ends "
                              "when the call returns, g_taskid = " + task));
  EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount"), "14");

  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GE(took, std::chrono::seconds(9));  // the one wait ran its course
  const std::string stderrText = s.StderrText();
  EXPECT_NE(stderrText.find("Shutdown:*WARNING* a script still runs after 10000 ms, g_taskid = "), std::string::npos);
  EXPECT_NE(stderrText.find(task), std::string::npos);
  EXPECT_NE(stderrText.find("its state is abandoned"), std::string::npos);
  EXPECT_NE(stderrText.find("SCRIPT shutdown."), std::string::npos);
  EXPECT_EQ(stderrText.find("a handler still runs"), std::string::npos);
  std::size_t warnings = 0;
  for (std::size_t at = stderrText.find("Shutdown:*WARNING*"); at != std::string::npos;
       at = stderrText.find("Shutdown:*WARNING*", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << stderrText;
  // The run on the connection never answered; the connection ended with
  // the process.
  ASSERT_EQ(onConnection.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ReplyResult(onConnection.get()), "");
}

TEST(ScriptServer, RunsOverTheWire) {
  CastraServer s;
  s.Start();
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
  WriteScript(s, "Sub/Report.lua",
              "script_result(g_taskid, 'echo', g_params.text) script_result(g_taskid, 'who', g_sender)");
  kovel::Lines r = s.Call(RunRequest("sub/report", {{"text", "a&b <\xE6\x97\xA5>"}}, {"result_records=yes"}));
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  pugi::xml_node item = kovel::FindPath(d, "List/ResultRecords").first_child();
  EXPECT_STREQ(item.child("Key").text().get(), "echo");
  EXPECT_EQ(kovel::XmtReplaceXMLText(item.child("Value").text().get(), false), "a&b <\xE6\x97\xA5>");
  EXPECT_EQ(kovel::XmtReplaceXMLText(item.next_sibling().child("Value").text().get(), false),
            kovel::GetPathText(d, "Header/Sender/HostName"));

  // A script changed, removed or made again between runs runs as it
  // stands at each run.
  auto value = [&s] {
    kovel::Lines x = s.Call(RunRequest("again", {}, {"result_records=yes"}));
    return ReplyResult(x) == "Success" ? DocText(x, "List/ResultRecords/Item/Value") : ReplyNode(x, "ErrorText");
  };
  WriteScript(s, "again.lua", "script_result(g_taskid, 'v', 'one')");
  EXPECT_EQ(value(), "one");
  EXPECT_EQ(value(), "one");
  WriteScript(s, "again.lua", "script_result(g_taskid, 'v', 'two')");
  EXPECT_EQ(value(), "two");
  fs::remove(fs::path(s.ConfigFolder()) / "Scripts" / "again.lua");
  EXPECT_EQ(value(), "script not found");
  WriteScript(s, "AGAIN.lua", "script_result(g_taskid, 'v', 'three')");
  EXPECT_EQ(value(), "three");

  // The host permission check, and the names that never reach a file.
  kovel::Lines denied = s.Call(RunRequest("sub/report", {}, {"inquire_permission=yes"}));
  EXPECT_EQ(ReplyNode(denied, "ErrorText"), "sender-host is not authorized");
  EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "InquirePermission"), "ErrorText"), "hostname not found");
  EXPECT_EQ(ReplyNode(s.Call(RunRequest("../NVAppService", {})), "ErrorText"), "invalid script name");
  EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "JobRoster", {}, {"inquire_permission=yes"}), "ErrorText"),
            "sender-host is not authorized");
}

// Counts the machine cannot hold (30,000 script states would take nearly
// every process number of the machine, 100,000 its memory) are held to
// what the server can hold, each with a line that names the setting; the
// server runs on.
TEST(ScriptServer, CountsBeyondWhatTheServerCanHoldAreCappedAtStart) {
  CastraServer::Options o;
  o.Settings["Class/Script/SessionPool"] = "100000";
  o.Settings["ServiceMain/MaxConnections"] = "10000000";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE")) << s.StderrText();
  const std::string pool = std::to_string(castra::PoolSizeCeiling());
  // The server runs with the hard open-file limit this process has.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const long hardFiles = static_cast<long>(std::min<rlim_t>(files.rlim_max, 1L << 30));
  const long filesBound = hardFiles / 2 / 3;  // half of it, three a connection
  const bool byThreads = castra::ThreadShare() <= filesBound;
  const std::string connections = std::to_string(byThreads ? castra::ThreadShare() : filesBound);
  const std::string bound = byThreads ? "thread limit, " + std::to_string(castra::ThreadBudget())
                                      : "open-file limit, " + std::to_string(hardFiles);
  EXPECT_TRUE(s.Log().WaitForLine(
      "SCRIPT", "Startup:*WARNING* Class/Script/SessionPool 100000 is more than the server can hold; " + pool +
                    " is used"));
  EXPECT_TRUE(s.Log().WaitForLine("ServiceMain", "ServiceMain:*WARNING* ServiceMain/MaxConnections 10000000 is more "
                                                 "than the server can hold; " +
                                                     connections + " is used (bounded by the " + bound + ")"));
  EXPECT_TRUE(s.Log().Contains("listener limits: connections " + connections + ","));
  EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount"), pool);

  WriteScript(s, "probe.lua", "script_result(g_taskid, 'v', 'ran')");
  kovel::Lines r = s.Call(RunRequest("probe", {}, {"result_records=yes"}));
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_EQ(DocText(r, "List/ResultRecords/Item/Value"), "ran");
  EXPECT_TRUE(s.Running());
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}

// A pool of 0 states is what the file asked for, and so is one below 0
// (it builds no state either): SCRIPT runs with an empty pool, lists no
// state and fails every run after its second of waiting for one.
TEST(ScriptServer, APoolOfNoStatesRunsNothing) {
  struct Case {
    const char* size;
    const char* logged;  // "" when the size is taken as it is
  };
  const Case cases[] = {{"0", ""}, {"-1", "Startup:*WARNING* Class/Script/SessionPool -1 is less than 0; 0 is used"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CastraServer::Options o;
    o.Settings["Class/Script/SessionPool"] = c.size;
    CastraServer s(o);
    s.Start();
    ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE")) << s.StderrText();
    if (*c.logged) {
      EXPECT_TRUE(s.Log().WaitForLine("SCRIPT", c.logged));
    } else {
      EXPECT_FALSE(s.Log().Contains("Class/Script/SessionPool"));
    }
    kovel::Lines roster = s.Call("SCRIPT", "JobRoster", {}, {"active_only=no"});
    ASSERT_EQ(ReplyResult(roster), "Success") << ReplyNode(roster, "ErrorText");
    EXPECT_EQ(ReplyNode(roster, "Total"), "0");
    EXPECT_EQ(DocText(roster, "List/Records"), "");
    EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "FreeCount"), "FreeCount"), "0");
    EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "KillTask", {{"IDX", "0"}, {"Signal", "9"}}), "ErrorText"),
              "invalid IDX parameter");

    WriteScript(s, "probe.lua", "script_result(g_taskid, 'v', 'ran')");
    const auto start = std::chrono::steady_clock::now();
    kovel::Lines r = s.Call(RunRequest("probe", {}, {"result_records=yes"}));
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "WaitForSingleObject() timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(s.Log().WaitForLine("LUASessionPool", "SelectFreeLUA: could not find the free index."));
    EXPECT_EQ(s.Stop(), 0) << s.StderrText();
  }
}

TEST(ScriptServer, SendCommandsReachTcpAndUdpPeers) {
  CastraServer s;
  s.Start();
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
  auto port = [](int p) { return std::to_string(p); };

  {  // length, letters and LF
    TcpPeer peer;
    kovel::Lines r = s.Call("SCRIPT", "SendTCPData",
                            {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "abc"}},
                            {"leading_len=yes", "trailing_lf=yes", "encode=sjis"});
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    EXPECT_EQ(peer.Received(), std::string("\0\0\0\x04" "abc\n", 8));
  }
  {  // nothing but what the attributes add
    TcpPeer peer;
    EXPECT_EQ(ReplyResult(s.Call("SCRIPT", "SendTCPData", {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}},
                                 {"leading_len=yes", "trailing_cr=yes"})),
              "Success");
    EXPECT_EQ(peer.Received(), std::string("\0\0\0\x01\r", 5));
  }
  {  // an answer in two pieces, up to CR LF
    TcpPeer peer([](int fd, const std::string& got) {
      if (got.find("\r\n") == std::string::npos) return;
      send(fd, "hel", 3, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      send(fd, "lo \xE6\x97\xA5\r\nrest", 13, 0);
    });
    kovel::Lines r = s.Call("SCRIPT", "SendReceiveTCPData",
                            {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "ask@#38;"}},
                            {"trailing_cr=yes", "trailing_lf=yes"});
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(r, "ReplyData"), false), "hello \xE6\x97\xA5");
    EXPECT_EQ(peer.Received(), "ask&\r\n");
  }
  {  // ucs2 both ways
    TcpPeer peer([](int fd, const std::string& got) {
      if (got.back() == '\n') send(fd, "\\u65E5!\n", 8, 0);
    });
    kovel::Lines r = s.Call("SCRIPT", "SendReceiveTCPData",
                            {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "\xE6\x97\xA5"}},
                            {"trailing_lf=yes", "encode=ucs2"});
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(r, "ReplyData"), false), "\xE6\x97\xA5!");
    EXPECT_EQ(peer.Received(), "\\u65E5\n");
  }
  {  // no delimiter asked for: nothing is sent
    TcpPeer peer;
    kovel::Lines r = s.Call("SCRIPT", "SendReceiveTCPData",
                            {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "x"}});
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "SendAndReceive fail");
    EXPECT_EQ(peer.Received(), "");
    EXPECT_TRUE(peer.Connected());
  }
  {  // a peer that talks without end is cut off at the answer's cap
    std::atomic<bool> flood{true};
    TcpPeer peer([&flood](int fd, const std::string&) {
      std::string chunk(64 * 1024, 'x');
      for (int i = 0; i < 40 && flood; ++i) {
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    kovel::Lines r = s.Call("SCRIPT", "SendReceiveTCPData",
                            {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "x"}},
                            {"trailing_lf=yes"});
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "SendAndReceive fail");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_TRUE(s.Log().WaitFor("SendReceiveTCPData:*ERROR* result = -8"));
    flood = false;
  }
  {  // UDP
    UdpPeer peer;
    EXPECT_EQ(ReplyResult(s.Call("SCRIPT", "SendUDPData",
                                 {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "A\xE6\x97\xA5"}},
                                 {"encode=ucs2"})),
              "Success");
    std::string got;
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(got, "A\\u65E5");
    EXPECT_EQ(ReplyResult(s.Call("SCRIPT", "SendUDPData",
                                 {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "\xE6\x97\xA5"}})),
              "Success");
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(got, "\x93\xFA");  // CP932
    EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "SendUDPData",
                               {{"Host", "127.0.0.1"}, {"Port", port(peer.Port())}, {"Data", "x"}},
                               {"encode=utf16"}),
                        "ErrorText"),
              "encode error");
    EXPECT_FALSE(peer.Receive(got, 300));
  }
  {  // a text the encoding cannot carry: refused with the character's code, nothing sent
    TcpPeer peer;
    UdpPeer datagrams;
    struct Refusal {
      const char* command;
      int port;
      std::string data;
      const char* encode;
      std::string text;
    } texts[] = {
        {"SendTCPData", peer.Port(), "\xC2\xA5" "100", "encode=sjis",
         "Data holds a character that Shift_JIS lacks (U+00A5)"},
        {"SendReceiveTCPData", peer.Port(), "a\xE2\x82\xAC", "encode=sjis",
         "Data holds a character that Shift_JIS lacks (U+20AC)"},
        {"SendTCPData", peer.Port(), "a\xF0\x9F\x98\x80", "encode=ucs2", "USC-4 not supported (U+1F600)"},
        {"SendUDPData", datagrams.Port(), "\xE2\x80\x94", "encode=sjis",
         "Data holds a character that Shift_JIS lacks (U+2014)"},
        {"SendUDPData", datagrams.Port(), "\xF0\x9F\x98\x80", "encode=ucs2", "USC-4 not supported (U+1F600)"},
    };
    for (const Refusal& t : texts) {
      kovel::Lines r = s.Call("SCRIPT", t.command,
                              {{"Host", "127.0.0.1"}, {"Port", port(t.port)}, {"Data", t.data}},
                              {t.encode, "trailing_lf=yes"});
      EXPECT_EQ(ReplyResult(r) + "|" + ReplyNode(r, "ErrorText") + "|" + ReplyNode(r, "ErrorCode"),
                "Fail|" + t.text + "|ERR01001")
          << t.command << " " << t.encode;
    }
    std::string got;
    EXPECT_FALSE(datagrams.Receive(got, 300));
    EXPECT_FALSE(peer.Connected());
  }
  struct Case {
    std::vector<std::pair<std::string, std::string>> elements;
    std::string text;
  } refused[] = {
      {{{"Port", "1"}}, "parameter error"},
      {{{"Host", "127.0.0.1"}}, "parameter error"},
      {{{"Host", "127.0.0.1"}, {"Port", "x"}}, "'x' is not a valid integer value"},
      {{{"Host", "127.0.0.1"}, {"Port", "70000"}}, "Port out of range (1 to 65535)"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "SendTCPData", c.elements), "ErrorText"), c.text);
  }
}

TEST(ScriptServer, SendCommandsReachOnlyTheAllowedHosts) {
  CastraServer::Options o;
  o.Settings["Class/Script/AllowedPeerHosts"] = "localhost, peer.example";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("SCRIPT", "ONLINE"));
  TcpPeer peer;
  std::string port = std::to_string(peer.Port());
  kovel::Lines r = s.Call("SCRIPT", "SendTCPData", {{"Host", "127.0.0.1"}, {"Port", port}, {"Data", "x"}});
  EXPECT_EQ(ReplyNode(r, "ErrorText"), "host not allowed, host = 127.0.0.1");
  EXPECT_EQ(ReplyNode(s.Call("SCRIPT", "SendUDPData", {{"Host", "10.1.2.3"}, {"Port", port}}), "ErrorText"),
            "host not allowed, host = 10.1.2.3");
  r = s.Call("SCRIPT", "SendTCPData", {{"Host", "LOCALHOST"}, {"Port", port}, {"Data", "x"}});
  EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_EQ(peer.Received(), "x");
  // A peer that refuses: five attempts, then the client socket's failure text.
  ClosedTcpPort closed;
  r = s.Call("SCRIPT", "SendTCPData", {{"Host", "localhost"}, {"Port", std::to_string(closed.Port())}, {"Data", "x"}});
  EXPECT_EQ(ReplyNode(r, "ErrorText"), "could not open socket(client)");
}
