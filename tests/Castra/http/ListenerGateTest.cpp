// The connection limits that the protocol listener, the CSV listener and
// the HTTP listener share, through each of them on real sockets: the cap
// per peer address, the cap on all connections, a payload past the byte
// budget, and a stop while connections are open. Each listener refuses
// in its own way (the protocol and CSV listeners close without a word, the
// HTTP listener answers 503); the limits are the same. 127.0.0.2 and up
// stand for other hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Castra/csvclient/CsvPacket.h"
#include "Castra/csvif/CsvServer.h"
#include "Castra/http/HttpServer.h"
#include "Castra/csvif/CsvWire.h"
#include "kovel/KOVELServer.h"

using namespace std::chrono_literals;
using csv_test::TRawPeer;

namespace {

using Clock = std::chrono::steady_clock;

// The limits a test gives a listener.
struct Limits {
  int MaxConnections = 100;
  int MaxConnectionsPerPeer = 0;
  std::int64_t PayloadBudgetBytes = 0;  // 0: the listener's default
};

// One listener under test, behind the same few calls.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual int Port() const = 0;
  virtual int Live() const = 0;
  virtual void Stop() = 0;
  // Sends a request whose payload cannot fit a budget of 256 KiB.
  virtual void SendPastTheBudget(TRawPeer& Peer) = 0;
  virtual std::int64_t InFlight() const { return 0; }
};

class KovelListener : public Listener {
 public:
  explicit KovelListener(const Limits& L) : FServer(0, "127.0.0.1") {
    FServer.MaxConnections = L.MaxConnections;
    FServer.MaxConnectionsPerPeer = L.MaxConnectionsPerPeer;
    FServer.ReservedLocalConnections = 0;
    if (L.PayloadBudgetBytes > 0) FServer.PayloadBudgetBytes = L.PayloadBudgetBytes;
    FServer.SetDocumentHandler(
        [](void*, pugi::xml_document&, pugi::xml_document&, const std::string&, std::string*) {});
  }
  int Port() const override { return FServer.Port(); }
  int Live() const override { return FServer.LiveConnections(); }
  void Stop() override { FServer.Destroy(); }
  void SendPastTheBudget(TRawPeer& Peer) override {
    Peer.Send(std::string("SMG:300000") + '\0');  // with its plaintext, past the budget
  }
  std::int64_t InFlight() const override { return FServer.PayloadBytesInFlight(); }

 private:
  kovel::TKOVELServer FServer;
};

class CsvListener : public Listener {
 public:
  explicit CsvListener(const Limits& L) {
    castra::csvif::TCsvServerLimits l;
    l.MaxConnections = L.MaxConnections;
    l.MaxConnectionsPerPeer = L.MaxConnectionsPerPeer;
    if (L.PayloadBudgetBytes > 0) l.PayloadBudgetBytes = L.PayloadBudgetBytes;
    FServer = std::make_unique<castra::csvif::TCSVIFServer>(
        0, [](const castra::csvif::TCsvRequestPacket&, castra::csvif::TCsvReplyPacket& a) { a.PacketType = "REPLY"; },
        l, nullptr, "127.0.0.1");
  }
  int Port() const override { return FServer->Port(); }
  int Live() const override { return FServer->LiveConnections(); }
  void Stop() override { FServer->Destroy(); }
  void SendPastTheBudget(TRawPeer& Peer) override {
    const std::string title(300 * 1024, 't');
    Peer.Send(castra::csvif::EncodeHeader("CS", "10", "ECHO", static_cast<std::uint32_t>(title.size()), 0) + title);
  }
  std::int64_t InFlight() const override { return FServer->PayloadBytesInFlight(); }

 private:
  std::unique_ptr<castra::csvif::TCSVIFServer> FServer;
};

class HttpListener : public Listener {
 public:
  explicit HttpListener(const Limits& L) {
    castra::http::THttpLimits l;
    l.MaxConnections = L.MaxConnections;
    l.MaxConnectionsPerPeer = L.MaxConnectionsPerPeer > 0 ? L.MaxConnectionsPerPeer : L.MaxConnections;
    if (L.PayloadBudgetBytes > 0) l.PayloadBudgetBytes = L.PayloadBudgetBytes;
    FServer = std::make_unique<castra::http::THttpServer>(
        "127.0.0.1", 0, l, [](const castra::http::THttpRequest&, castra::http::THttpAnswer& a) { a.Body = "ok"; });
  }
  int Port() const override { return FServer->Port(); }
  int Live() const override { return FServer->LiveConnections(); }
  void Stop() override { FServer->Stop(); }
  void SendPastTheBudget(TRawPeer& Peer) override {
    Peer.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n");  // within the body limit
  }
  std::int64_t InFlight() const override { return FServer->PayloadBytesInFlight(); }

