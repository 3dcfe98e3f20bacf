// The drop-counting UDP receiver with real sockets on 127.0.0.1: a small
// receive queue overflowed by bursts, so the kernel's drops are certain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "Clients/common/DatagramReceiver.h"
#include "support/TestSupport.h"

using castra::client::TDatagramReceiver;

namespace {

// The datagram's text and the drops told before it.
using TGot = std::vector<std::pair<std::string, std::uint32_t>>;

std::string Line(int Number) { return "line " + std::to_string(Number); }

void SendLines(int Port, int First, int Count) {
  castra_test::UdpSender sender(Port);
  for (int n = First; n < First + Count; ++n) sender.Send(Line(n));
}

// Everything waiting, in batches of at most 7 (the receiver takes 8 from
// the kernel at a time): no batch is longer than asked.
TGot ReadAll(TDatagramReceiver& Receiver) {
  TGot got;
  int read = 0;
  do {
    read = Receiver.ReadBatch(7, [&](std::string_view Datagram, std::uint32_t MissedBefore) {
      got.emplace_back(std::string(Datagram), MissedBefore);
    });
    EXPECT_LE(read, 7);
  } while (read == 7);
  return got;
}

// The numbers First.. in order, no drop told before any.
void ExpectRun(const TGot& Got, int First) {
  for (std::size_t i = 0; i < Got.size(); ++i)
    EXPECT_EQ(Got[i], TGot::value_type(Line(First + static_cast<int>(i)), 0u)) << i;
}

TEST(DatagramReceiver, TellsEachGapWhereItFellAndOnlyOnce) {
  const int port = castra_test::FreeUdpPort();
  TDatagramReceiver receiver(64, 8);
  ASSERT_FALSE(receiver.Open(port, 16384));

  // A burst the queue cannot hold: what it kept comes first, whole and in
  // order; the rest is dropped unseen so far.
  SendLines(port, 0, 500);
  const TGot first = ReadAll(receiver);
  ASSERT_GT(first.size(), 0u);
  ASSERT_LT(first.size(), 500u);
  ExpectRun(first, 0);
  const auto lostFirst = static_cast<std::uint32_t>(500 - first.size());

  // With room again, the next datagram carries the gap before it.
  SendLines(port, 500, 3);
  EXPECT_EQ(ReadAll(receiver), (TGot{{Line(500), lostFirst}, {Line(501), 0}, {Line(502), 0}}));
  EXPECT_EQ(receiver.TakeLateDrops(), 0u) << "a gap already told is not told again";

  // A burst that ends in drops: told once the queue is read empty, without
  // waiting for another datagram, and not again by the next one.
  SendLines(port, 503, 500);
  const TGot second = ReadAll(receiver);
  ASSERT_LT(second.size(), 500u);
  ExpectRun(second, 503);
  const auto lostSecond = static_cast<std::uint32_t>(500 - second.size());
  EXPECT_EQ(receiver.TakeLateDrops(), lostSecond);
  EXPECT_EQ(receiver.TakeLateDrops(), 0u);
  SendLines(port, 1003, 1);
  EXPECT_EQ(ReadAll(receiver), (TGot{{Line(1003), 0}}));

  EXPECT_EQ(receiver.Received(), first.size() + 3 + second.size() + 1);
  EXPECT_EQ(receiver.Missed(), lostFirst + lostSecond);
  EXPECT_EQ(receiver.Received() + receiver.Missed(), 1004u);
}

TEST(DatagramReceiver, CutsLongDatagramsAndRefusesATakenPort) {
  int port = 0;
  const int taken = castra_test::OpenLoopbackUdp(port);
  TDatagramReceiver receiver(16, 4);
  const auto refused = receiver.Open(port, 65536);
  ::close(taken);
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->Step, "Bind Socket");
  EXPECT_EQ(refused->Error, EADDRINUSE);
  EXPECT_FALSE(receiver.IsOpen());
  EXPECT_EQ(receiver.QueueBytes(), 0);
  EXPECT_EQ(receiver.ReadBatch(10, [](std::string_view, std::uint32_t) { ADD_FAILURE(); }), 0);

  ASSERT_FALSE(receiver.Open(port, 65536));
  EXPECT_GE(receiver.QueueBytes(), 65536) << "the queue asked for (the kernel doubles it for its own use)";
  castra_test::UdpSender sender(port);
  sender.Send(std::string(40, 'x'));
  sender.Send("");
  sender.Send("short");
  TGot got;
  // The first read may come before the datagrams are queued.
  for (int i = 0; i < 100 && got.size() < 3; ++i) {
    for (auto& d : ReadAll(receiver)) got.push_back(d);
    if (got.size() < 3) ::usleep(10000);
  }
  EXPECT_EQ(got, (TGot{{std::string(16, 'x'), 0}, {"", 0}, {"short", 0}}));
}

}  // namespace
