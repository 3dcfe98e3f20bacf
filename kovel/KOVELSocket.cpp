#include "kovel/KOVELSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kovel {

namespace {

// Reads and writes go through in pieces of at most this many bytes.
constexpr std::size_t kPiece = 64 * 1024;

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One non-blocking connect to addr, finished within timeoutMs.
int ConnectOne(const sockaddr* addr, socklen_t len, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, len) == 0) return fd;
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    int err = 0;
    socklen_t elen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) return fd;
    break;
  }
  ::close(fd);
  return -1;
}

}  // namespace

TKOVELSocket& TKOVELSocket::operator=(TKOVELSocket&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    ioTimeoutMs_ = o.ioTimeoutMs_;
    o.fd_ = -1;
  }
  return *this;
}

TKOVELSocket TKOVELSocket::Connect(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (port < 0 || port > 65535 ||
      ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0)
    return TKOVELSocket();
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next)
    fd = ConnectOne(a->ai_addr, a->ai_addrlen, timeoutMs);
  ::freeaddrinfo(res);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return TKOVELSocket(fd);
}

void TKOVELSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool TKOVELSocket::WaitFor(short events, int ms) const {
  if (fd_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return true;  // ready, or an error/hang-up the next call reports
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TKOVELSocket::WaitReadable(int ms) const { return WaitFor(POLLIN, ms); }

bool TKOVELSocket::ReadLine(std::size_t maxLen, std::string& line) {
  line.clear();
  std::size_t taken = 0;
  char buf[1024];
  while (taken < maxLen) {
    if (!WaitFor(POLLIN, ioTimeoutMs_)) break;
    std::size_t want = std::min(sizeof buf, maxLen - taken);
    // Look first, so that nothing behind the zero byte is consumed.
    ssize_t n = ::recv(fd_, buf, want, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    auto* zero = static_cast<char*>(std::memchr(buf, '\0', static_cast<std::size_t>(n)));
    std::size_t use = zero ? static_cast<std::size_t>(zero - buf) + 1 : static_cast<std::size_t>(n);
    ssize_t got = ::recv(fd_, buf, use, MSG_DONTWAIT);
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
    if (zero && static_cast<std::size_t>(got) == use) {
      line.append(buf, use - 1);
      return true;
    }
    line.append(buf, static_cast<std::size_t>(got));
  }
  return taken > 0;
}

bool TKOVELSocket::ReadExact(char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (!WaitFor(POLLIN, ioTimeoutMs_)) return false;
    ssize_t got = ::recv(fd_, p + done, std::min(kPiece, n - done), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool TKOVELSocket::ReadExact(std::string& out, std::size_t n) {
  out.resize(n);
  return ReadExact(out.data(), n);
}

bool TKOVELSocket::WriteAll(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!WaitFor(POLLOUT, ioTimeoutMs_)) return false;
    ssize_t put = ::send(fd_, data.data() + done, std::min(kPiece, data.size() - done),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool TKOVELSocket::SendLine(std::string_view text) {
  std::string line(text);
  line.push_back('\0');
  return WriteAll(line);
}

std::string TKOVELSocket::PeerAddress() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      a.sin_family != AF_INET)
    return "";
  char text[INET_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return "";
  return text;
}

}  // namespace kovel
