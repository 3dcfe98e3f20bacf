// Serial ports on termios and poll.
//
// SerialPort is one open port: opened exclusively (a second opener, in
// this process or another, fails as a busy port does), in raw mode with
// the line settings given, non-blocking. SerialLink (SerialLink.h) adds the
// receive thread, the write lock and the recovery from a lost port.
//
// Port names. A configured name such as "COM3" is the key of a port
// everywhere; the device behind it is found here: a name beginning with
// "/" is a device path, any other names an entry (normally a link made by
// a udev rule) of the port folder, matched without regard to letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

struct termios;

namespace platform::serial {

// A port that cannot be found, opened, set up or written. Err is the
// errno behind it (EBUSY for a port another opener holds), 0 when none.
class ESerialError : public std::runtime_error {
 public:
  ESerialError(const std::string& Text, int Err = 0) : std::runtime_error(Text), FErr(Err) {}
  int Err() const { return FErr; }

 private:
  int FErr;
};

enum class StopBits { One, OnePointFive, Two };
enum class Parity { None, Even, Odd };
// None: no handshake, DTR off. Hardware: RTS/CTS, DTR off. XonXoff: both
// directions, DTR off. DtrOn: no handshake, DTR held on.
enum class Flow { None, Hardware, XonXoff, DtrOn };

struct Settings {
  int BaudRate = 9600;  // any rate; those without a standard code go through the kernel's custom rate
  int DataBits = 8;     // 5 to 8
  StopBits Stop = StopBits::One;
  Parity Par = Parity::None;  // Even and Odd also check parity on input
  Flow FlowControl = Flow::None;
};

// The device path of a configured port name (see above). A name that is
// empty, or would leave the folder ("." or "..", a "/" inside), raises
// ESerialError; a name the folder does not hold gives Folder + "/" + Name,
// whose open then fails as a missing device does.
std::string DevicePath(std::string_view Name, std::string_view Folder);

using LogFn = std::function<void(const std::string& Text)>;

// What an open found worth telling once.
struct OpenNotes {
  bool NoModemLines = false;  // the device has no DTR line (a pseudo-terminal)
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the character device at Path exclusively, in raw mode with S.
  // Raises ESerialError "could not open <Path>: <reason>" (Err() the errno;
  // EBUSY when another opener holds it).
  OpenNotes Open(const std::string& Path, const Settings& S);
  void Close() noexcept;
  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }

  // Writes all of Data, waiting for room at most TimeoutMs in all. Raises
  // ESerialError "write timeout" or "write failed: <reason>".
  void WriteAll(const void* Data, std::size_t Len, int TimeoutMs);
  // Reads what is waiting: the count read, 0 when nothing is (or the call
  // was interrupted), -1 when the port is gone (end of file, a hang-up or
  // an error; errno tells which).
  long ReadSome(void* Buf, std::size_t Len);

 private:
  int FFd = -1;
};

// The line settings S in T, on top of raw mode: data bits, parity (with
// the input check), stop bits, the handshake. The rate is set apart (a
// rate without a standard code needs the kernel's custom-rate call).
void MakeRawLine(::termios& T, const Settings& S);

// The kernel's line rate of an open port, read through the custom-rate
// interface (so 14400 reads back as 14400); -1 when it cannot be read.
int LineRate(int Fd);

}  // namespace platform::serial
