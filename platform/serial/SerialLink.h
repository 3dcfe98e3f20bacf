// SerialLink: one configured serial port kept in service.
//
// It opens the port (SerialPort.h), reads it on one receive thread of its
// own and hands every chunk read (at most ChunkMax bytes) to OnData on that
// thread. Writes are whole: one writer at a time holds the port, so the
// bytes of two writers never interleave.
//
// When the port is lost (the adapter unplugged, the far end hung up) the
// link logs it once, closes the port (writes fail at once from then on),
// tells OnLost, and tries to open it again every ReopenMs, found by its
// name afresh each time, until it opens; then it logs that and tells
// OnReopened before any byte of the new open. The thread sleeps between
// attempts: a lost port costs no processor time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial/SerialPort.h"

namespace platform::serial {

class SerialLink {
 public:
  struct Callbacks {
    std::function<void(const unsigned char* Data, std::size_t Len)> OnData;
    std::function<void()> OnLost;
    std::function<void()> OnReopened;
    LogFn Log;
  };
  struct Options {
    int ReopenMs = 3000;
    std::size_t ChunkMax = 1025;
    int WriteTimeoutMs = 5000;
  };

  // Name: the configured port name; Folder: the port folder it is found in
  // (see DevicePath).
  SerialLink(std::string Name, std::string Folder, Settings S, Callbacks C);
  SerialLink(std::string Name, std::string Folder, Settings S, Callbacks C, Options O);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens the port and starts the receive thread. Raises ESerialError when
  // the port cannot be opened, platform::EThreadRefused when the thread
  // cannot be made (nothing is left open then).
  void Start();
  // Stops the receive thread and closes the port; callbacks have returned
  // when it returns. Safe to call more than once.
  void Stop();

  // Writes Data whole. Raises ESerialError "<Name> is not open" while the
  // port is lost, or the write's own failure.
  void Write(const void* Data, std::size_t Len);

  bool IsOpen() const { return FOpen.load(); }
  // Bytes the port has received that the receive thread has not read yet
  // (0 while the port is lost).
  std::size_t Unread();
  // How many times the port has been opened; a query that saw one value
  // and later sees another knows the port was lost meanwhile.
  std::uint64_t Opens() const { return FOpens.load(); }
  const std::string& Name() const { return FName; }

 private:
  void Run();
  // Tries one open; true when the port is open.
  bool TryOpen(bool First);
  void Lose(const std::string& Why);
  // Waits up to Ms for Stop; true when stopping.
  bool SleepOrStop(int Ms);
  void Log(const std::string& Text) const;

  const std::string FName;
  const std::string FFolder;
  const Settings FSettings;
  const Callbacks FCb;
  const Options FOpt;

  SerialPort FPort;
  std::mutex FWriteMutex;  // writers, and the closing of the port
  std::atomic<bool> FOpen{false};
  std::atomic<std::uint64_t> FOpens{0};
  bool FNoModemLinesLogged = false;
  int FStopFd = -1;  // an eventfd that wakes the thread to stop
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace platform::serial
