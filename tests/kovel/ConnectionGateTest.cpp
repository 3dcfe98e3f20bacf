// The connection gate and the byte budget on their own: the limits of an
// admission, the refusal reports, the stop, and the budget's sum under
// leases that take and give back at once. The listeners' use of them is
// tested through the listeners (tests/Castra/http/ListenerGateTest).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kovel/ByteBudget.h"
#include "kovel/ConnectionGate.h"

namespace kovel::test {
namespace {

using namespace std::chrono_literals;

// A connected socket pair: the gate gets one end, the test watches the
// other.
struct SocketPair {
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~SocketPair() {
    if (fd[1] >= 0) ::close(fd[1]);
  }
  // True when the gate's end was shut down or closed: the peer end reads
  // the end of the stream.
  bool PeerSeesEnd() const {
    char c;
    return ::recv(fd[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fd[2] = {-1, -1};
};

std::uint32_t Addr(int last) { return htonl(0x7F000000u | static_cast<std::uint32_t>(last)); }

TEST(ConnectionGate, AdmissionLimits) {
  // Each step admits one connection and keeps it; '.' expects it let in.
  struct Step {
    int peer;          // 127.0.0.<peer>; 1 is this host
    TGateRefusal want;
    int gate = 0;      // of two gates, which share the budget when there is one
  };
  struct Budget {
    int limit = 0;     // 0: the gates have no shared budget
    int reservedLocal = 0;
  };
  constexpr auto in = TGateRefusal::None;
  struct Case {
    const char* name;
    TGateLimits limits;
    bool probeLocal;  // this host is found by asking, not known up front
    std::vector<Step> steps;
    Budget shared;
  } cases[] = {
      {"the total cap", {2, 0, 0}, false, {{2, in}, {3, in}, {4, TGateRefusal::AllTaken}}},
      {"the per-peer cap leaves room for others",
       {10, 2, 0}, false, {{2, in}, {2, in}, {2, TGateRefusal::PeerFull}, {3, in}}},
      {"reserved slots are kept for this host",
       {3, 0, 1}, false, {{2, in}, {3, in}, {4, TGateRefusal::AllTaken}, {1, in}, {1, TGateRefusal::AllTaken}}},
      {"this host is not counted against a peer's cap",
       {10, 1, 0}, false, {{1, in}, {1, in}, {1, in}, {2, in}, {2, TGateRefusal::PeerFull}}},
      {"this host found by asking passes the per-peer cap",
       {10, 1, 0}, true, {{1, in}, {1, in}, {2, in}, {2, TGateRefusal::PeerFull}}},
      {"this host found by asking takes a reserved slot",
       {2, 0, 1}, true, {{2, in}, {3, TGateRefusal::AllTaken}, {1, in}}},
      {"the shared budget holds two gates together",
       {10, 0, 0}, false, {{2, in, 0}, {3, in, 1}, {4, in, 0}, {5, TGateRefusal::BudgetFull, 1},
                           {5, TGateRefusal::BudgetFull, 0}}, {3, 0}},
      {"one address holds three quarters of the budget, this host too",
       {10, 0, 0}, false, {{1, in, 0}, {1, in, 1}, {1, in, 0}, {1, TGateRefusal::BudgetPeerFull, 1},
                           {2, in, 1}}, {4, 0}},
      {"the budget's reserve is kept for this host",
       {10, 0, 0}, true, {{2, in, 0}, {3, in, 1}, {4, TGateRefusal::BudgetFull, 0}, {1, in, 1}}, {3, 1}},
      {"a gate's own limits come before the budget",
       {1, 0, 0}, false, {{2, in, 0}, {3, TGateRefusal::AllTaken, 0}, {3, in, 1}}, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConnectionBudget budget(c.shared.limit, c.shared.reservedLocal);
    TGateLimits limits = c.limits;
    if (c.shared.limit > 0) limits.Shared = &budget;
    TConnectionGate gates[2];
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<TGateTicket> held;
    for (const Step& s : c.steps) {
      pairs.push_back(std::make_unique<SocketPair>());
      TGatePeer peer{Addr(s.peer), s.peer == 1 && !c.probeLocal, {}};
      if (c.probeLocal) peer.IsLocal = [s] { return s.peer == 1; };
      TGateTicket t = gates[s.gate].Admit(pairs.back()->fd[0], peer, limits);
      EXPECT_EQ(static_cast<bool>(t), s.want == in) << "peer " << s.peer;
      EXPECT_EQ(t.Refusal(), s.want) << "peer " << s.peer;
      if (t) {
        held.push_back(std::move(t));
      } else {
        ::close(pairs.back()->fd[0]);  // a refused socket stays the caller's
      }
    }
    EXPECT_EQ(gates[0].Live() + gates[1].Live(), static_cast<int>(held.size()));
    EXPECT_EQ(budget.Held(), c.shared.limit > 0 ? static_cast<int>(held.size()) : 0);
    // Every slot comes back; the sockets are closed with their tickets.
    held.clear();
    EXPECT_EQ(gates[0].Live() + gates[1].Live(), 0);
    EXPECT_EQ(budget.Held(), 0);
    for (auto& p : pairs) EXPECT_TRUE(p->PeerSeesEnd());
    // And the same peers are let in again.
    SocketPair again;
    EXPECT_TRUE(gates[0].Admit(again.fd[0], TGatePeer{Addr(2), false, {}}, limits));
  }
}

TEST(ConnectionGate, RefusalsAreReportedAtMostOncePerPeriod) {
  for (auto period : {0ms, 300ms}) {
    SCOPED_TRACE(period.count());
    std::vector<TGateRefusalReport> reports;
    TConnectionGate gate([&](const TGateRefusalReport& r) { reports.push_back(r); }, period);
    const TGateLimits none{0, 0, 0};  // every connection is refused
    SocketPair p;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(gate.Admit(p.fd[0], TGatePeer{Addr(2), false, {}}, none));
    ::close(p.fd[0]);
    if (period == 0ms) {
      ASSERT_EQ(reports.size(), 5u);
      EXPECT_EQ(reports.back().RefusedSinceLast, 1);
      continue;
    }
    // The first at once, the next four held back ...
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].RefusedSinceLast, 1);
    EXPECT_EQ(reports[0].Why, TGateRefusal::AllTaken);
    EXPECT_EQ(DottedAddress(reports[0].Address), "127.0.0.2");
    // ... and counted in the first report after the period.
    std::this_thread::sleep_for(period + 50ms);
    EXPECT_FALSE(gate.Admit(p.fd[0], TGatePeer{Addr(3), false, {}}, none));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].RefusedSinceLast, 5);
    EXPECT_EQ(DottedAddress(reports[1].Address), "127.0.0.3");
    EXPECT_STREQ(GateRefusalText(reports[1].Why), "all connections are taken");
  }
}

// A peer's address as the logs and the handlers see it, every byte in
// its shortest decimal form.
TEST(ConnectionGate, DottedAddressWritesEachByteInDecimal) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.0.100.9", "192.168.1.20", "255.255.255.255",
                           "1.22.199.200"}) {
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    EXPECT_EQ(DottedAddress(a.s_addr), text);
  }
}

