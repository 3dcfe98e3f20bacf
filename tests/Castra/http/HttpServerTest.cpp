// The gateway's HTTP listener against raw sockets: one request per
// connection, the header and body limits, the memory budget of what the
// connections read, the waits, the connection caps, other methods, HEAD,
// files and the handler's failures.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Castra/http/HttpServer.h"
#include "Castra/webproxy/WebPeer.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra::http;
using namespace web_test;

namespace {

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(THttpLimits Limits = {}) {
    server_ = std::make_unique<THttpServer>(
        "127.0.0.1", 0, Limits,
        [this](const THttpRequest& q, THttpAnswer& a) {
          {
            std::lock_guard lock(mu_);
            seen_.push_back(q.Method + " " + q.Path + " [" + q.ParamText() + "] " + q.Origin);
          }
          if (q.Path == "/fail") throw std::runtime_error("handler broke");
          if (q.Path == "/hold") {
            std::unique_lock lock(mu_);
            release_.wait(lock, [this] { return released_; });
          }
          if (q.Method == "PUT") {
            a.NoAnswer = true;
            return;
          }
          if (q.Path == "/size") {
            a.Body = std::to_string(q.Body.size());
            return;
          }
          if (q.Path == "/file") {
            a.ContentType = "application/octet-stream";
            a.SendFile(open(file_.c_str(), O_RDONLY | O_CLOEXEC), std::filesystem::file_size(file_));
            return;
          }
          a.ContentType = "text/plain";
          a.CacheControl = "no-cache";
          a.Body = "body of " + q.Path;
          a.Headers.emplace_back("X-Peer", q.PeerAddress);
        },
        [this](const std::string& s) {
          std::lock_guard lock(mu_);
          status_.push_back(s);
        },
        [this](const std::string& s) {
          std::lock_guard lock(mu_);
          warnings_.push_back(s);
        });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    release_.notify_all();
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> Warnings() {
    std::lock_guard lock(mu_);
    return warnings_;
  }
  // Waits until Done holds (a bounded wait).
  template <class Cond>
  static bool WaitUntil(Cond Done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      if (Done()) return true;
    }
    return Done();
  }
  int Port() const { return server_->Port(); }

  castra_test::TempDir tmp_;
  std::string file_ = tmp_.Path() + "/file.bin";
  std::mutex mu_;
  std::condition_variable release_;
  bool released_ = false;
  std::vector<std::string> seen_, status_, warnings_;
  std::unique_ptr<THttpServer> server_;
};

}  // namespace

TEST_F(HttpServerTest, OneRequestPerConnectionAndTheParameterText) {
  Start();
  RawAnswer a = Http(Port(), "POST", "/A%20b/c?q=1&r=%41", "x=2", "Origin: http://o.example\r\n");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "body of /A b/c");
  EXPECT_EQ(a.Header("server"), "WebProxyForCastra");
  EXPECT_EQ(a.Header("connection"), "close");
  EXPECT_EQ(a.Header("cache-control"), "no-cache");
  EXPECT_EQ(a.Header("x-peer"), "127.0.0.1");
  EXPECT_EQ(a.Header("content-length"), "14");
  EXPECT_EQ(Seen().back(), "POST /A b/c [x=2&q=1&r=%41] http://o.example");

  // A second request on the same connection is never read.
  RawAnswer two = Exchange(Port(), "GET /one HTTP/1.1\r\nHost: h\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(two.Body, "body of /one");
  EXPECT_EQ(Seen().back(), "GET /one [] ");

  // HEAD: the length of the body it would have, no body.
  RawAnswer head = Http(Port(), "HEAD", "/h");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Header("content-length"), "10");
  EXPECT_EQ(head.Body, "");
  // Chunked bodies are read as well.
  RawAnswer chunked = Exchange(Port(), "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "3\r\nk=v\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.Status, 200);
  EXPECT_EQ(Seen().back(), "POST /c [k=v] ");
}

