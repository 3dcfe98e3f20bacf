// The listener's limits against peers that do not behave: announced counts
// commit no memory and payloads stay within a budget; one peer cannot take
// every connection slot and this host keeps room for its own calls; a peer
// that trickles is cut at the exchange's deadline while a large transfer
// at a normal rate passes; peers outside the allowed networks are closed
// at once. 127.0.0.2 and up stand for other hosts (every 127/8 address is
// this machine's loopback).
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TransportSupport.h"
#include "kovel/KOVELError.h"
#include "kovel/TransportCipher.h"

namespace kovel::test {
namespace {

using Clock = std::chrono::steady_clock;

class ListenerLimitsTest : public TransportFixture {};

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string Encrypted(const Lines& request) {
  std::string wire;
  EXPECT_TRUE(RC2TransportEncrypt(LinesToBytes(request), wire));
  return wire;
}

// A whole "SMG:" exchange on the wire from the given local address; true
// when the echo came back.
bool ServedFrom(int port, const std::string& from) {
  RawPeer peer("127.0.0.1", port, from);
  if (!peer.ok()) return false;
  const std::string wire = Encrypted(MakeRequest("Echo", "from " + from));
  peer.SendLine("SMG:" + std::to_string(wire.size()));
  if (peer.Receive(3000) != "OK") return false;
  peer.Send(wire);
  const std::string answer = peer.Receive(3000);
  if (answer.rfind("OK:", 0) != 0) return false;
  peer.SendLine("OK");
  std::string plain;
  if (!RC2TransportDecrypt(peer.ReceiveBytes(std::stoul(answer.substr(3))), plain)) return false;
  return GetReplyNode("Echo", BytesToLines(plain)) == "from " + from;
}

// A peer on 127.0.0.2 that sends its bytes one at a time.
struct TricklePeer {
  explicit TricklePeer(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &b.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TricklePeer() { ::close(fd); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string Line(int ms) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::recv(fd, &c, 1, 0) <= 0 || c == '\0') break;
      got.push_back(c);
    }
    return got;
  }
  // One byte every stepMs until the listener closes; how long that took
  // from start.
  std::chrono::milliseconds Trickle(Clock::time_point start, int stepMs, int limitMs) {
    while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
      const char byte = '1';
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, stepMs) > 0) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) break;  // closed
      }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  int fd;
  bool ok = false;
};

// An announced count takes nothing: a header alone leaves the budget and
// the process's memory as they were, and buffers grow with the bytes that
// arrive, not with the count.
TEST_F(ListenerLimitsTest, AnAnnouncedCountCommitsNoMemory) {
  server_->DataWaitMs = 30000;
  server_->IOTimeoutMs = 30000;
  const long before = RssKb();
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<RawPeer>("127.0.0.1", port()));
    peers.back()->SendLine("SMG:268435456");  // 256 MiB, the largest count taken
    ASSERT_EQ(peers.back()->Receive(3000), "OK");
  }
  peers[0]->Send(std::string(1000, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return server_->PayloadBytesInFlight() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 1000 bytes came: the buffer holds them with room to grow, no more.
  EXPECT_LE(server_->PayloadBytesInFlight(), 64 * 1024);
  EXPECT_LT(RssKb() - before, 32 * 1024) << "kB grown for four headers";
  peers.clear();
  EXPECT_TRUE(WaitUntil([&] { return server_->PayloadBytesInFlight() == 0; }));
  ExpectNoLiveConnections();
}

// A request larger than the room left in the budget is answered "E3"; a
// payload whose bytes would pass the budget as they arrive is closed.
TEST_F(ListenerLimitsTest, PayloadsStayWithinTheBudget) {
  server_->PayloadBudgetBytes = 1024 * 1024;
  {
    RawPeer peer("127.0.0.1", port());
    peer.SendLine("SMG:600000");  // with its plaintext, more than the budget
    EXPECT_EQ(peer.Receive(3000), "E3");
  }
  ExpectServes();

  server_->PayloadBudgetBytes = 4 * 1024 * 1024;
  RawPeer peer("127.0.0.1", port());
  peer.SendLine("SMG:1000000");
  ASSERT_EQ(peer.Receive(3000), "OK");
  peer.Send(std::string(300000, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return server_->PayloadBytesInFlight() >= 300000; }));
  // Others take the room meanwhile: the rest of the bytes no longer fit.
  server_->PayloadBudgetBytes = 400000;
  peer.Send(std::string(700000, 'x'));
  EXPECT_TRUE(peer.ClosedSilently(3000));
  EXPECT_TRUE(WaitUntil([&] { return server_->PayloadBytesInFlight() == 0; }));
  server_->PayloadBudgetBytes = 4 * 1024 * 1024;
  ExpectServes();
}