 private:
  std::unique_ptr<castra::http::THttpServer> FServer;
};

struct Kind {
  const char* Name;
  std::function<std::unique_ptr<Listener>(const Limits&)> Make;
  // What a refused peer reads before the close.
  const char* Refusal;
  // What a peer past the budget reads before the close (up to a NUL or
  // the first line end).
  const char* PastTheBudget;
};

const Kind kKinds[] = {
    {"protocol", [](const Limits& l) { return std::make_unique<KovelListener>(l); }, "", "E3"},
    {"CSV", [](const Limits& l) { return std::make_unique<CsvListener>(l); }, "", ""},
    {"HTTP", [](const Limits& l) { return std::make_unique<HttpListener>(l); }, "HTTP/1.1 503 Service Unavailable",
     "HTTP/1.1 503 Service Unavailable"},
};

bool WaitLive(const Listener& L, int Count) {
  for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (L.Live() == Count) return true;
  }
  return false;
}

// A peer of the listener that sends nothing and holds its connection.
std::unique_ptr<TRawPeer> Hold(const Listener& L, const std::string& From) {
  auto peer = std::make_unique<TRawPeer>(L.Port(), From);
  EXPECT_TRUE(peer->Connected()) << From;
  return peer;
}

// True when a new connection from From is closed at once, after the
// listener's refusal answer.
bool Refused(const Listener& L, const Kind& K, const std::string& From) {
  TRawPeer peer(L.Port(), From);
  bool closed = false;
  const std::string got = peer.ReadUntilClosed(2s, &closed);
  EXPECT_EQ(got.substr(0, std::string(K.Refusal).size()), K.Refusal) << From;
  return closed;
}

}  // namespace

TEST(ListenerGate, PerPeerAndTotalCaps) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    Limits limits;
    limits.MaxConnections = 3;
    limits.MaxConnectionsPerPeer = 2;
    auto listener = k.Make(limits);
    std::vector<std::unique_ptr<TRawPeer>> held;
    held.push_back(Hold(*listener, "127.0.0.2"));
    held.push_back(Hold(*listener, "127.0.0.2"));
    ASSERT_TRUE(WaitLive(*listener, 2));
    // The peer holds its most; another address still gets the last slot.
    EXPECT_TRUE(Refused(*listener, k, "127.0.0.2"));
    held.push_back(Hold(*listener, "127.0.0.3"));
    ASSERT_TRUE(WaitLive(*listener, 3));
    // Every slot is taken, whoever asks.
    EXPECT_TRUE(Refused(*listener, k, "127.0.0.4"));
    EXPECT_TRUE(WaitLive(*listener, 3));
    // A slot given back is taken again; the refusals held nothing.
    held.erase(held.begin());
    ASSERT_TRUE(WaitLive(*listener, 2));
    held.push_back(Hold(*listener, "127.0.0.4"));
    EXPECT_TRUE(WaitLive(*listener, 3));
    held.clear();
    EXPECT_TRUE(WaitLive(*listener, 0));
  }
}

TEST(ListenerGate, APayloadPastTheBudgetIsRefusedAndHoldsNothing) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    Limits limits;
    limits.PayloadBudgetBytes = 256 * 1024;
    auto listener = k.Make(limits);
    TRawPeer peer(listener->Port(), "127.0.0.2");
    listener->SendPastTheBudget(peer);
    bool closed = false;
    const std::string got = peer.ReadUntilClosed(3s, &closed);
    EXPECT_EQ(got.substr(0, got.find_first_of(std::string("\0\r", 2))), k.PastTheBudget);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitLive(*listener, 0));
    EXPECT_EQ(listener->InFlight(), 0);
  }
}

TEST(ListenerGate, StopEndsOpenConnectionsAtOnce) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    auto listener = k.Make(Limits{});
    std::vector<std::unique_ptr<TRawPeer>> held;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) held.push_back(Hold(*listener, from));
    ASSERT_TRUE(WaitLive(*listener, 3));
    const auto start = Clock::now();
    listener->Stop();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(listener->Live(), 0);
    for (auto& p : held) {
      bool closed = false;
      p->ReadUntilClosed(2s, &closed);
      EXPECT_TRUE(closed);
    }
    // Nobody listens any more.
    TRawPeer late(listener->Port(), "127.0.0.4");
    EXPECT_FALSE(late.Connected());
  }
}