TEST_F(HttpServerTest, OtherMethodsAreClosedWithoutAnswerAndFailuresAnswer500) {
  Start();
  RawAnswer put = Http(Port(), "PUT", "/x", "data");
  EXPECT_FALSE(put.Answered);
  EXPECT_EQ(Seen().back(), "PUT /x [] ");  // the body of another method is not read
  RawAnswer fail = Http(Port(), "GET", "/fail");
  EXPECT_EQ(fail.Status, 500);
  EXPECT_EQ(fail.Body, "handler broke");
  EXPECT_EQ(fail.Header("x-content-type-options"), "nosniff");
}

TEST_F(HttpServerTest, HeaderAndBodyLimits) {
  Start();
  // A header past 16 KiB: 431, the handler never runs.
  RawAnswer big = Http(Port(), "GET", "/big", "", "X-Fill: " + std::string(17 * 1024, 'a') + "\r\n");
  EXPECT_EQ(big.Status, 431);
  // A body announced past 8 MiB is refused before a byte of it is read.
  RawAnswer announced = Exchange(Port(), "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 8388609\r\n\r\nx");
  EXPECT_EQ(announced.Status, 413);
  // A chunked body that grows past it is cut off as it arrives.
  std::string chunks = "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string one = std::string(1024 * 1024, 'z');
  for (int i = 0; i < 9; ++i) chunks += "100000\r\n" + one + "\r\n";
  chunks += "0\r\n\r\n";
  EXPECT_EQ(Exchange(Port(), chunks).Status, 413);
  // Exactly 8 MiB passes.
  RawAnswer full = Http(Port(), "POST", "/full", std::string(8 * 1024 * 1024, 'k'));
  EXPECT_EQ(full.Status, 200);
  // A request that does not read as HTTP.
  EXPECT_EQ(Exchange(Port(), "GARBAGE\r\n\r\n").Status, 400);
  for (const auto& s : Seen()) EXPECT_EQ(s.find("/big"), std::string::npos);
}

// A request whose bytes the budget has no room for is answered 503 and
// gives its memory back; one that fits is served as before.
TEST_F(HttpServerTest, RequestsPastTheBudgetAnswer503) {
  THttpLimits l;
  l.PayloadBudgetBytes = 1024 * 1024;
  Start(l);
  const std::string chunk(768 * 1024, 'c');
  const std::string chunked = "POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "C0000\r\n" + chunk + "\r\nC0000\r\n" + chunk + "\r\n0\r\n\r\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    int Status;
    std::string Body;
  };
  const Case cases[] = {
      // Within the body limit, past the budget: refused before the body is asked for.
      {"announced", "POST /announced HTTP/1.1\r\nHost: h\r\nContent-Length: 2097152\r\n\r\n" + std::string(1000, 'a'),
       503, "503 Service Unavailable"},
      {"continue", "POST /continue HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2097152\r\n\r\n",
       503, "503 Service Unavailable"},
      // No length announced: refused as its bytes outgrow the room.
      {"chunked", chunked, 503, "503 Service Unavailable"},
      // What fits is served whole.
      {"fits", "POST /size HTTP/1.1\r\nHost: h\r\nContent-Length: 700000\r\n\r\n" + std::string(700000, 'f'), 200,
       "700000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawAnswer a = Exchange(Port(), c.Bytes);
    EXPECT_EQ(a.Raw.substr(0, a.Raw.find("\r\n")), "HTTP/1.1 " + std::to_string(c.Status) + " " +
                                                        (c.Status == 200 ? "OK" : "Service Unavailable"));
    EXPECT_EQ(a.Body, c.Body);
    EXPECT_EQ(a.Header("connection"), "close");
    EXPECT_TRUE(WaitUntil([this] { return server_->PayloadBytesInFlight() == 0; }));
  }
  // Only the request that fitted reached the handler.
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].substr(0, 11), "POST /size ");
  // The refusals are reported, the first at once.
  ASSERT_FALSE(Warnings().empty());
  EXPECT_EQ(Warnings()[0].substr(0, 23), "request from 127.0.0.1:");
  EXPECT_NE(Warnings()[0].find(" refused (503): the requests in flight hold the memory budget of 1 MiB "
                               "(1 refused since the last report)"),
            std::string::npos)
      << Warnings()[0];
  // A body past the body limit is still refused as too large.
  EXPECT_EQ(Exchange(Port(), "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 8388609\r\n\r\nx").Status, 413);
}