// 256 idle connections of one peer (the old lock-out), each with a command
// line begun, hold only that peer's share; other peers and this host are
// served meanwhile.
TEST_F(ListenerLimitsTest, OnePeerCannotTakeEverySlot) {
  server_->DataWaitMs = 30000;
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < 256; ++i) {
    idle.push_back(std::make_unique<RawPeer>("127.0.0.1", port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()->ok());
    idle.back()->Send("S");
  }
  const int perPeer = server_->MaxConnectionsPerPeer.load();
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == perPeer; }))
      << server_->LiveConnections() << " live";
  EXPECT_TRUE(idle.back()->ClosedSilently(1000));
  EXPECT_TRUE(ServedFrom(port(), "127.0.0.3"));
  ExpectServes();
  idle.clear();
  ExpectNoLiveConnections();
  EXPECT_TRUE(ServedFrom(port(), "127.0.0.2"));
}

// When other peers fill every slot but the reserved ones, this host's own
// calls still pass.
TEST_F(ListenerLimitsTest, SlotsAreKeptForThisHost) {
  server_->DataWaitMs = 30000;
  server_->MaxConnections = 12;
  server_->ReservedLocalConnections = 4;
  std::vector<std::unique_ptr<RawPeer>> others;
  for (int i = 0; i < 8; ++i) {
    others.push_back(
        std::make_unique<RawPeer>("127.0.0.1", port(), "127.0.0." + std::to_string(i + 2)));
    others.back()->Send("S");
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 8; }));
  RawPeer oneMore("127.0.0.1", port(), "127.0.0.20");
  oneMore.Send("S");
  EXPECT_TRUE(oneMore.ClosedSilently(1000));
  ExpectServes();
  EXPECT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 8; }));
}

