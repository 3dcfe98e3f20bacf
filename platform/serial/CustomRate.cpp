// The kernel's custom line rate (termios2 with BOTHER). It lives in a unit
// of its own: the kernel's termios structures clash with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial/CustomRate.h"

namespace platform::serial::detail {

int SetCustomRate(int Fd, int Rate) {
  struct termios2 t;
  if (ioctl(Fd, TCGETS2, &t) != 0) return -1;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = static_cast<speed_t>(Rate);
  t.c_ospeed = static_cast<speed_t>(Rate);
  return ioctl(Fd, TCSETS2, &t);
}

int GetRate(int Fd) {
  struct termios2 t;
  if (ioctl(Fd, TCGETS2, &t) != 0) return -1;
  return static_cast<int>(t.c_ospeed);
}

}  // namespace platform::serial::detail
