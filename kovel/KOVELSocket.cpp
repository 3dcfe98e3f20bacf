/*
 * Gives one TCP socket reads, writes and a connect that are bounded in time. The reads pass
 * through RecvSome and the writes through SendSome; both ask Allowed how long they may still wait,
 * hand that to the kernel as a socket time-out, and add the bytes moved to the count from which
 * Allowed extends the exchange deadline. Small reads go through buf_, whose unread bytes lie
 * between pos_ and end_ and must be used up before anything is received straight into a caller's
 * memory. An object keeps its state without a lock, so one thread at a time may use it.
 */
#include "kovel/KOVELSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

namespace kovel {

namespace {

// Reads and writes go through in pieces of at most this many bytes, so
// that the exchange limit sees the bytes move.
constexpr std::size_t kPiece = 1024 * 1024;
// The first room a growing read makes (less when fewer bytes are due).
constexpr std::size_t kFirstRoom = 64 * 1024;

// The coarse monotonic clock in milliseconds: read without a system call
// and cheap enough for every operation; its few milliseconds of
// granularity do not matter to limits of seconds.
std::int64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, because poll() takes a negative time-out as a wait without end.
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
  // The deadline is fixed once, so a wait interrupted by signals resumes with what is left and
  // does not start afresh.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // A failed connect makes the socket writable too; only SO_ERROR tells success from refusal.
    int err = 0;
    socklen_t elen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) return fd;
    break;
  }
  ::close(fd);
  return -1;
}

}  // namespace

TKOVELSocket::TKOVELSocket(TKOVELSocket&& o) noexcept { *this = std::move(o); }

TKOVELSocket& TKOVELSocket::operator=(TKOVELSocket&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    ioTimeoutMs_ = o.ioTimeoutMs_;
    rcvTimeoutMs_ = o.rcvTimeoutMs_;
    sndTimeoutMs_ = o.sndTimeoutMs_;
    blocking_ = o.blocking_;
    closed_ = o.closed_;
    limitStartMs_ = o.limitStartMs_;
    graceMs_ = o.graceMs_;
    minRate_ = o.minRate_;
    extraMs_ = o.extraMs_;
    pausedAtMs_ = o.pausedAtMs_;
    limited_ = o.limited_;
    expired_ = o.expired_;
    moved_ = o.moved_;
    // Only the unread bytes move, to the front of the buffer: with pos_ 10 and end_ 50 the new
    // object has pos_ 0 and end_ 40.
    pos_ = 0;
    end_ = o.end_ - o.pos_;
    std::memcpy(buf_, o.buf_ + o.pos_, end_);
    o.fd_ = -1;
    o.pos_ = o.end_ = 0;
  }
  return *this;
}

TKOVELSocket TKOVELSocket::Connect(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  // The port is checked first, so on a bad one no lookup is made and res is still null, with
  // nothing to free.
  if (port < 0 || port > 65535 ||
      ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0)
    return TKOVELSocket();
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next)
    fd = ConnectOne(a->ai_addr, a->ai_addrlen, timeoutMs);
  ::freeaddrinfo(res);
  if (fd < 0) return TKOVELSocket();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TKOVELSocket s(fd);
  s.MakeBlocking();
  return s;
}

void TKOVELSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  pos_ = end_ = 0;
}

void TKOVELSocket::SetExchangeLimit(int graceMs, std::int64_t minBytesPerSecond) {
  limitStartMs_ = NowMs();
  graceMs_ = std::max(graceMs, 0);
  minRate_ = std::max<std::int64_t>(minBytesPerSecond, 0);
  extraMs_ = 0;
  pausedAtMs_ = -1;
  // The byte count restarts with the clock, so bytes of an earlier exchange earn no time in this
  // one.
  moved_ = 0;
  limited_ = graceMs_ > 0 || minRate_ > 0;
  expired_ = false;
}

void TKOVELSocket::PauseExchange() {
  // A second pause before a resume keeps the first start time, so no paused time is lost.
  if (limited_ && pausedAtMs_ < 0) pausedAtMs_ = NowMs();
}

