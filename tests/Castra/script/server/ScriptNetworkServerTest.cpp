// The network, login-session and CSV gateway script functions on the
// running server, against real peers on loopback addresses started by the
// test: a TCP echo peer, a trickle peer, a UDP recorder, an HTTP recorder
// and a Scratch peer on 127.0.0.5:42001. The services' own limits hold for
// scripts: SCRIPT's AllowedPeerHosts, WEBPROXY's FetchAllowedHosts and
// CSVIF's SendAllowedHosts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "support/ScriptTables.h"
#include "support/SessionCalls.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP listener on Address:Port (0: a free port) that serves one
// connection after another with Serve on its own thread; the connection is
// closed when Serve returns. Stopped (and joined) with the object.
class TPeerListener {
 public:
  using TServe = std::function<void(int Fd, const std::atomic<bool>& Stop)>;
  TPeerListener(const std::string& Address, int Port, TServe Serve) : FServe(std::move(Serve)), FPort(Port) {
    FListen = ListenTcp(Address, FPort);
    if (FListen < 0) {
      ADD_FAILURE() << "cannot listen on " << Address << ":" << Port;
      return;
    }
    FThread = std::thread([this] { Loop(); });
  }
  ~TPeerListener() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) close(FListen);
  }
  int Port() const { return FPort; }
  bool Connected() const { return FConnections > 0; }

 private:
  void Loop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FConnections;
      FServe(fd, FStop);
      close(fd);
    }
  }

  TServe FServe;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

// Reads what is ready on Fd within Ms; false at the peer's close or on Stop.
bool ReadSome(int Fd, std::string& Into, int Ms, const std::atomic<bool>& Stop) {
  const auto until = Clock::now() + std::chrono::milliseconds(Ms);
  while (!Stop && Clock::now() < until) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    Into.append(buf, static_cast<size_t>(n));
    return true;
  }
  return false;
}

