// The listener's limits as the configuration file sets them, seen from
// peers of the real Castra program: 127.0.0.2 and 127.0.0.3 stand for other
// hosts, 127.0.0.1 (the harness) is this host.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/CastraServer.h"

using namespace castra_test;

namespace {

// A TCP connection to the server from a given local address.
class Peer {
 public:
  Peer(int port, const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &b.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
          ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool ok() const { return ok_; }

  // Sends a command line; what comes back within ms: the answer line, or
  // "closed" when the server ends the connection first, or "" when
  // nothing came.
  std::string Ask(const std::string& line, int ms) {
    std::string bytes = line + std::string(1, '\0');
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return "closed";
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char c;
      if (::recv(fd_, &c, 1, 0) <= 0) return got.empty() ? "closed" : got;
      if (c == '\0') return got;
      got.push_back(c);
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace

TEST(ListenerSettings, AllowedNetworksCloseOtherPeersAtOnce) {
  CastraServer::Options o;
  o.Settings["ServiceMain/AllowedNetworks"] = "127.0.0.3";
  CastraServer s(o);
  s.Start();  // the harness, on 127.0.0.1, is this host: always served
  EXPECT_TRUE(s.Log().WaitFor("allowed networks 127.0.0.3"));
  {
    Peer outside(s.Port(), "127.0.0.2");
    ASSERT_TRUE(outside.ok());
    EXPECT_EQ(outside.Ask("SMG:100", 2000), "closed");
  }
  {
    Peer inside(s.Port(), "127.0.0.3");
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(inside.Ask("SMG:100", 2000), "OK");
  }
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
}

TEST(ListenerSettings, ABadNetworkListStopsTheStart) {
  CastraServer::Options o;
  o.Settings["ServiceMain/AllowedNetworks"] = "192.168.1.0/40";
  CastraServer s(o);
  EXPECT_THROW(s.Start(), std::runtime_error);
  EXPECT_TRUE(s.Log().WaitFor("bad allowed network \"192.168.1.0/40\""));
}

TEST(ListenerSettings, OnePeerHoldsAtMostItsShare) {
  CastraServer::Options o;
  o.Settings["ServiceMain/MaxConnectionsPerPeer"] = "3";
  CastraServer s(o);
  s.Start();
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Peer>(s.Port(), "127.0.0.2"));
    ASSERT_EQ(held.back()->Ask("SMG:100", 2000), "OK");  // held mid-exchange
  }
  Peer fourth(s.Port(), "127.0.0.2");
  EXPECT_EQ(fourth.Ask("SMG:100", 2000), "closed");
  Peer other(s.Port(), "127.0.0.3");
  EXPECT_EQ(other.Ask("SMG:100", 2000), "OK");
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
}