void TKOVELSocket::ResumeExchange() {
  if (pausedAtMs_ < 0) return;
  extraMs_ += NowMs() - pausedAtMs_;
  pausedAtMs_ = -1;
}

// The deadline is start + paused time + grace + the time earned by the bytes moved. With a grace
// of 60000 ms, a rate of 1024 and 1048576 bytes moved, 1024000 ms are earned and the exchange may
// last 1084000 ms.
std::int64_t TKOVELSocket::Allowed(int waitMs) {
  std::int64_t left = std::max(waitMs, 0);
  if (!limited_) return left;
  const std::int64_t now = NowMs();
  // While paused, the time since the pause does not count either.
  std::int64_t deadline =
      limitStartMs_ + extraMs_ + graceMs_ + (pausedAtMs_ >= 0 ? now - pausedAtMs_ : 0);
  if (minRate_ > 0) {
    // Whole seconds and remainder are computed apart so that a huge count is not multiplied by
    // 1000. For 1536 bytes at 1024 per second: 1000 + 512 * 1000 / 1024 = 1500 ms.
    const std::uint64_t earned = moved_ / static_cast<std::uint64_t>(minRate_) * 1000 +
                                 moved_ % static_cast<std::uint64_t>(minRate_) * 1000 /
                                     static_cast<std::uint64_t>(minRate_);
    deadline += static_cast<std::int64_t>(
        std::min<std::uint64_t>(earned, std::numeric_limits<std::int64_t>::max() / 4));
  }
  const std::int64_t untilDeadline = deadline - now;
  if (untilDeadline <= 0) {
    expired_ = true;
    return 0;
  }
  return std::min(left, untilDeadline);
}

// The kernel's time-outs act only on a blocking socket; on a non-blocking one recv would return
// EAGAIN at once and the loops here would spin.
bool TKOVELSocket::MakeBlocking() {
  if (blocking_) return true;
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  blocking_ = true;
  return true;
}

// The value in applied mirrors the kernel's setting and changes only when setsockopt succeeds.
// With 4000 applied, a wait of 10000 keeps it (4000 * 4 >= 10000); a wait of 3000 sets it anew, as
// would 10000 with 2000 applied.
bool TKOVELSocket::SetKernelTimeout(int option, int& applied, std::int64_t ms) {
  // A zero time-out would mean no time-out at all.
  const int want = static_cast<int>(std::clamp<std::int64_t>(ms, 1, 24LL * 3600 * 1000));
  // A shorter kernel time-out than the wait is fine: the wait goes on in
  // several kernel waits. So the time-out changes only when it is too long
  // for the wait, or so short that the wait would spin.
  if (applied > 0 && applied <= want && applied * 4 >= want) return true;
  timeval tv{want / 1000, (want % 1000) * 1000};
  if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) return false;
  applied = want;
  return true;
}

long TKOVELSocket::RecvSome(char* p, std::size_t n, int waitMs) {
  if (fd_ < 0) return -1;
  if (closed_) return 0;
  if (!MakeBlocking()) return -1;
  const std::int64_t start = NowMs();
  bool first = true;
  for (;;) {
    // A long wait runs as several kernel waits of at most the I/O limit,
    // so that the kernel's time-out rarely needs to change.
    const std::int64_t left = Allowed(static_cast<int>(waitMs - (NowMs() - start)));
    // The first pass goes on with no time left, to take bytes already there, unless the exchange
    // itself has expired.
    if (left <= 0 && (expired_ || !first)) return -1;
    if (left > 0 && !SetKernelTimeout(SO_RCVTIMEO, rcvTimeoutMs_,
                                      std::min<std::int64_t>(left, ioTimeoutMs_)))
      return -1;
    // A wait of nothing still takes what is there already.
    ssize_t got = ::recv(fd_, p, n, left > 0 ? 0 : MSG_DONTWAIT);
    first = false;
    if (got > 0) {
      moved_ += static_cast<std::uint64_t>(got);
      return got;
    }
    if (got == 0) {
      closed_ = true;
      return 0;
    }
    // EAGAIN here means only that one kernel wait ran out; the next pass works out whether time
    // remains.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    closed_ = true;
    return -1;
  }
}

