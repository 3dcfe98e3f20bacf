// The descriptor a listener keeps in reserve, in a process that has no
// other descriptor free: a connection that accept() cannot take is taken
// with the reserve and closed at once, again and again, and a listener
// with nothing waiting is not kept spinning; a reserve that went missing
// is opened again as soon as a descriptor is free, before a connection
// takes it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "kovel/DescriptorReserve.h"
#include "support/TestSupport.h"

namespace kovel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Takes every descriptor the process has free (under a soft limit lowered
// for the purpose) until it goes, and gives them back.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(probe + 16);
    ::close(probe);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~NoDescriptorsLeft() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Gives one descriptor back.
  void FreeOne() {
    ::close(taken_.back());
    taken_.pop_back();
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A socket that connects to Port on 127.0.0.1 when asked (made now, while
// descriptors are free).
class Peer {
 public:
  Peer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Peer() { ::close(fd_); }
  bool Connect(int Port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
           ::send(fd_, "SMG", 3, MSG_NOSIGNAL) == 3;
  }
  // True when the other end closed within Ms.
  bool Closed(int Ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, Ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_;
};

TEST(DescriptorReserve, TakesAndClosesWhatAcceptCannotTake) {
  int port = 0;
  const int listener = castra_test::ListenTcp("127.0.0.1", port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK), 0);

  TDescriptorReserve reserve;
  Peer first, second;
  {
    NoDescriptorsLeft none;
    for (Peer* p : {&first, &second}) {
      ASSERT_TRUE(p->Connect(port));
      ASSERT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);
      ASSERT_TRUE(TDescriptorReserve::OutOfDescriptors(errno));
      std::uint32_t peer = 0;
      EXPECT_TRUE(reserve.Shed(listener, 0, peer));
      EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
      EXPECT_TRUE(p->Closed(2000));
    }
    // Nothing waits: the call returns after its wait, with nothing shed.
    const auto start = Clock::now();
    std::uint32_t peer = 0;
    EXPECT_FALSE(reserve.Shed(listener, 200, peer));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  }
  ::close(listener);
}

// A reserve that could not be opened (or whose number another part of the
// process took) is opened again by the listener's next accept, ahead of
// the connection, once one descriptor is free: the connection is shed and
// the reserve is there for the next exhaustion, rather than the
// connection taking the number and the next one being left in the queue.
TEST(DescriptorReserve, IsOpenedAgainAsSoonAsADescriptorIsFree) {
  int port = 0;
  const int listener = castra_test::ListenTcp("127.0.0.1", port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK), 0);
  Peer first, second;
  {
    NoDescriptorsLeft none;
    TDescriptorReserve reserve;
    EXPECT_FALSE(reserve.Held());
    reserve.Refill();
    EXPECT_FALSE(reserve.Held());  // still none free
    none.FreeOne();
    for (Peer* p : {&first, &second}) {
      ASSERT_TRUE(p->Connect(port));
      const TDescriptorReserve::TAccepted a = reserve.Accept(listener);
      EXPECT_EQ(a.Fd, -1);
      EXPECT_TRUE(TDescriptorReserve::OutOfDescriptors(a.Error));
      EXPECT_TRUE(a.Shed);
      EXPECT_EQ(a.ShedPeer, htonl(INADDR_LOOPBACK));
      EXPECT_TRUE(reserve.Held());
      EXPECT_TRUE(p->Closed(2000));
    }
  }
  ::close(listener);
}

}  // namespace
}  // namespace kovel::test