// Many slow peers, each holding part of a large body, never take more than
// the budget together: those past it are answered 503, the server keeps
// count of what the others hold, a small request is served meanwhile, and
// the held requests are served whole once their bytes come.
TEST_F(HttpServerTest, SlowBodiesTogetherStayWithinTheBudget) {
  constexpr std::int64_t kBudget = 2 * 1024 * 1024;
  constexpr std::size_t kAnnounced = 512 * 1024;
  constexpr std::size_t kSent = 300 * 1024;  // past half: the body has taken all it will
  constexpr int kPeers = 8;
  THttpLimits l;
  l.PayloadBudgetBytes = kBudget;
  Start(l);

  struct Peer {
    int Fd = -1;
    std::string Got;
    bool Closed = false;
    // Takes what has arrived, without waiting.
    void Poll() {
      char buf[4096];
      while (!Closed) {
        const ssize_t n = recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          Got.append(buf, static_cast<std::size_t>(n));
        } else {
          Closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          return;
        }
      }
    }
  };
  const std::string head = "POST /size HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n";
  const std::string body(kAnnounced, 'b');
  std::vector<Peer> peers(kPeers);
  auto open = [&](Peer& p) {
    p.Fd = Connect(Port());
    ASSERT_GE(p.Fd, 0);
    const std::string part = head + body.substr(0, kSent);
    // A refused peer may be closed before it has sent everything.
    for (std::size_t done = 0; done < part.size();) {
      const ssize_t n = send(p.Fd, part.data() + done, part.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  };
  // The first peer alone, until the server holds its part.
  open(peers[0]);
  ASSERT_TRUE(WaitUntil([&] { return server_->PayloadBytesInFlight() >= static_cast<std::int64_t>(kAnnounced); }));
  for (int i = 1; i < kPeers; ++i) open(peers[i]);
  // Settled: each peer is answered and closed, or the server holds the
  // body room its announced length asks for.
  int refused = 0;
  ASSERT_TRUE(WaitUntil([&] {
    refused = 0;
    for (Peer& p : peers) {
      p.Poll();
      refused += p.Closed ? 1 : 0;
    }
    return server_->PayloadBytesInFlight() >= static_cast<std::int64_t>((kPeers - refused) * kAnnounced);
  }));
  const int held = kPeers - refused;
  const std::int64_t inFlight = server_->PayloadBytesInFlight();
  EXPECT_LE(inFlight, kBudget);
  EXPECT_GE(inFlight, static_cast<std::int64_t>(held * kAnnounced));
  EXPECT_GE(held, 1);
  EXPECT_LE(held, 3);  // four bodies and their buffers pass 2 MiB
  EXPECT_FALSE(peers[0].Closed);
  for (const Peer& p : peers) {
    if (!p.Closed) continue;
    EXPECT_EQ(p.Got.substr(0, p.Got.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(p.Got.substr(p.Got.find("\r\n\r\n") + 4), "503 Service Unavailable");
  }
  EXPECT_FALSE(Warnings().empty());

  // A small request is served meanwhile.
  RawAnswer small = Http(Port(), "POST", "/size", std::string(1000, 's'));
  EXPECT_EQ(small.Status, 200);
  EXPECT_EQ(small.Body, "1000");

  // The held peers send the rest and are served whole.
  for (Peer& p : peers) {
    if (p.Closed) continue;
    const std::string rest = body.substr(kSent);
    EXPECT_EQ(send(p.Fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    RawAnswer a = ReadAnswer(p.Fd);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Body, std::to_string(kAnnounced));
  }
  for (Peer& p : peers) close(p.Fd);
  EXPECT_TRUE(WaitUntil([this] { return server_->PayloadBytesInFlight() == 0 && server_->LiveConnections() == 0; }));
  // The handler saw only the small request and the held ones.
  EXPECT_EQ(Seen().size(), static_cast<std::size_t>(held + 1));
  EXPECT_EQ(Http(Port(), "POST", "/size", std::string(kAnnounced, 'a')).Body, std::to_string(kAnnounced));
}

TEST_F(HttpServerTest, SlowPeersAreClosed) {
  THttpLimits l;
  l.HeaderWaitMs = 300;
  l.IoWaitMs = 300;
  l.MinRate = 1024 * 1024;
  Start(l);
  auto t0 = std::chrono::steady_clock::now();
  // A header that never ends.
  RawAnswer silent = Exchange(Port(), "GET / HTTP/1.1\r\nHost: h\r\n", std::chrono::seconds(10));
  EXPECT_FALSE(silent.Answered);
  // A body that never comes.
  RawAnswer body = Exchange(Port(), "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc",
                            std::chrono::seconds(10));
  EXPECT_FALSE(body.Answered);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(Seen().empty());
}

TEST_F(HttpServerTest, ConnectionCapsAnswer503) {
  THttpLimits l;
  l.MaxConnections = 2;
  l.MaxConnectionsPerPeer = 2;
  Start(l);
  std::vector<std::future<RawAnswer>> held;
  for (int i = 0; i < 2; ++i) held.push_back(std::async(std::launch::async, [this] { return Http(Port(), "GET", "/hold"); }));
  for (int i = 0; i < 200 && server_->LiveConnections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->LiveConnections(), 2);
  RawAnswer refused = Http(Port(), "GET", "/third");
  EXPECT_EQ(refused.Status, 503);
  // Peers past the cap that say nothing are answered at once, one after
  // the other: the listener never waits for a refused peer (it waited
  // 50 ms for each, so that a flood of 130 took up to 8 s).
  const auto flood = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    const int fd = Connect(Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAnswer(fd, std::chrono::seconds(5)).Status, 503);
    close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - flood, std::chrono::seconds(3));  // a guard against the wait
  Release();
  for (auto& f : held) EXPECT_EQ(f.get().Status, 200);
  EXPECT_EQ(Http(Port(), "GET", "/after").Status, 200);
  EXPECT_FALSE(status_.empty());
}

TEST_F(HttpServerTest, OnePeerCannotTakeEverySlot) {
  THttpLimits l;
  l.MaxConnections = 4;
  l.MaxConnectionsPerPeer = 1;
  Start(l);
  auto held = std::async(std::launch::async, [this] { return Http(Port(), "GET", "/hold"); });
  for (int i = 0; i < 200 && server_->LiveConnections() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Http(Port(), "GET", "/second").Status, 503);
  Release();
  EXPECT_EQ(held.get().Status, 200);
}

TEST_F(HttpServerTest, FilesAreSentFromTheFileAndStopEndsOpenConnections) {
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  castra_test::WriteFileBytes(file_, bytes);
  Start();
  RawAnswer a = Http(Port(), "GET", "/file");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Header("content-length"), std::to_string(bytes.size()));
  EXPECT_TRUE(a.Body == bytes);
  RawAnswer head = Http(Port(), "HEAD", "/file");
  EXPECT_EQ(head.Header("content-length"), std::to_string(bytes.size()));
  EXPECT_EQ(head.Body, "");

  // A peer that sends half a request does not hold the stop.
  int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  send(fd, "GET / HTTP/1.1\r\n", 16, 0);
  for (int i = 0; i < 200 && server_->LiveConnections() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto t0 = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(server_->LiveConnections(), 0);
  close(fd);
  EXPECT_LT(Connect(Port()), 0);
}
