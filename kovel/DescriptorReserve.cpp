#include "kovel/DescriptorReserve.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace kovel {

namespace {

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Held alone while a reserve of the process sheds (its number is free for
// a moment), shared by the listeners' accepts and own opens, so that no
// listener takes that number. Many threads share it on every accept: each
// counts itself in a slot of its own cache line, and the shed waits for
// the slots to empty, so the accepts touch no line in common but the flag.
class TShedLock {
 public:
  void lock_shared() {
    std::atomic<int>& n = slots_[Slot()].Readers;
    for (;;) {
      n.fetch_add(1);
      if (!shedding_.load()) return;
      n.fetch_sub(1);
      std::lock_guard<std::mutex> wait(mu_);  // the shed's end
    }
  }
  void unlock_shared() { slots_[Slot()].Readers.fetch_sub(1); }
  void lock() {
    mu_.lock();
    shedding_.store(true);
    for (TSlot& s : slots_) {
      while (s.Readers.load() != 0) std::this_thread::yield();
    }
  }
  void unlock() {
    shedding_.store(false);
    mu_.unlock();
  }

 private:
  static constexpr int kSlots = 64;
  struct alignas(64) TSlot {
    std::atomic<int> Readers{0};
  };
  static int Slot() {
    static std::atomic<unsigned> next{0};
    thread_local const int slot = static_cast<int>(next.fetch_add(1) % kSlots);
    return slot;
  }

  std::mutex mu_;
  std::atomic<bool> shedding_{false};
  TSlot slots_[kSlots];
};

TShedLock& Shedding() {
  static TShedLock* const lock = new TShedLock();
  return *lock;
}

}  // namespace

int TDescriptorReserve::OpenBeside(const std::function<int()>& Open) {
  std::shared_lock<TShedLock> shedding(Shedding());
  return Open();
}

TDescriptorReserve::TDescriptorReserve() : spare_(OpenSpare()), missing_(spare_ < 0) {}

TDescriptorReserve::~TDescriptorReserve() {
  if (spare_ >= 0) ::close(spare_);
}

bool TDescriptorReserve::OutOfDescriptors(int Errno) { return Errno == EMFILE || Errno == ENFILE; }

void TDescriptorReserve::Refill() {
  if (!missing_.load(std::memory_order_relaxed)) return;
  std::shared_lock<TShedLock> shedding(Shedding());
  // A Refill under way opens it itself.
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (spare_ < 0) spare_ = OpenSpare();
  missing_.store(spare_ < 0);
}

TDescriptorReserve::TAccepted TDescriptorReserve::Accept(int ListenFd) {
  Refill();
  TAccepted a;
  {
    std::shared_lock<TShedLock> shedding(Shedding());
    socklen_t len = sizeof a.Peer;
    a.Fd = ::accept4(ListenFd, reinterpret_cast<sockaddr*>(&a.Peer), &len, SOCK_CLOEXEC);
    a.Error = errno;
  }
  if (a.Fd >= 0) return a;
  if (OutOfDescriptors(a.Error)) {
    // Taken with the reserve and closed at once, never left waiting in
    // the queue (where it would wake the listener again and again).
    a.Shed = Shed(ListenFd, 0, a.ShedPeer);
  } else if (a.Error == ENOBUFS || a.Error == ENOMEM) {
    // Out of memory: the connection waits a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return a;
}

long TDescriptorReserve::OpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(r.rlim_cur);
}

std::string TDescriptorReserve::Why(int Errno) {
  const long limit = OpenFileLimit();
  return std::string(std::strerror(Errno)) +
         (limit > 0 ? "; the open-file limit is " + std::to_string(limit) : std::string());
}

bool TDescriptorReserve::Shed(int ListenFd, int WaitMs, std::uint32_t& Peer) {
  Peer = 0;
  // EMFILE comes before accept() looks for a connection: make sure one is
  // there, so that the reserve is never given up for a wait.
  pollfd p{ListenFd, POLLIN, 0};
  if (::poll(&p, 1, WaitMs < 0 ? 0 : WaitMs) <= 0 || (p.revents & POLLIN) == 0) return false;
  int fd = -1;
  int err = 0;
  sockaddr_in peer{};
  {
    std::unique_lock<TShedLock> shedding(Shedding());
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_ >= 0) {
      ::close(spare_);
      spare_ = -1;
    }
    socklen_t len = sizeof peer;
    fd = ::accept4(ListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    err = errno;
    if (fd >= 0) ::close(fd);
    spare_ = OpenSpare();
    missing_.store(spare_ < 0);
  }
  if (fd < 0) {
    // The freed number went to another thread: the connection waits for
    // the next try, and the caller does not spin meanwhile.
    if (OutOfDescriptors(err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  }
  if (peer.sin_family == AF_INET) Peer = peer.sin_addr.s_addr;
  return true;
}

}  // namespace kovel