// Keeps what each connection brought, in order.
class TRecord {
 public:
  void Add(std::string Bytes) {
    std::lock_guard<std::mutex> lk(FMutex);
    FItems.push_back(std::move(Bytes));
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FItems;
  }
  // The items once N have come (or what came within 5 s).
  std::vector<std::string> Wait(size_t N) {
    for (int i = 0; i < 500 && Items().size() < N; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Items();
  }

 private:
  std::mutex FMutex;
  std::vector<std::string> FItems;
};

// Answers "pong\nrest" once a line came; keeps each connection's bytes.
struct TEchoPeer {
  TRecord Got;
  TPeerListener Listener{"127.0.0.1", 0, [this](int Fd, const std::atomic<bool>& Stop) {
                           std::string bytes;
                           bool answered = false;
                           while (ReadSome(Fd, bytes, 5000, Stop)) {
                             if (!answered && bytes.find('\n') != std::string::npos) {
                               send(Fd, "pong\nrest", 9, MSG_NOSIGNAL);
                               answered = true;
                             }
                           }
                           Got.Add(bytes);
                         }};
};

// Sends one byte every 5 s and never a line end.
struct TTricklePeer {
  TPeerListener Listener{"127.0.0.1", 0, [](int Fd, const std::atomic<bool>& Stop) {
                           while (!Stop) {
                             if (send(Fd, "x", 1, MSG_NOSIGNAL) != 1) return;
                             const auto next = Clock::now() + std::chrono::seconds(5);
                             while (!Stop && Clock::now() < next) {
                               pollfd p{Fd, POLLIN, 0};
                               char b[256];
                               if (poll(&p, 1, 50) > 0 && recv(Fd, b, sizeof b, 0) <= 0) return;  // closed
                             }
                           }
                         }};
};

// A Scratch program: 4-byte big-endian count, then that many bytes; keeps
// each frame, how long after it the sender closed and when.
struct TScratchPeer {
  struct TFrame {
    std::string Bytes;
    std::chrono::milliseconds ClosedAfter{-1};
    Clock::time_point Closed;
  };
  std::mutex Mutex;
  std::vector<TFrame> Frames;
  TPeerListener Listener{"127.0.0.5", 42001, [this](int Fd, const std::atomic<bool>& Stop) {
                           std::string bytes;
                           while (bytes.size() < 4 && ReadSome(Fd, bytes, 5000, Stop)) {
                           }
                           if (bytes.size() < 4) return;
                           const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
                           const size_t count =
                               (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
                           while (bytes.size() < 4 + count && ReadSome(Fd, bytes, 5000, Stop)) {
                           }
                           const auto framed = Clock::now();
                           std::string rest;
                           while (ReadSome(Fd, rest, 5000, Stop)) {
                           }
                           const auto closed = Clock::now();
                           std::lock_guard<std::mutex> lk(Mutex);
                           Frames.push_back(
                               {bytes, std::chrono::duration_cast<std::chrono::milliseconds>(closed - framed), closed});
                         }};
  std::vector<TFrame> Wait(size_t N) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lk(Mutex);
        if (Frames.size() >= N) return Frames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lk(Mutex);
    return Frames;
  }
};

// An HTTP server that answers every request with one fixed body holding
// "\u" escapes, and keeps each request as it came.
struct THttpPeer {
  static constexpr const char* kBody = "ok \\u65e5\\ud83d\\ude00 <a&b>";
  TRecord Got;
  TPeerListener Listener{"127.0.0.1", 0, [this](int Fd, const std::atomic<bool>& Stop) {
                           std::string bytes;
                           size_t head = std::string::npos;
                           while ((head = bytes.find("\r\n\r\n")) == std::string::npos &&
                                  ReadSome(Fd, bytes, 5000, Stop)) {
                           }
                           if (head == std::string::npos) return;
                           size_t length = 0;
                           const size_t at = bytes.find("Content-Length: ");
                           if (at != std::string::npos && at < head) length = std::stoul(bytes.substr(at + 16));
                           while (bytes.size() < head + 4 + length && ReadSome(Fd, bytes, 5000, Stop)) {
                           }
                           Got.Add(bytes);
                           const std::string body = kBody;
                           const std::string answer =
                               "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                           send(Fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                         }};
};

using tables::Results;

class ScriptNetworkServer : public ::testing::Test {
 protected:
  void Start(const std::map<std::string, std::string>& Extra = {}) {
    CastraServer::Options o;
    o.Settings["Class/Script/AllowedPeerHosts"] = "127.0.0.1, 127.0.0.5";
    o.Settings["Class/WebProxy/AutoOnline"] = "True";
    o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(ServerTcpPort());
    o.Settings["Class/WebProxy/AppServerPort"] = std::to_string(appPort_.Port());
    o.Settings["Class/WebProxy/PubRoot"] = home_.Path();
    o.Settings["Class/WebProxy/FetchAllowedHosts"] = "127.0.0.1";
    csvPort_ = ServerTcpPort();
    o.Settings["Class/CSVIF/ServerPort"] = std::to_string(csvPort_);
    o.Settings["Class/CSVIF/TargetHost"] = "127.0.0.1";
    o.Settings["Class/CSVIF/TargetPort"] = std::to_string(csvPort_);
    o.Settings["Class/CSVIF/SendAllowedHosts"] = "127.0.0.1, localhost";
    for (const auto& [k, v] : Extra) o.Settings[k] = v;
    server_ = std::make_unique<CastraServer>(o);
    const fs::path scripts = fs::path(server_->ConfigFolder()) / "Scripts";
    fs::create_directories(scripts / "preload");
    // put(key, ...): the values' text forms joined by "|", as a result
    // record (in brackets, since a record holds no empty value).
    WriteFileBytes(scripts / "preload" / "put.lua",
                   "function put(k, ...) local t = {} for i = 1, select('#', ...) do "
                   "t[#t + 1] = tostring((select(i, ...))) end "
                   "script_result(g_taskid, k, '[' .. table.concat(t, '|') .. ']') end");
    WriteFileBytes(scripts / "code.lua", "assert(loadstring(g_params.code))()");
    WriteFileBytes(scripts / "echo.lua", "script_result(g_taskid, 'got', g_params.msg or 'none')");
    server_->Start();
    for (const char* m : {"SCRIPT", "SESSION", "WEBPROXY", "CSVIF"}) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m;
    }
  }

  CastraServer& S() { return *server_; }

  kovel::Lines RunCode(const std::string& Code) {
    return tables::RunScript(S(), "code", {{"code", Code}}, {"result_records=yes"});
  }

  // The put() records of a run of Code.
  Results Run(const std::string& Code) {
    Results out = tables::RunResults(S(), "code", {{"code", Code}});
    for (auto& [key, value] : out) value = value.substr(1, value.size() - 2);
    return out;
  }

  bool Logged(const std::string& Line) { return S().Log().WaitFor(Line, std::chrono::seconds(5)); }

  TempDir home_;
  ClosedTcpPort appPort_;  // the gateway's app server: nobody answers there
  int csvPort_ = 0;
  std::unique_ptr<CastraServer> server_;
};

std::string P(int Port) { return std::to_string(Port); }

}  // namespace

TEST_F(ScriptNetworkServer, TcpUdpAndScratchReachTheirPeersInTheirEncodings) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TEchoPeer echo;
  int udpPort = 0;
  const int udp = OpenLoopbackUdp(udpPort);
  TScratchPeer scratch;
  const std::string e = P(echo.Listener.Port());
  Results r = Run("put('recv', tcp_send_recv_data('127.0.0.1', " + e + ", 'ping')) "
                  "put('utf8', tcp_send_data('127.0.0.1', " + e + ", '\xE6\x97\xA5')) "
                  "put('sjis', tcp_send_data('127.0.0.1', " + e + ", '\xE6\x97\xA5', nil, 3, -100)) "
                  "put('udp', udp_send_data('127.0.0.1', " + P(udpPort) + ", '\xE6\x97\xA5')) "
                  "put('scratch', scratch_send('127.0.0.5', 'abc'))");
  // The wait after the frame is measured from before the run that sends
  // it: this peer sees the frame only some time after it was written.
  const auto askedToWait = Clock::now();
  Results waited = Run("put('scratch_wait', scratch_send('127.0.0.5', '\xE6\x97\xA5', 400))");
  EXPECT_EQ(r["recv"], "true|pong");  // the text before the first LF
  // UTF-8 and LF by default; nil as encode reads 0, Shift_JIS; a negative
  // wait is sent as none.
  EXPECT_EQ(r["utf8"], "true");
  EXPECT_EQ(r["sjis"], "true");
  EXPECT_EQ(echo.Got.Wait(3), (std::vector<std::string>{"ping\n", "\xE6\x97\xA5\n", "\x93\xFA\r\n"}));