TEST(ConnectionGate, StopEndsOpenConnectionsAndWaitsForTheirTickets) {
  TConnectionGate gate;
  const TGateLimits limits{10, 0, 0};
  SocketPair a, b, forgotten, answering;
  TGateTicket ta = gate.Admit(a.fd[0], TGatePeer{Addr(2), false, {}}, limits);
  TGateTicket tb = gate.Admit(b.fd[0], TGatePeer{Addr(3), false, {}}, limits);
  TGateTicket tf = gate.Admit(forgotten.fd[0], TGatePeer{Addr(4), false, {}}, limits);
  TGateTicket tn = gate.Admit(answering.fd[0], TGatePeer{Addr(6), false, {}}, limits);
  ASSERT_TRUE(ta && tb && tf && tn);
  tf.ForgetSocket();  // its owner closes it: the stop leaves it alone
  EXPECT_TRUE(tn.Answering());  // its request is being answered

  gate.Stop();
  EXPECT_TRUE(a.PeerSeesEnd());
  EXPECT_TRUE(b.PeerSeesEnd());
  EXPECT_FALSE(forgotten.PeerSeesEnd());
  EXPECT_FALSE(answering.PeerSeesEnd());
  EXPECT_FALSE(tb.Answering()) << "too late: the stop has ended it";
  SocketPair late;
  EXPECT_EQ(gate.Admit(late.fd[0], TGatePeer{Addr(5), false, {}}, limits).Refusal(),
            TGateRefusal::Stopping);
  // Its answer written, or its time up: it ends too.
  gate.CutAnswering();
  EXPECT_TRUE(answering.PeerSeesEnd());
  tn.Release();

  // The wait lasts until the serving threads let their tickets go.
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    gate.WaitEmpty();
    waited = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(waited.load());
  std::thread([t = std::move(ta)]() mutable { t.Release(); }).join();
  tb.Release();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waited.load());
  tf.Release();
  waiter.join();
  EXPECT_EQ(gate.Live(), 0);
  ::close(forgotten.fd[0]);
  ::close(late.fd[0]);
}

