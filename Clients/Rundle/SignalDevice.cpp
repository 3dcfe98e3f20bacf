/*
 * Serves one state byte over TCP, with one accepting thread and a thread for each admitted
 * connection. Start opens the listener and a wake pipe, then runs AcceptLoop, which hands
 * connections to Serve. They share the atomic FState, so a write on one connection shows in later
 * reads on the others. Stop wakes the threads through the pipe and joins them before closing the
 * descriptors they poll.
 */
#include "Clients/Rundle/SignalDevice.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace rundle {

namespace {

bool SendAll(int Fd, const unsigned char* Data, std::size_t Size) {
  while (Size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error; without it SIGPIPE could end
    // the whole process.
    const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TSignalDevice::~TSignalDevice() { Stop(); }

bool TSignalDevice::Start(int Port, std::string& Error) {
  Stop();
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  // With IPV6_V6ONLY off, the one IPv6 socket takes IPv4 clients too.
  const int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<std::uint16_t>(Port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    Error = "port " + std::to_string(Port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::pipe2(FWake, O_CLOEXEC) != 0) {
    Error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Set before the thread starts, since AcceptLoop polls it; Stop also takes a negative value to
  // mean nothing is running.
  FListen = fd;
  try {
    FAcceptor = std::thread([this] { AcceptLoop(); });
  } catch (const std::exception& e) {
    // A machine out of threads: the port is not served, and says why.
    Error = std::string("no thread for the port: ") + e.what();
    ::close(FWake[0]);
    ::close(FWake[1]);
    ::close(fd);
    FListen = -1;
    FWake[0] = FWake[1] = -1;
    return false;
  }
  return true;
}

void TSignalDevice::Stop() {
  if (FListen < 0) return;
  const char b = 1;
  (void)!::write(FWake[1], &b, 1);
  // The acceptor goes first: after that nothing adds to FThreads, so the list swapped out below is
  // complete. The wake byte is never read, so the pipe stays readable and ends every thread's
  // poll, not just one.
  if (FAcceptor.joinable()) FAcceptor.join();
  std::list<TConnection> threads;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    threads.swap(FThreads);
  }
  for (TConnection& c : threads) c.Thread.join();
  ::close(FListen);
  ::close(FWake[0]);
  ::close(FWake[1]);
  FListen = -1;
  FWake[0] = FWake[1] = -1;
}

void TSignalDevice::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (FActive.load() >= MaxConnections) {
      ::close(fd);
      continue;
    }
    // Counted before the thread exists; Serve gives the place back as it ends, or the catch below
    // does when no thread was made.
    ++FActive;
    std::lock_guard<std::mutex> lock(FMutex);
    // The threads of connections that have ended are joined here, so that
    // many short connections leave nothing behind.
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      if (it->Done->load()) {
        it->Thread.join();
        it = FThreads.erase(it);
      } else {
        ++it;
      }
    }
    // Without a thread (or the memory) for it, the connection is closed
    // as one past the limit is, and the device serves on. Its place in
    // the list is made first: a thread once started is never dropped
    // unjoined.
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      FThreads.push_back({std::thread(), done});
      try {
        FThreads.back().Thread = std::thread([this, fd, done] {
          Serve(fd);
          done->store(true);
        });
      } catch (...) {
        FThreads.pop_back();
        throw;
      }
    } catch (const std::exception&) {
      ::close(fd);
      --FActive;
    }
  }
}

void TSignalDevice::Serve(int Fd) {
  bool awaitingState = false;
  for (;;) {
    pollfd p[2] = {{Fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    // The wait starts anew on each pass, so even skipped bytes keep the connection open; r is 0
    // when it runs out.
    const int r = ::poll(p, 2, SilenceMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || p[1].revents != 0) break;
    unsigned char buf[256];
    const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool ok = true;
    for (ssize_t i = 0; i < n && ok; ++i) {
      const unsigned char c = buf[i];
      // The flag outlives a read, and the byte after W is state whatever its value. W, 5, R stores
      // 5, sends ACK and a zero, then R, 5, 0; W, R stores 82, the code of R, and reads nothing.
      if (awaitingState) {
        awaitingState = false;
        FState.store(c);
        static const unsigned char ack[4] = {'A', 'C', 'K', 0};
        ok = SendAll(Fd, ack, sizeof ack);
      } else if (c == 'R' || c == 'F') {
        const unsigned char reply[3] = {c, FState.load(), 0};
        ok = SendAll(Fd, reply, sizeof reply);
      } else if (c == 'W' || c == 'U') {
        awaitingState = true;
      }
    }
    if (!ok) break;
  }
  ::close(Fd);
  --FActive;
}

}  // namespace rundle