// Each single read makes progress, so only the exchange's deadline can end
// a peer that sends a byte now and then: in the command line or in the
// payload.
TEST_F(ListenerLimitsTest, TricklingPeerIsCutAtTheDeadline) {
  server_->IOTimeoutMs = 1000;
  server_->DataWaitMs = 3000;
  server_->ExchangeGraceMs = 600;
  server_->MinTransferRate = 1000;
  for (bool inPayload : {false, true}) {
    SCOPED_TRACE(inPayload ? "payload" : "command line");
    // Before the connection: the listener's clock for the exchange starts
    // once it has taken it, and a pause of this thread after that must not
    // shorten what is seen.
    const auto start = Clock::now();
    TricklePeer peer(port());
    ASSERT_TRUE(peer.ok);
    if (inPayload) {
      peer.Send(std::string("SMG:100") + '\0');
      ASSERT_EQ(peer.Line(3000), "OK");
    }
    const auto took = peer.Trickle(start, 150, 6000);
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
  ExpectNoLiveConnections();
  ExpectServes();
}

// A transfer that lasts far longer than the grace passes at a normal rate:
// its bytes earn it the time. The peer takes its time between chunks (a
// third of a second, against the four seconds each chunk earns), so the
// chunked upload and download both outlast the grace whatever the
// machine's speed.
TEST_F(ListenerLimitsTest, LargeTransferAtANormalRatePasses) {
  server_->AllowFileUpload = true;
  server_->IOTimeoutMs = 10000;
  server_->DataWaitMs = 10000;
  const int graceMs = 1000;
  server_->ExchangeGraceMs = graceMs;
  server_->MinTransferRate = 64 * 1024;
  const auto between = std::chrono::milliseconds(graceMs / 3);
  const std::size_t chunk = 256 * 1024;
  const std::string content = RandomBytes(8 * chunk + 12345);
  const std::string remote = Allowed("big.bin");

  auto start = Clock::now();
  {
    RawPeer peer("127.0.0.1", port());
    peer.SendLine("PTE:" + remote);
    ASSERT_EQ(peer.Receive(10000), "OK");
    for (std::size_t at = 0; at < content.size(); at += chunk) {
      if (at > 0) std::this_thread::sleep_for(between);
      const bool last = at + chunk >= content.size();
      std::string wire;
      ASSERT_TRUE(RC2TransportEncrypt(std::string_view(content).substr(at, chunk), wire));
      peer.SendLine((last ? "FN:" : "CN:") + std::to_string(wire.size()));
      ASSERT_EQ(peer.Receive(10000), "OK") << "chunk at " << at;
      peer.Send(wire);
      ASSERT_EQ(peer.Receive(10000), "OK") << "chunk at " << at;
    }
  }
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(2 * graceMs));
  EXPECT_TRUE(ReadFile(remote) == content);

  start = Clock::now();
  std::string back;
  {
    RawPeer peer("127.0.0.1", port());
    peer.SendLine("GTE:" + remote);
    for (bool last = false; !last;) {
      const std::string announced = peer.Receive(10000);
      ASSERT_TRUE(announced.rfind("CN:", 0) == 0 || announced.rfind("FN:", 0) == 0) << announced;
      last = announced[0] == 'F';
      if (!back.empty()) std::this_thread::sleep_for(between);
      peer.Send("OK");
      std::string plain;
      ASSERT_TRUE(RC2TransportDecrypt(peer.ReceiveBytes(std::stoul(announced.substr(3)), 10000), plain));
      back += plain;
    }
  }
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(graceMs));
  EXPECT_TRUE(back == content);
  ExpectNoLiveConnections();
}

// Peers outside the allowed networks are closed at once without a word;
// this host is always served.
TEST_F(ListenerLimitsTest, PeersOutsideTheAllowedNetworksAreClosedAtOnce) {
  struct Case {
    const char* list;
    bool second, third;  // 127.0.0.2 and 127.0.0.3 served
  } cases[] = {
      {"any", true, true},
      {"127.0.0.3", false, true},
      {"10.0.0.0/8, 127.0.0.2/32", true, false},
      {"127.0.0.0/30", true, true},
      {"0.0.0.0/0", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    server_->SetAllowedNetworks(c.list);
    EXPECT_EQ(server_->AllowedNetworks(), c.list);
    for (auto [from, served] : {std::pair{"127.0.0.2", c.second}, {"127.0.0.3", c.third}}) {
      SCOPED_TRACE(from);
      if (served) {
        EXPECT_TRUE(ServedFrom(port(), from));
        continue;
      }
      RawPeer peer("127.0.0.1", port(), from);
      peer.SendLine("SMG:100");
      const auto start = Clock::now();
      EXPECT_TRUE(peer.ClosedSilently(2000));
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    }
    ExpectServes();
  }
  ExpectNoLiveConnections();
}

TEST_F(ListenerLimitsTest, AllowedNetworksListsAreChecked) {
  server_->SetAllowedNetworks("127.0.0.3");
  for (const char* bad : {"", " , ", "127.0.0.300", "10.0.0.0/33", "10.0.0.0/", "host.example",
                          "10.0.0.1/8x", "any 10.0.0.0/-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(server_->SetAllowedNetworks(bad), EKOVELError);
    EXPECT_EQ(server_->AllowedNetworks(), "127.0.0.3");
  }
  EXPECT_NO_THROW(server_->SetAllowedNetworks("ANY"));
  EXPECT_NO_THROW(server_->SetAllowedNetworks("192.168.1.0/24;10.1.2.3 172.16.0.0/12"));
}

}  // namespace
}  // namespace kovel::test