TEST(ByteBudget, LeasesTakeWithinTheLimitAndGiveBack) {
  TByteBudget budget(1000);
  {
    TByteLease a(budget), b(budget);
    EXPECT_TRUE(a.Take(600));
    EXPECT_EQ(a.Room(), 400u);
    EXPECT_TRUE(b.Fits(400));
    EXPECT_FALSE(b.Fits(401));
    EXPECT_FALSE(b.Take(401));  // refused: nothing taken
    EXPECT_EQ(budget.InFlight(), 600);
    EXPECT_TRUE(b.Take(400));
    EXPECT_FALSE(a.Take(1));
    a.Clear();
    EXPECT_EQ(budget.InFlight(), 400);
    // A lower limit holds for what is taken next; a count far past every
    // limit is refused, not wrapped.
    budget.Limit = 500;
    EXPECT_FALSE(a.Take(101));
    EXPECT_FALSE(a.Take(~std::uint64_t{0}));
    EXPECT_TRUE(a.Take(100));
  }
  EXPECT_EQ(budget.InFlight(), 0);  // the leases gave everything back

  budget.Limit = 0;  // no limit
  TByteLease free(budget);
  EXPECT_TRUE(free.Take(std::uint64_t{1} << 40));
  EXPECT_TRUE(free.Fits(std::uint64_t{1} << 62));
}

TEST(ByteBudget, TheSumNeverPassesTheLimitUnderConcurrentLeases) {
  // Below what one lease may ask (up to 31,000 in four takes), so the limit
  // is reached even when a loaded machine runs the threads one at a time;
  // above what one take asks, so every lease gets some.
  constexpr std::int64_t kLimit = 24 * 1024;
  TByteBudget budget(kLimit);
  // What the leases hold together: counted up after a take succeeds and
  // down before the lease gives it back, so it never exceeds the truth.
  std::atomic<std::int64_t> held{0};
  std::atomic<std::int64_t> highest{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        TByteLease lease(budget);
        for (int k = 0; k < 4; ++k) {
          const std::uint64_t n = 1000 + 1500 * ((t + i + k) % 7);
          if (!lease.Take(n)) {
            ++refused;
            break;
          }
          const std::int64_t now = held += static_cast<std::int64_t>(n);
          std::int64_t h = highest.load();
          while (now > h && !highest.compare_exchange_weak(h, now)) {
          }
        }
        held -= lease.Held();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(highest.load(), kLimit);
  EXPECT_GT(refused.load(), 0);  // the limit was reached, not just stayed under
  EXPECT_EQ(budget.InFlight(), 0);
}

}  // namespace
}  // namespace kovel::test
