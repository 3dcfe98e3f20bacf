/*
 * Splits a text into host and port, and tells whether a TCP server accepts connections by making
 * one and closing it without sending anything. AcceptsConnection resolves the name and passes the
 * addresses one after another to ConnectOne, until one succeeds or the time is used up.
 */
#include "platform/net/TcpProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace platform::net {

namespace {

using Clock = std::chrono::steady_clock;

// No name of a database host has more addresses worth trying than this.
constexpr int kMaxAddresses = 16;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One non-blocking connect, given up after ms.
bool ConnectOne(const addrinfo& a, int ms) {
  const int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, a.ai_addr, a.ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, MsLeft(deadline));
      // A signal cut the wait short; the time left is worked out again from the fixed deadline, so
      // repeated signals cannot stretch it.
      if (r < 0 && errno == EINTR) continue;
      if (r == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // Being writable only means that the attempt has ended; SO_ERROR tells a connection from a
        // refusal.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<THostPort> SplitHostPort(const std::string& HostPort) {
  // "::1:3050" gives host "::1" and port 3050, and so does "[::1]:3050" once its brackets are
  // taken off below.
  const auto colon = HostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = HostPort.substr(0, colon);
  const std::string port = HostPort.substr(colon + 1);
  // At most five digits keep n within 99999, so it cannot overflow before the range check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  return THostPort{host, n};
}

bool AcceptsConnection(const std::string& Host, int Port, int TimeoutMs) {
  if (Host.empty() || Port < 1 || Port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &res) != 0) return false;
  std::vector<const addrinfo*> addrs;
  for (const addrinfo* a = res; a != nullptr && addrs.size() < kMaxAddresses; a = a->ai_next)
    addrs.push_back(a);

  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  bool ok = false;
  for (std::size_t i = 0; i < addrs.size() && !ok; ++i) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    // An even share of what is left, so one silent address cannot take the
    // time of those behind it.
    const int share = left / static_cast<int>(addrs.size() - i);
    // With 1000 ms left and three addresses the first gets 333 ms. When fewer milliseconds than
    // addresses remain, the share rounds down to 0 and the address gets all that is left.
    ok = ConnectOne(*addrs[i], share > 0 ? share : left);
  }
  ::freeaddrinfo(res);
  return ok;
}

}  // namespace platform::net
