// The bounds of an answer that SendReceiveTCPData (and tcp_send_recv_data)
// waits for: a peer that trickles bytes without the line end meets the
// deadline, one that floods them meets the size cap.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Castra/script/PeerSend.h"
#include "support/TestSupport.h"

using castra::script::TMySocketStreamClient;
using Clock = std::chrono::steady_clock;

namespace {

// Takes one connection on 127.0.0.1 and hands it to Talk until the test
// ends.
class TOnePeer {
 public:
  explicit TOnePeer(std::function<void(int Fd, const std::atomic<bool>& Stop)> Talk) {
    FListen = castra_test::ListenTcp("127.0.0.1", FPort);
    FThread = std::thread([this, Talk] {
      pollfd p{FListen, POLLIN, 0};
      while (!FStop && poll(&p, 1, 50) <= 0) {
      }
      if (FStop) return;
      int fd = accept(FListen, nullptr, nullptr);
      Talk(fd, FStop);
      close(fd);
    });
  }
  ~TOnePeer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }

 private:
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

TEST(PeerSend, ATricklingPeerMeetsTheAnswerDeadline) {
  TOnePeer peer([](int Fd, const std::atomic<bool>& Stop) {
    while (!Stop && send(Fd, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  TMySocketStreamClient client(peer.Port(), "127.0.0.1");
  client.AnswerDeadline = std::chrono::milliseconds(1000);
  std::string answer;
  const auto t0 = Clock::now();
  EXPECT_EQ(client.SendAndReceive("ping", "utf8", answer, false, true), castra::script::kSendDeadline);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(answer, "");
}

TEST(PeerSend, AFloodingPeerMeetsTheSizeCap) {
  TOnePeer peer([](int Fd, const std::atomic<bool>& Stop) {
    const std::string block(64 * 1024, 'x');
    while (!Stop && send(Fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  TMySocketStreamClient client(peer.Port(), "127.0.0.1");
  std::string answer;
  EXPECT_EQ(client.SendAndReceive("ping", "utf8", answer, false, true), castra::script::kSendAnswerTooLong);
  EXPECT_EQ(answer, "");
}
