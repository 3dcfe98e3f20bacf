// The CSV packet listener and client on real sockets of 127.0.0.1, with a
// handler of the test's own: framing, the waits, the caps on what a peer
// announces and holds, and the client's result codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/csvclient/CsvClient.h"
#include "Castra/core/JobAbort.h"
#include "Castra/csvclient/CsvPacket.h"
#include "Castra/csvif/CsvServer.h"
#include "CsvWire.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra::csvif;
using namespace std::chrono_literals;
using csv_test::TRawPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Echoes the request's lines under the type "REPLY"; a request of type
// "THROW" makes the handler raise.
class CsvListener : public ::testing::Test {
 protected:
  void Start(TCsvServerLimits Limits = Short()) {
    server = std::make_unique<TCSVIFServer>(
        0,
        [this](const TCsvRequestPacket& q, TCsvReplyPacket& a) {
          ++handled;
          {
            std::lock_guard<std::mutex> lk(mutex);
            peers.push_back(q.PeerAddress);
          }
          if (q.PacketType == "THROW") throw std::runtime_error("handler failed");
          if (q.PacketType == "SLOW") std::this_thread::sleep_for(1500ms);
          a.PacketType = "REPLY";
          a.TitleLine = "[" + q.PacketType + "]" + q.TitleLine;
          a.DataLine = q.DataLine;
        },
        Limits, [this](const std::string& Text) {
          std::lock_guard<std::mutex> lk(mutex);
          reports.push_back(Text);
        });
  }
  static TCsvServerLimits Short() {
    TCsvServerLimits l;
    l.DataWaitMs = 400;
    l.IOTimeoutMs = 400;
    return l;
  }
  // Waits for peers that answer, long enough for a loaded machine.
  static TCsvClientTimings Patient() {
    TCsvClientTimings t;
    t.RetryPauseMs = 100;
    return t;
  }
  // Gives up on peers that fail soon.
  static TCsvClientTimings Quick() {
    TCsvClientTimings t = Patient();
    t.ReplyWaitMs = t.IOTimeoutMs = 500;
    return t;
  }
  // One exchange through the client; the reply as "type|title|data".
  std::string Exchange(const std::string& Type, const std::string& Title, const std::string& Data) {
    TCSVIFClient client("127.0.0.1", server->Port(), Patient());
    std::string t, ti, d;
    const int rc = client.SendAndReceive("CS", "10", Type, Title, Data, t, ti, d);
    return rc == CSVIFC_SUCCESS ? t + "|" + ti + "|" + d : "rc " + std::to_string(rc);
  }
  // Waits until the server has Count connections open.
  bool WaitLive(int Count) {
    for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (server->LiveConnections() == Count) return true;
    }
    return false;
  }

  std::unique_ptr<TCSVIFServer> server;
  std::atomic<int> handled{0};
  std::mutex mutex;
  std::vector<std::string> peers, reports;
};

std::string Header(const std::string& Type, std::uint32_t Title, std::uint32_t Data) {
  return EncodeHeader("CS", "10", Type, Title, Data);
}

}  // namespace

TEST_F(CsvListener, OnePacketEachWayIncludingEmptyLines) {
  Start(TCsvServerLimits{});  // the product's waits, for the large lines
  EXPECT_EQ(Exchange("ECHO", "\"Key1\"", "\"x\""), "REPLY|[ECHO]\"Key1\"|\"x\"");
  EXPECT_EQ(Exchange("EMPTY", "", ""), "REPLY|[EMPTY]|");
  // Large lines come in many reads and go out in many writes.
  const std::string big(3 * 1024 * 1024, 'b');
  EXPECT_EQ(Exchange("BIG", big, big), "REPLY|[BIG]" + big + "|" + big);
  std::lock_guard<std::mutex> lk(mutex);
  EXPECT_EQ(peers.front(), "127.0.0.1");
}

TEST_F(CsvListener, AHeaderInSeveralSegmentsReadsAsOne) {
  Start();
  TRawPeer peer(server->Port());
  ASSERT_TRUE(peer.Trickle(Header("SPLIT", 3, 2) + "abcde", 7, 50ms));
  bool closed = false;
  const std::string reply = peer.ReadUntilClosed(3s, &closed);
  EXPECT_TRUE(closed);
  ASSERT_GE(reply.size(), kHeaderSize);
  EXPECT_EQ(DecodeHeader(reply.data()).PacketType, "REPLY");
  EXPECT_EQ(reply.substr(kHeaderSize), "[SPLIT]abcde");
}

