// The database-service check: a TCP server is found at every address its
// host name resolves to, IPv6 as well as IPv4.

#include "platform/net/TcpProbe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/PrivateHosts.h"

namespace {

using platform::net::AcceptsConnection;
using platform::net::SplitHostPort;

// A listening socket on one loopback address (never accepting: the kernel
// completes the handshake all the same).
class Listener {
 public:
  explicit Listener(bool v6) {
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      int on = 1;
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    ok_ = ok_ && listen(fd_, 16) == 0;
  }
  ~Listener() { close(fd_); }
  bool Ok() const { return ok_; }
  int Port() const { return port_; }
  // Stops listening; the port stays taken, so nobody else answers there.
  void Close() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// Runs Check in a child that sees the given hosts file; its answer.
bool WithHosts(const char* HostsText, const std::function<bool()>& Check) {
  char path[] = "/tmp/castra-hosts-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  castra_test::WriteHostsFile(path, HostsText);
  const bool noneShared = castra_test::NoSharedMounts();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!castra_test::UsePrivateHostsFile(path, noneShared)) _exit(2);
    _exit(Check() ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 2) << "no private hosts file";
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(TcpProbe, SplitHostPort) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  };
  const Case cases[] = {
      {"localhost:3050", "localhost", 3050}, {"127.0.0.1:1", "127.0.0.1", 1},
      {"[::1]:3050", "::1", 3050},           {"::1:3050", "::1", 3050},
      {"db.example:65535", "db.example", 65535},
      {"localhost", nullptr, 0},             {"localhost:", nullptr, 0},
      {":3050", nullptr, 0},                 {"localhost:0", nullptr, 0},
      {"localhost:65536", nullptr, 0},       {"localhost:30x0", nullptr, 0},
      {"localhost:-1", nullptr, 0},          {"[]:3050", nullptr, 0},
      {"[::1:3050", nullptr, 0},
  };
  for (const Case& c : cases) {
    auto hp = SplitHostPort(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(hp.has_value()) << c.text;
    } else {
      ASSERT_TRUE(hp.has_value()) << c.text;
      EXPECT_EQ(hp->Host, c.host) << c.text;
      EXPECT_EQ(hp->Port, c.port) << c.text;
    }
  }
}

TEST(TcpProbe, ListenerOnOneFamilyIsFoundAtItsAddressOnly) {
  Listener v4(false), v6(true);
  ASSERT_TRUE(v4.Ok());
  ASSERT_TRUE(v6.Ok()) << "no IPv6 loopback";
  EXPECT_TRUE(AcceptsConnection("127.0.0.1", v4.Port(), 1000));
  EXPECT_TRUE(AcceptsConnection("::1", v6.Port(), 1000));
  // Each port is taken on the other family by nobody: refused at once.
  EXPECT_FALSE(AcceptsConnection("::1", v4.Port(), 1000));
  EXPECT_FALSE(AcceptsConnection("127.0.0.1", v6.Port(), 1000));
  v4.Close();
  EXPECT_FALSE(AcceptsConnection("127.0.0.1", v4.Port(), 1000));
  EXPECT_FALSE(AcceptsConnection("", v6.Port(), 1000));
}

// Debian's Firebird with its default "RemoteBindAddress = localhost" and the
// standard hosts file listens on [::1]:3050 only; the check finds it there
// through the name, and finds a server on 127.0.0.1 the same way.
TEST(TcpProbe, EveryAddressOfTheNameIsTried) {
  if (!castra_test::PrivateHostsAvailable()) GTEST_SKIP() << "needs root for a private hosts file";
  Listener v4(false), v6(true);
  ASSERT_TRUE(v4.Ok());
  ASSERT_TRUE(v6.Ok());
  const int p6 = v6.Port(), p4 = v4.Port();
  EXPECT_TRUE(WithHosts(castra_test::kDebianHosts, [p6] { return AcceptsConnection("localhost", p6, 1000); }));
  EXPECT_TRUE(WithHosts(castra_test::kDebianHosts, [p4] { return AcceptsConnection("localhost", p4, 1000); }));
  // Where localhost is IPv4 only, a server on ::1 alone is not reachable by
  // that name, for the check as for the database client.
  EXPECT_FALSE(WithHosts(castra_test::kIPv4Hosts, [p6] { return AcceptsConnection("localhost", p6, 1000); }));
}

}  // namespace