  EXPECT_EQ(r["udp"], "true");  // Shift_JIS by default
  pollfd p{udp, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  char buf[64];
  EXPECT_EQ(std::string(buf, static_cast<size_t>(recv(udp, buf, sizeof buf, 0))), "\x93\xFA");
  close(udp);

  EXPECT_EQ(r["scratch"], "true");
  EXPECT_EQ(waited["scratch_wait"], "true");
  auto frames = scratch.Wait(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Bytes, std::string("\0\0\0\x03" "abc", 7));
  EXPECT_LT(frames[0].ClosedAfter, std::chrono::milliseconds(300));
  EXPECT_EQ(frames[1].Bytes, std::string("\0\0\0\x03\xE6\x97\xA5", 7));
  EXPECT_GE(frames[1].Closed - askedToWait, std::chrono::milliseconds(400));
}

// A character CP932 cannot hold (the nine it would write as a look-alike,
// the euro sign, one beyond U+FFFF) goes to a peer and comes back as
// itself wherever its bytes are not CP932's, and is refused with its code
// where they must be: nothing is sent then, and "?" never stands for it.
TEST_F(ScriptNetworkServer, ACharacterShiftJisLacksGoesAsItselfOrIsRefusedByItsCode) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string T = "¥100 ¥‾〜¬−‖¢£— €", E = "😀";
  const std::string ucs2 = "\\u00A5100 \\u00A5\\u203E\\u301C\\u00AC\\u2212\\u2016\\u00A2\\u00A3\\u2014 \\u20AC";
  // Answers each line with the line itself; keeps each connection's bytes.
  TRecord got;
  TPeerListener echo{"127.0.0.1", 0, [&got](int Fd, const std::atomic<bool>& Stop) {
                       std::string bytes;
                       size_t answered = 0;
                       while (ReadSome(Fd, bytes, 5000, Stop)) {
                         for (size_t lf; (lf = bytes.find('\n', answered)) != std::string::npos; answered = lf + 1) {
                           send(Fd, bytes.data() + answered, lf + 1 - answered, MSG_NOSIGNAL);
                         }
                       }
                       got.Add(bytes);
                     }};
  int udpPort = 0;
  const int udp = OpenLoopbackUdp(udpPort);
  const std::string tcp = "'127.0.0.1', " + P(echo.Port()), datagram = "'127.0.0.1', " + P(udpPort);
  const std::string sjisLacks = "Data holds a character that Shift_JIS lacks (U+";