long TKOVELSocket::SendSome(const char* p, std::size_t n) {
  if (fd_ < 0 || !MakeBlocking()) return -1;
  const std::int64_t start = NowMs();
  for (;;) {
    const std::int64_t left = Allowed(static_cast<int>(ioTimeoutMs_ - (NowMs() - start)));
    if (left <= 0) return -1;
    if (!SetKernelTimeout(SO_SNDTIMEO, sndTimeoutMs_, left)) return -1;
    ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      moved_ += static_cast<std::uint64_t>(put);
      return put;
    }
    if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // closed_ is left alone, so bytes the peer sent before the failure can still be read.
    return -1;
  }
}

// Discards whatever the buffer holds, so call it only when Buffered() is 0.
bool TKOVELSocket::Fill(int waitMs) {
  pos_ = end_ = 0;
  long got = RecvSome(buf_, sizeof buf_, waitMs);
  if (got <= 0) return false;
  end_ = static_cast<std::size_t>(got);
  return true;
}

// Waits by really reading into buf_, so the next read finds those bytes without another system
// call.
bool TKOVELSocket::WaitReadable(int ms) {
  if (fd_ < 0) return false;
  if (Buffered() > 0 || closed_) return true;
  if (Fill(ms)) return true;
  return closed_;  // the close is there to be read; a time-out is not
}

// A zero byte in first place gives an empty line and true. A cut line also returns true, so the
// result does not tell whether the zero byte was seen.
bool TKOVELSocket::ReadLine(std::size_t maxLen, std::string& line) {
  line.clear();
  std::size_t taken = 0;
  while (taken < maxLen) {
    if (Buffered() == 0 && !Fill(ioTimeoutMs_)) break;
    const std::size_t avail = std::min(Buffered(), maxLen - taken);
    const char* from = buf_ + pos_;
    if (auto* zero = static_cast<const char*>(std::memchr(from, '\0', avail))) {
      const std::size_t use = static_cast<std::size_t>(zero - from);
      line.append(from, use);
      pos_ += use + 1;
      return true;
    }
    line.append(from, avail);
    pos_ += avail;
    taken += avail;
  }
  return taken > 0;
}

// On failure the bytes that did arrive are in p and gone from the stream, so the read cannot
// simply be repeated.
bool TKOVELSocket::ReadExact(char* p, std::size_t n) {
  std::size_t done = std::min(n, Buffered());
  std::memcpy(p, buf_ + pos_, done);
  pos_ += done;
  while (done < n) {
    long got = RecvSome(p + done, std::min(kPiece, n - done), ioTimeoutMs_);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool TKOVELSocket::ReadExact(std::string& out, std::size_t n, const GrowCheck& mayGrow) {
  out.clear();
  std::size_t done = 0;
  try {
    while (done < n) {
      if (done == out.size()) {
        // No room left: make more only once the next bytes are here.
        if (Buffered() == 0 && !Fill(ioTimeoutMs_)) break;
        // Room doubles up to n: for 200000 bytes it goes 65536, 131072, 200000, and mayGrow is
        // asked for 65536, 65536 and 68928.
        const std::size_t room = std::min(n, std::max(out.size() * 2, kFirstRoom));
        if (mayGrow && !mayGrow(room - out.size())) break;
        out.resize(room);
      }
      if (Buffered() > 0) {
        const std::size_t take = std::min(Buffered(), out.size() - done);
        std::memcpy(out.data() + done, buf_ + pos_, take);
        pos_ += take;
        done += take;
        continue;
      }
      // Reached only with the buffer empty; otherwise later bytes would land ahead of buffered
      // ones.
      long got = RecvSome(out.data() + done, std::min(kPiece, out.size() - done), ioTimeoutMs_);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
  } catch (const std::bad_alloc&) {
  }
  // Cuts off room not yet filled, also after a refused growth or failed allocation.
  out.resize(done);
  return done == n;
}

// The I/O limit starts again with each piece sent, so only the exchange limit bounds the whole
// write.
bool TKOVELSocket::WriteAll(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    long put = SendSome(data.data() + done, std::min(kPiece, data.size() - done));
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool TKOVELSocket::SendLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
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