TEST_F(CsvListener, BrokenFramingClosesWithoutAReply) {
  Start();
  struct Case {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"nothing sent", ""},
      {"a short header", "CS10COUNTER_GET"},
      {"100 data bytes announced, 50 sent", Header("T", 0, 100) + std::string(50, 'd')},
      {"a title announced past the cap", Header("T", kMaxLineBytes + 1, 0)},
      {"data announced past the cap", Header("T", 0, 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    TRawPeer peer(server->Port());
    ASSERT_TRUE(peer.Send(c.Bytes));
    bool closed = false;
    const auto start = Clock::now();
    EXPECT_EQ(peer.ReadUntilClosed(5s, &closed), "") << c.What;
    EXPECT_TRUE(closed) << c.What;
    EXPECT_LT(Clock::now() - start, 3s) << c.What;
  }
  EXPECT_EQ(handled.load(), 0);
  EXPECT_TRUE(WaitLive(0));
}

TEST_F(CsvListener, AnAnnouncedLengthHoldsNothingUntilItsBytesCome) {
  TCsvServerLimits l;  // the product's waits: the connection stays open
  Start(l);
  TRawPeer peer(server->Port());
  ASSERT_TRUE(peer.Send(Header("T", kMaxLineBytes, kMaxLineBytes) + "0123456789"));
  ASSERT_TRUE(WaitLive(1));
  std::this_thread::sleep_for(200ms);
  // The first bytes take one small buffer, far from the 16 MiB announced.
  EXPECT_LE(server->PayloadBytesInFlight(), 64 * 1024);
  // Stopping the listener ends the waiting connection at once.
  const auto start = Clock::now();
  server->Destroy();
  EXPECT_LT(Clock::now() - start, 2s);
  bool closed = false;
  peer.ReadUntilClosed(2s, &closed);
  EXPECT_TRUE(closed);
}

TEST_F(CsvListener, LinesPastTheBudgetAreDropped) {
  TCsvServerLimits l = Short();
  l.PayloadBudgetBytes = 256 * 1024;
  Start(l);
  // Two packets of 200 KiB at once: the budget holds one of them.
  const std::string line(200 * 1024, 'x');
  TRawPeer first(server->Port()), second(server->Port());
  ASSERT_TRUE(first.Send(Header("SLOW", line.size(), 0) + line));
  for (auto until = Clock::now() + 3s; handled.load() == 0 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(second.Send(Header("ECHO", line.size(), 0) + line));
  bool closed = false;
  EXPECT_EQ(second.ReadUntilClosed(3s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(DecodeHeader(first.ReadUntilClosed(5s).data()).PacketType, "REPLY");
  EXPECT_TRUE(WaitLive(0));
  EXPECT_EQ(server->PayloadBytesInFlight(), 0);
  // With the room back, the same packet passes.
  EXPECT_EQ(Exchange("ECHO", line, "").size(), std::string("REPLY|[ECHO]|").size() + line.size());
}

TEST_F(CsvListener, ASecondPacketOnTheConnectionIsNeverRead) {
  Start();
  TRawPeer peer(server->Port());
  const std::string packet = Header("ONE", 1, 1) + "tv";
  ASSERT_TRUE(peer.Send(packet + packet));
  bool closed = false;
  const std::string reply = peer.ReadUntilClosed(3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reply.size(), kHeaderSize + std::string("[ONE]tv").size());
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(CsvListener, ATricklingPeerIsCutOffAtTheExchangeDeadline) {
  TCsvServerLimits l = Short();
  l.ExchangeGraceMs = 600;
  Start(l);
  TRawPeer peer(server->Port());
  const auto start = Clock::now();
  std::thread writer([&] { peer.Trickle(Header("T", 200, 0) + std::string(200, 'x'), 1, 100ms); });
  bool closed = false;
  EXPECT_EQ(peer.ReadUntilClosed(10s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 3s);
  writer.join();
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(CsvListener, AFailingHandlerClosesWithoutAReply) {
  Start();
  TCSVIFClient client("127.0.0.1", server->Port(), Quick());
  std::string t, ti, d;
  EXPECT_EQ(client.SendAndReceive("CS", "10", "THROW", "", "", t, ti, d), CSVIFC_MSG_RECV_ERROR);
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(CsvListener, OnePeerCannotTakeEverySlot) {
  TCsvServerLimits l;
  l.MaxConnections = 4;
  l.MaxConnectionsPerPeer = 3;
  Start(l);
  std::vector<std::unique_ptr<TRawPeer>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<TRawPeer>(server->Port()));
  ASSERT_TRUE(WaitLive(3));
  auto refusedAtOnce = [](TRawPeer& p) {
    bool closed = false;
    p.ReadUntilClosed(2s, &closed);
    return closed;
  };
  TRawPeer fourth(server->Port());
  EXPECT_TRUE(refusedAtOnce(fourth));
  // Another address still gets the last slot; then every slot is taken.
  TRawPeer other(server->Port(), "127.0.0.2");
  ASSERT_TRUE(WaitLive(4));
  TRawPeer third(server->Port(), "127.0.0.3");
  EXPECT_TRUE(refusedAtOnce(third));
  EXPECT_TRUE(WaitLive(4));
  {
    std::lock_guard<std::mutex> lk(mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.front().find("connection from 127.0.0.1 refused"), std::string::npos) << reports.front();
  }
  // A freed slot serves again.
  held.clear();
  ASSERT_TRUE(WaitLive(1));
  EXPECT_EQ(Exchange("AGAIN", "", ""), "REPLY|[AGAIN]|");
}

TEST_F(CsvListener, TheClientCopesWithPeersThatFail) {
  // Nobody listens: five attempts, each failed one followed by the pause.
  castra_test::ClosedTcpPort nobody;
  const int port = nobody.Port();
  const auto start = Clock::now();
  EXPECT_EQ(castra_test::ErrorOf([&] { TCSVIFClient("127.0.0.1", port, Quick()); }), "could not open socket(client)");
  EXPECT_GE(Clock::now() - start, 500ms);

  // A peer that accepts and never answers, one that announces a reply
  // past the cap, one that closes half-way through its reply.
  struct Case {
    const char* What;
    std::string Reply;
  } cases[] = {{"silent", ""},
               {"oversized", Header("REPLY", kMaxLineBytes + 1, 0)},
               {"short", Header("REPLY", 10, 0) + "abc"}};
  for (const auto& c : cases) {
    csv_test::TRawServer peer(c.Reply, 800);
    TCSVIFClient client("127.0.0.1", peer.Port(), Quick());
    std::string t, ti, d;
    const auto begin = Clock::now();
    EXPECT_EQ(client.SendAndReceive("CS", "10", "X", "", "", t, ti, d), CSVIFC_MSG_RECV_ERROR) << c.What;
    EXPECT_LT(Clock::now() - begin, 750ms) << c.What;
  }
}