  struct Case {
    std::string call;    // with T and E as the script's texts
    std::string result;  // what the call gave, as put() joins it
    std::string tcp;     // what the TCP peer got ("": no connection)
    std::string udp;     // the datagram the UDP peer got ("": none)
    std::string logged;  // a line the refusal logged
  } cases[] = {
      {"tcp_send_recv_data(" + tcp + ", T .. E, 1)", "true|" + T + E, T + E + "\n", "", ""},
      {"tcp_send_recv_data(" + tcp + ", T, 2)", "true|" + T, ucs2 + "\n", "", ""},
      {"tcp_send_recv_data(" + tcp + ", '日本\\\\', 0)", "true|日本\\", "\x93\xFA\x96\x7B\\\n", "", ""},
      {"tcp_send_recv_data(" + tcp + ", T, 0)", "false", "", "",
       "tcp_send_recv_data:*ERROR* " + sjisLacks + "00A5)"},
      {"tcp_send_data(" + tcp + ", 'a€', 0)", "false", "", "", "tcp_send_data:*ERROR* " + sjisLacks + "20AC)"},
      {"tcp_send_data(" + tcp + ", E, 0)", "false", "", "", "tcp_send_data:*ERROR* " + sjisLacks + "1F600)"},
      {"tcp_send_data(" + tcp + ", 'a' .. E, 2)", "false", "", "",
       "tcp_send_data:*ERROR* USC-4 not supported (U+1F600)"},
      {"udp_send_data(" + datagram + ", '〜')", "false", "", "", "udp_send_data:*ERROR* " + sjisLacks + "301C)"},
      {"udp_send_data(" + datagram + ", '𠮟', 2)", "false", "", "",
       "udp_send_data:*ERROR* USC-4 not supported (U+20B9F)"},
      {"udp_send_data(" + datagram + ", T .. E, 1)", "true", "", T + E, ""},
      {"udp_send_data(" + datagram + ", T, 2)", "true", "", ucs2, ""},
      {"(function() set_shared_data('chars', T .. E) return get_shared_data('chars') end)()", "true|" + T + E,
       "", "", ""},
      {"T .. E", T + E, "", "", ""},  // a result record on the wire
  };
  std::vector<std::string> connections, datagrams;
  for (const Case& c : cases) {
    Results r = Run("local T, E = '" + T + "', '" + E + "' put('r', " + c.call + ")");
    EXPECT_EQ(r["r"], c.result) << c.call;
    if (!c.tcp.empty()) connections.push_back(c.tcp);
    if (!c.udp.empty()) datagrams.push_back(c.udp);
    if (!c.logged.empty()) EXPECT_TRUE(Logged(c.logged)) << c.call;
  }
  EXPECT_EQ(got.Wait(connections.size()), connections);
  for (const std::string& d : datagrams) {
    pollfd p{udp, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1) << d;
    char buf[512];
    EXPECT_EQ(std::string(buf, static_cast<size_t>(recv(udp, buf, sizeof buf, 0))), d);
  }
  pollfd p{udp, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a refused datagram was sent";
  close(udp);
  // The shared text is stored as itself, and read so over the wire.
  kovel::Lines shared = S().Call("SESSION", "GetGlobalParam", {{"Key", "chars"}});
  EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(shared, "Value"), false), T + E);
}

