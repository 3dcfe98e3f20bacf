// A descriptor owned by a scope: closed when it goes, unless released.
// Closing keeps errno, so a failure's errno survives the cleanup.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kovel {

class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return FFd; }
  // The descriptor, no longer closed here.
  int Release() { return std::exchange(FFd, -1); }
  // Closes the one held and holds Fd.
  void Reset(int Fd = -1) {
    if (FFd >= 0) {
      const int saved = errno;
      ::close(FFd);
      errno = saved;
    }
    FFd = Fd;
  }
  // Closes it now; false when the close reports a failure (a failed
  // write, on some file systems).
  bool Close() {
    const bool ok = FFd < 0 || ::close(FFd) == 0;
    FFd = -1;
    return ok;
  }

 private:
  int FFd;
};

}  // namespace kovel
