// What a Cancel leaves behind: a request stopped before it reached the
// server was surely not done, one stopped after it went out whole (only its
// reply was not read) may have been done. The relay in front of the real
// server holds the reply, so the request is carried out and the client
// still waits when the user cancels.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "Clients/common/MastersRequests.h"
#include "ClientTestSupport.h"
#include "kovel/KOVELCancel.h"
#include "support/CastraServer.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

using namespace castra::client;

namespace {

class CancelAfterSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    client_test::UseShortClientWaits();
    server_ = new castra_test::CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("MASTERS", "ONLINE")) << server_->StderrText();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TServerLink Direct() { return {"127.0.0.1", server_->Port()}; }

  static castra_test::CastraServer* server_;
};

castra_test::CastraServer* CancelAfterSend::server_ = nullptr;

TEST_F(CancelAfterSend, AStopAfterTheRequestWentOutMayHaveChangedTheServer) {
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  relay.HoldReplies(true);
  kovel::TKOVELCancel cancel;
  TServerLink link("127.0.0.1", relay.Port());
  link.CancelWith(&cancel);
  std::thread stopper([&] {
    relay.WaitHeld(30000);  // the server has answered: the master is made
    cancel.Cancel();
  });
  const TRequestOutcome made = CreateMaster(link, "HeldReply", "made while the reply was held");
  ASSERT_TRUE(relay.WaitHeld(0)) << "stopped before the reply came";
  stopper.join();
  EXPECT_TRUE(made.Cancelled());
  EXPECT_TRUE(made.Sent);
  EXPECT_TRUE(made.MayHaveRun());
  EXPECT_TRUE(MasterExist(Direct(), "HeldReply").Ok) << "the stopped request was carried out";
}

TEST_F(CancelAfterSend, AStopBeforeTheServerTookTheRequestChangedNothing) {
  castra_test::SilentPeer silent;  // never answers the command line
  ASSERT_TRUE(silent.Ok());
  castra_test::TcpRelay relay("127.0.0.1", silent.Port());
  kovel::TKOVELCancel cancel;
  TServerLink link("127.0.0.1", relay.Port());
  link.CancelWith(&cancel);
  std::thread stopper([&] {
    // Once the command line has reached the peer: the link waits for its
    // answer, the request itself still here.
    for (int i = 0; i < 3000 && relay.ClientBytes().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel.Cancel();
  });
  const TRequestOutcome made = CreateMaster(link, "NeverSent", "");
  stopper.join();
  EXPECT_TRUE(made.Cancelled());
  EXPECT_FALSE(made.Sent);
  EXPECT_FALSE(made.MayHaveRun());
  // A later request of a stopped link is not sent at all.
  const TRequestOutcome later = CreateMaster(link, "NeverSent", "");
  EXPECT_TRUE(later.Cancelled());
  EXPECT_FALSE(later.MayHaveRun());
}

TEST_F(CancelAfterSend, AnAnsweredRequestWasSentAndLeavesNoDoubt) {
  const TRequestOutcome made = CreateMaster(Direct(), "Answered", "");
  ASSERT_TRUE(made.Ok) << made.Error;
  EXPECT_TRUE(made.Sent);
  EXPECT_FALSE(made.MayHaveRun());
  const TRequestOutcome again = CreateMaster(Direct(), "Answered", "");  // answered either way
  EXPECT_TRUE(again.Answered);
  EXPECT_FALSE(again.MayHaveRun());
  castra_test::ClosedTcpPort nobody;
  const TRequestOutcome closed = CreateMaster({"127.0.0.1", nobody.Port()}, "Closed", "");
  EXPECT_FALSE(closed.Sent);
  EXPECT_FALSE(closed.MayHaveRun());
}

// A peer that takes the command line and the request whole, then answers
// Refusal in place of a reply.
TEST_F(CancelAfterSend, ARequestTheServerCouldNotReadRanNothing) {
  for (const char* refusal : {"E5", "E6", "E8"}) {
    SCOPED_TRACE(refusal);
    int port = 0;
    const int listener = castra_test::ListenTcp("127.0.0.1", port);
    ASSERT_GE(listener, 0);
    std::thread peer([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      auto readLine = [fd] {
        std::string line;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\0') line += c;
        return line;
      };
      const std::string command = readLine();  // "MSG:<size>"
      std::size_t left = std::stoul(command.substr(command.find(':') + 1));
      ::send(fd, "OK", 3, MSG_NOSIGNAL);
      char buf[4096];
      while (left > 0) {
        const ssize_t n = ::recv(fd, buf, std::min(left, sizeof buf), 0);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
      ::send(fd, refusal, 3, MSG_NOSIGNAL);
      ::close(fd);
    });
    const TRequestOutcome made = CreateMaster({"127.0.0.1", port}, "Refused", "");
    peer.join();
    ::close(listener);
    EXPECT_FALSE(made.Ok);
    EXPECT_FALSE(made.Sent);
    EXPECT_FALSE(made.MayHaveRun());
  }
}

}  // namespace