TEST_F(ScriptNetworkServer, ScriptsReachOnlyTheHostsTheServicesAllow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TEchoPeer echo;
  Results r = Run("put('tcp', tcp_send_data('10.9.9.9', 1, 'x')) put('udp', udp_send_data('', 1, 'x')) "
                  "put('scratch', scratch_send('10.9.9.9', 'x')) "
                  "put('http', http_get('localhost', " + P(echo.Listener.Port()) + ", '/'))");
  EXPECT_EQ(r, (Results{{"tcp", "false"}, {"udp", "false"}, {"scratch", "false"}, {"http", "false"}}));
  EXPECT_TRUE(Logged("tcp_send_data:*ERROR* host not allowed, host = 10.9.9.9"));
  EXPECT_TRUE(Logged("udp_send_data:*ERROR* host not allowed, host = localhost"));
  EXPECT_TRUE(Logged("scratch_send:*ERROR* host not allowed, host = 10.9.9.9"));
  EXPECT_TRUE(Logged("http_get:*EXCEPTION* URLRequest failed, host not allowed"));
  EXPECT_TRUE(echo.Got.Items().empty());

  // The CSV gateway's sends, from a script and from a client alike.
  r = Run("local t = perform_csvif('SCRIPT_EXEC', {}, '127.0.0.2', " + P(csvPort_) + ") "
          "put('csv', t.ResultStatus, t.ErrorMessage)");
  EXPECT_EQ(r["csv"], "Fail|host not allowed, host = 127.0.0.2");
  EXPECT_TRUE(Logged("perform_csvif:*ERROR* host not allowed, host = 127.0.0.2"));
  kovel::Lines c = S().Call("CSVIF", "SendPacket",
                            {{"PacketType", "SCRIPT_EXEC"}, {"TargetHost", "10.9.9.9"}, {"TargetPort", P(csvPort_)}});
  EXPECT_EQ(ReplyResult(c) + "|" + ReplyNode(c, "ErrorText"), "Fail|host not allowed, host = 10.9.9.9");
  EXPECT_TRUE(Logged("SendPacket:*WARNING* host not in SendAllowedHosts, host = 10.9.9.9"));
}

