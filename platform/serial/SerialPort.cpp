/*
 * Opens a serial device as an exclusive raw line and moves bytes over a non-blocking descriptor.
 * DevicePath turns a configured name into the path that Open takes. Open stores the descriptor in
 * FFd only after every required step has passed, so a failed open leaves the port closed. WriteAll
 * makes one whole write with a deadline out of partial ones, and ReadSome suits a caller that
 * polls first. The methods take no lock, so threads that share a port must order their calls
 * themselves, as SerialLink does.
 */
#include "platform/serial/SerialPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/serial/CustomRate.h"

namespace platform::serial {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// The standard code of a rate, 0 when it has none (such as 14400).
speed_t StandardSpeed(int Rate) {
  switch (Rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
  }
}

tcflag_t SizeFlag(int DataBits) {
  switch (DataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

void MakeRawLine(::termios& t, const Settings& S) {
  ::cfmakeraw(&t);
  // cfmakeraw leaves some of these alone, such as the stop bits and hardware flow control, so what
  // an earlier user of the line set is cleared before the wanted flags go in.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | SizeFlag(S.DataBits);
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
  if (S.Par != Parity::None) {
    t.c_cflag |= PARENB;
    if (S.Par == Parity::Odd) t.c_cflag |= PARODD;
    // With IGNPAR and PARMRK both off, a byte that fails the parity check is read as a zero byte.
    t.c_iflag |= INPCK;
  }
  // Two stop bits; with five data bits the line sends one and a half.
  if (S.Stop != StopBits::One) t.c_cflag |= CSTOPB;
  if (S.FlowControl == Flow::Hardware) t.c_cflag |= CRTSCTS;
  if (S.FlowControl == Flow::XonXoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::string DevicePath(std::string_view Name, std::string_view Folder) {
  if (Name.empty()) throw ESerialError("empty port name");
  if (Name.front() == '/') return std::string(Name);
  if (Name == "." || Name == ".." || Name.find('/') != std::string_view::npos ||
      Name.find('\0') != std::string_view::npos) {
    throw ESerialError("invalid port name " + std::string(Name));
  }
  std::string folder(Folder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string exact = folder + "/" + std::string(Name);
  struct stat st;
  // lstat looks at the entry itself, so a link whose device is unplugged still counts as the exact
  // match.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  // The folder's entry of that name in any letter case.
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::string found;
    while (dirent* e = ::readdir(dir)) {
      // Without the length test the name "COM1" would also match an entry "COM10", as only the
      // first four letters are compared.
      if (std::strlen(e->d_name) == Name.size() &&
          ::strncasecmp(e->d_name, Name.data(), Name.size()) == 0) {
        found = folder + "/" + e->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  // Nothing matched; the exact path lets Open fail with a message that names the file looked for.
  return exact;
}

SerialPort::~SerialPort() { Close(); }

void SerialPort::Close() noexcept {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

OpenNotes SerialPort::Open(const std::string& Path, const Settings& S) {
  Close();
  auto fail = [&Path](int err, const std::string& why) -> ESerialError {
    return ESerialError("could not open " + Path + ": " + why, err);
  };
  // Non-blocking: neither a missing carrier nor a full line holds the open
  // or a write without bound.
  int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, since building the message may change errno.
    int err = errno;
    throw fail(err, Reason(err));
  }
  struct Closer {
    // A reference, so each throw below closes the descriptor and the -1 set at the end of Open
    // disarms this.
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) throw fail(ENOTTY, "not a serial device");
  // Exclusive: the advisory lock stops every opener that asks for it (root
  // included), the terminal's own flag every other one but root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Turned into EBUSY so that the message speaks of a busy device and not of a resource that is
    // temporarily unavailable.
    int err = errno == EWOULDBLOCK ? EBUSY : errno;
    throw fail(err, Reason(err));
  }
  termios t;
  if (::tcgetattr(fd, &t) != 0) {
    int err = errno;
    throw fail(err, "not a serial device (" + Reason(err) + ")");
  }
  ::ioctl(fd, TIOCEXCL);

  MakeRawLine(t, S);
  speed_t code = StandardSpeed(S.BaudRate);
  if (code != 0) {
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    throw fail(err, "could not set the line: " + Reason(err));
  }
  // Has to follow tcsetattr: it reads the settings back from the kernel and changes only the rate,
  // and a later tcsetattr would put the old rate back. A rate of 14400 takes this way, as its code
  // is 0.
  if (code == 0 && detail::SetCustomRate(fd, S.BaudRate) != 0) {
    int err = errno;
    throw fail(err, "could not set the rate " + std::to_string(S.BaudRate) + ": " + Reason(err));
  }

  OpenNotes notes;
  int dtr = TIOCM_DTR;
  // Every flow setting except DtrOn lowers DTR. A device without modem lines is still usable, so a
  // failure is only noted for the caller.
  if (::ioctl(fd, S.FlowControl == Flow::DtrOn ? TIOCMBIS : TIOCMBIC, &dtr) != 0) {
    notes.NoModemLines = true;
  }
  FFd = fd;
  fd = -1;
  return notes;
}

void SerialPort::WriteAll(const void* Data, std::size_t Len, int TimeoutMs) {
  if (FFd < 0) throw ESerialError("port is not open", EBADF);
  const auto* p = static_cast<const unsigned char*>(Data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Len > 0) {
    ssize_t n = ::write(FFd, p, Len);
    if (n > 0) {
      p += n;
      Len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      int err = errno;
      throw ESerialError("write failed: " + Reason(err), err);
    }
    // Reached when the line takes no more bytes for now. A timeout can come after part of Data was
    // accepted, and the error does not tell how much.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw ESerialError("write timeout", ETIMEDOUT);
    pollfd pfd{FFd, POLLOUT, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A wait that ran out or was interrupted goes round to one more write, after which the
    // deadline check decides.
    if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(pfd.revents & POLLOUT)) {
      throw ESerialError("write failed: the port hung up", EIO);
    }
  }
}

// Gives the number of bytes read, 0 when there is nothing to read yet, or -1 with errno set when
// the line is lost. The system's own 0 means end of file, so it is turned into -1 to keep the two
// apart.
long SerialPort::ReadSome(void* Buf, std::size_t Len) {
  if (FFd < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t n = ::read(FFd, Buf, Len);
  if (n > 0) return static_cast<long>(n);
  if (n == 0) {
    errno = EIO;  // end of file: the line hung up
    return -1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

int LineRate(int Fd) { return detail::GetRate(Fd); }

}  // namespace platform::serial
