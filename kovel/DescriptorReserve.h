// TDescriptorReserve: the one descriptor a listener keeps in reserve for
// the moment the process has none free. accept() then fails (EMFILE, or
// ENFILE when the whole system is out) and the connection would stay in
// the listen queue, its peer waiting for an answer that never comes, and
// the listener woken for it again and again. With the reserve the
// listener gives that descriptor up for a moment, takes the connection
// with it, closes it at once (the peer sees its end) and opens the reserve
// again.
//
// Another thread of the process may take the freed number first; then the
// connection cannot be taken this time, and Shed waits a little before it
// returns, so that a listener that loops on it never spins. The reserve is
// then missing: Refill (which every Accept calls first) opens it again as
// soon as a descriptor is free, ahead of the next connection. The
// listeners themselves never take it: every reserve's Accept, Refill and
// OpenBeside wait while any reserve of the process sheds.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kovel {

class TDescriptorReserve {
 public:
  // Opens the reserve (/dev/null); a reserve that cannot be opened now is
  // opened at the next Refill.
  TDescriptorReserve();
  ~TDescriptorReserve();
  TDescriptorReserve(const TDescriptorReserve&) = delete;
  TDescriptorReserve& operator=(const TDescriptorReserve&) = delete;

  // True for the errors of accept() that mean no descriptor is free.
  static bool OutOfDescriptors(int Errno);

  // What one Accept did.
  struct TAccepted {
    int Fd = -1;       // the connection's socket, or -1
    sockaddr_in Peer{};
    int Error = 0;     // errno of a failed accept
    bool Shed = false;  // failed for want of a descriptor, and the connection was shed
    std::uint32_t ShedPeer = 0;  // its peer's IPv4 address (network order)
  };
  // A listener's accept (accept4, SOCK_CLOEXEC) on the non-blocking
  // ListenFd: the reserve is opened again first when it is missing; an
  // accept that fails for want of a descriptor sheds the waiting
  // connection with the reserve at once (Shed), one that fails for want of
  // memory pauses a little, so a listener that loops on it never spins.
  TAccepted Accept(int ListenFd);

  // Opens the reserve again when it is missing (its number went to
  // another part of the process, or none was free); cheap when it is
  // there. Safe from any thread.
  void Refill();
  // Whether the reserve is held at the moment.
  bool Held() const { return !missing_.load(); }

  // Runs Open, which opens a descriptor of a listener's own (a wait set),
  // so that it never takes the number a reserve gives up for a moment to
  // shed a connection; returns what Open returns.
  static int OpenBeside(const std::function<int()>& Open);

  // After an accept on ListenFd (a non-blocking listening socket: another
  // thread may take the connection first) failed for want of a
  // descriptor: waits up
  // to WaitMs for a connection there, takes it with the reserve and closes
  // it at once. True, with the peer's IPv4 address (network order; 0 for
  // another family) in Peer, when a connection was closed; false when none
  // came in time, the socket no longer listens, or no descriptor could be
  // had even so (after a pause of a few milliseconds). Safe from any
  // thread.
  bool Shed(int ListenFd, int WaitMs, std::uint32_t& Peer);

  // The process's limit of open files (RLIMIT_NOFILE, its soft value); -1
  // when it cannot be read.
  static long OpenFileLimit();
  // The report's words for a connection shed after accept failed with
  // Errno: "Too many open files; the open-file limit is 1024".
  static std::string Why(int Errno);

 private:
  std::mutex mu_;
  int spare_ = -1;
  std::atomic<bool> missing_{false};
};

}  // namespace kovel