TEST_F(ScriptNetworkServer, HttpFunctionsSendTheirRequestsAndDecodeTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  THttpPeer http;
  const std::string h = P(http.Listener.Port());
  // The answer is compared in the script: a result record holds only what
  // CP932 holds, and U+1F600 is not among it.
  Results r = Run("local want = 'ok \\230\\151\\165\\240\\159\\152\\128 <a&b>' "
                  "local ok, text = http_get('127.0.0.1', " + h + ", '/g', {q = 'a b&'}, {['X-Test'] = 'v1'}) "
                  "put('get', ok, text == want) "
                  "ok, text = http_post('127.0.0.1', " + h + ", '/p', {'one', 'two', ''}) "
                  "put('post', ok, text == want) "
                  "put('put', http_put('127.0.0.1', " + h + ", '/u', {k = 'x'}, {}, false))");
  EXPECT_EQ(r["get"], "true|true");
  EXPECT_EQ(r["post"], "true|true");
  EXPECT_EQ(r["put"], std::string("true|") + THttpPeer::kBody);  // decode false: the escapes as they came
  auto got = http.Got.Wait(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rfind("GET /g?q=a+b%26 HTTP/1.1\r\n", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("\r\nX-Test: v1\r\n"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("POST /p HTTP/1.1\r\n", 0), 0u) << got[1];
  EXPECT_EQ(got[1].substr(got[1].find("\r\n\r\n") + 4), "one\r\ntwo\r\n");
  EXPECT_EQ(got[2].rfind("PUT /u HTTP/1.1\r\n", 0), 0u) << got[2];
  EXPECT_EQ(got[2].substr(got[2].find("\r\n\r\n") + 4), "x\r\n");
}

// A peer that trickles bytes without a line end cannot hold a run past its
// kill.
TEST_F(ScriptNetworkServer, AKillEndsARunWaitingForATricklingPeer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TTricklePeer trickle;
  auto run = std::async(std::launch::async, [&] {
    return RunCode("put('t', tcp_send_recv_data('127.0.0.1', " + P(trickle.Listener.Port()) + ", 'x'))");
  });
  // The run waits as long as the peer trickles: a failed check stops the
  // server first.
  tables::StopOnFailure stopRun(S(), run);
  const std::string task = WaitActiveTask(S(), "code");
  ASSERT_FALSE(task.empty());
  for (int i = 0; i < 250 && !trickle.Listener.Connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(trickle.Listener.Connected());
  ASSERT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto t0 = Clock::now();
  EXPECT_EQ(ReplyResult(S().Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ReplyResult(run.get()), "Fail");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(ScriptNetworkServer, LoginSessionsFromAScript) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Results r = Run(R"(
    local ok, tok = create_session('')
    put('new', ok, string.sub(tok, 1, 2), #tok)
    put('again', create_session(tok))
    put('mine', create_session('mine<&>', true))
    put('busy', renew_session('mine<&>', 30))
    local ok2, renewed = renew_session('mine<&>')
    put('renew', ok2, renewed ~= 'mine<&>')
    put('renewed', renewed)
    put('inject', create_session('x</SessionToken><LoginName>admin</LoginName><SessionToken>'))
    put('del', delete_session(tok))
    put('gone', delete_session(tok))
  )");
  EXPECT_EQ(r["new"], "true|ST|16");
  EXPECT_EQ(r["again"], "false");
  EXPECT_TRUE(Logged("crate_session:*ERROR* session token error"));
  EXPECT_EQ(r["mine"], "true|mine<&>");
  EXPECT_EQ(r["busy"], "false");
  EXPECT_TRUE(Logged("renew_session:*ERROR* session busy"));
  EXPECT_EQ(r["renew"], "true|true");
  EXPECT_EQ(r["del"], "true");
  EXPECT_EQ(r["gone"], "false");
  EXPECT_TRUE(Logged("delete_session:*ERROR* SessionToken not found"));

  auto session = [this](const std::string& Token) {
    kovel::Lines g = S().Call(session_test::Request("GetSession", {{"SessionToken", Token}}));
    EXPECT_EQ(ReplyResult(g), "Success") << Token;
    return std::make_pair(DocText(g, "Document/Session/Indefinite"), DocText(g, "Document/Session/LoginName"));
  };
  // The renewed session is the indefinite one the script made.
  EXPECT_EQ(session(r["renewed"]), std::make_pair(std::string("Yes"), std::string()));
  // Markup in a token is the token's text, never a field of the session.
  const std::string injected = "x</SessionToken><LoginName>admin</LoginName><SessionToken>";
  EXPECT_EQ(r["inject"], "true|" + injected);
  EXPECT_EQ(session(injected), std::make_pair(std::string("No"), std::string()));
}

// register_my_address goes to the server on the host at this server's own
// port number (here a free port, not the product's 27101).
TEST_F(ScriptNetworkServer, RegisterMyAddressReachesTheServerOnTheHost) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(S().Port(), 27101);
  Results r = Run("put('local', register_my_address('localhost', 'desk1')) "
                  "put('tcp', register_my_address('127.0.0.2', 'desk2')) "
                  "put('none', register_my_address('nonexistent.invalid', 'desk3'))");
  EXPECT_EQ(r, (Results{{"local", "true"}, {"tcp", "true"}, {"none", "false"}}));
  EXPECT_TRUE(Logged("register_my_address:*ERROR* "));
  for (const char* key : {"$ADDRINFO_desk1", "$ADDRINFO_desk2"}) {
    const std::string value = ReplyNode(S().Call("SESSION", "GetGlobalParam", {{"Key", key}}), "Value");
    EXPECT_EQ(std::count(value.begin(), value.end(), ','), 2) << key << ": " << value;
  }
  EXPECT_EQ(ReplyNode(S().Call("SESSION", "GetGlobalParam", {{"Key", "$ADDRINFO_desk3"}}), "Value"), "");
}

TEST_F(ScriptNetworkServer, CsvPacketsRunInProcessAndThroughThePeer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string port = P(csvPort_);
  Results r = Run(R"(
    local ok, tok = create_session('')
    local fields = {SessionToken = tok, ScriptName = 'echo', Key_1 = 'msg', Value_1 = 'a<b&c'}
    local t = csvif_exec('SCRIPT_EXEC', fields)
    put('exec', t.ResultStatus, t.Key_1, t.Value_1)
    t = perform_csvif('SCRIPT_EXEC', fields)
    put('sent', t.ResultStatus, t.Key_1, t.Value_1)
    t = perform_csvif('SCRIPT_EXEC', 'SessionToken,ScriptName', tok .. ',echo', '127.0.0.1', )" + port + R"()
    put('listed', t.ResultStatus, t.Value_1)
    t = csvif_exec('NO_SUCH', {a = '1'})
    put('unknown', t.ResultStatus, t.ErrorMessage)
  )");
  // A field holding markup arrives as its text.
  EXPECT_EQ(r["exec"], "Success|got|a<b&c");
  EXPECT_EQ(r["sent"], "Success|got|a<b&c");
  EXPECT_EQ(r["listed"], "Success|none");
  EXPECT_EQ(r["unknown"], "Fail|PacketType unknown NO_SUCH");
  EXPECT_TRUE(Logged("csvif_exec:*ERROR* PacketType unknown NO_SUCH"));
}
