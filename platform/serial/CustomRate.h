// Internal to the serial layer: the line rate through termios2.
#pragma once

namespace platform::serial::detail {

// Sets both directions of an open port to Rate bits per second; 0 on
// success, -1 with errno set.
int SetCustomRate(int Fd, int Rate);
// The output rate, -1 when it cannot be read.
int GetRate(int Fd);

}  // namespace platform::serial::detail
