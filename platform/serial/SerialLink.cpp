/*
 * Keeps a serial port in service: Start opens it on the caller's thread and launches Run, which
 * waits for bytes while the port is open and sleeps and retries while it is lost. Opening, closing
 * and writing hold FWriteMutex, so a writer never uses a descriptor that is being closed. The
 * receive thread reads without that lock, because nobody else closes the port while it runs. Both
 * of Run's waits also poll FStopFd, which lets Stop interrupt them.
 */
#include "platform/serial/SerialLink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sync/ThreadStart.h"

namespace platform::serial {

SerialLink::SerialLink(std::string Name, std::string Folder, Settings S, Callbacks C)
    : SerialLink(std::move(Name), std::move(Folder), S, std::move(C), Options{}) {}

SerialLink::SerialLink(std::string Name, std::string Folder, Settings S, Callbacks C, Options O)
    : FName(std::move(Name)), FFolder(std::move(Folder)), FSettings(S), FCb(std::move(C)), FOpt(O) {}

SerialLink::~SerialLink() { Stop(); }

void SerialLink::Log(const std::string& Text) const {
  if (FCb.Log) FCb.Log(Text);
}

void SerialLink::Start() {
  if (FThread.joinable()) return;
  TryOpen(true);  // raises
  FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FStopFd < 0) {
    int err = errno;
    std::lock_guard<std::mutex> lk(FWriteMutex);
    FPort.Close();
    FOpen = false;
    throw ESerialError("could not start the receive thread of " + FName + ": " + std::strerror(err), err);
  }
  FStopping = false;
  try {
    FThread = platform::StartThread("the receive thread of " + FName, [this] { Run(); });
  } catch (const platform::EThreadRefused&) {
    ::close(FStopFd);
    FStopFd = -1;
    std::lock_guard<std::mutex> lk(FWriteMutex);
    FPort.Close();
    FOpen = false;
    throw;
  }
}

void SerialLink::Stop() {
  if (FThread.joinable()) {
    FStopping = true;
    // Makes the eventfd readable. Nothing reads it back, so it stays readable and the thread
    // notices even when it was not yet waiting.
    std::uint64_t one = 1;
    ssize_t ignored = ::write(FStopFd, &one, sizeof one);
    (void)ignored;
    // Joined before the eventfd and the port are closed, since Run polls both. Stop must therefore
    // not be called from a callback on the receive thread, which would be joining itself.
    FThread.join();
  }
  if (FStopFd >= 0) {
    ::close(FStopFd);
    FStopFd = -1;
  }
  std::lock_guard<std::mutex> lk(FWriteMutex);
  FPort.Close();
  FOpen = false;
}

bool SerialLink::TryOpen(bool First) {
  std::string path = DevicePath(FName, FFolder);  // raises only for a bad name
  OpenNotes notes;
  try {
    std::lock_guard<std::mutex> lk(FWriteMutex);
    notes = FPort.Open(path, FSettings);
    FOpen = true;
    ++FOpens;
  } catch (const ESerialError&) {
    if (First) throw;
    return false;
  }
  if (notes.NoModemLines && !FNoModemLinesLogged) {
    FNoModemLinesLogged = true;
    Log(FName + ": " + path + " has no modem lines; DTR is left as it is");
  }
  return true;
}

void SerialLink::Lose(const std::string& Why) {
  {
    // Released before Log and OnLost run, so a callback that calls Write gets the "is not open"
    // error and not a deadlock.
    std::lock_guard<std::mutex> lk(FWriteMutex);
    FPort.Close();
    FOpen = false;
  }
  Log(FName + ": port lost (" + Why + "); trying to open it again every " +
      std::to_string(FOpt.ReopenMs) + " ms");
  if (FCb.OnLost) FCb.OnLost();
}

bool SerialLink::SleepOrStop(int Ms) {
  pollfd pfd{FStopFd, POLLIN, 0};
  int r = ::poll(&pfd, 1, Ms);
  return FStopping.load() || (r > 0 && (pfd.revents & POLLIN));
}

void SerialLink::Run() {
  // At least one byte, because a read of length 0 returns 0, which ReadSome would report as a
  // hang-up.
  std::vector<unsigned char> buf(FOpt.ChunkMax > 0 ? FOpt.ChunkMax : 1);
  while (!FStopping.load()) {
    if (!FOpen.load()) {
      // The sleep comes before the attempt, so the first retry after a loss waits ReopenMs as
      // well.
      if (SleepOrStop(FOpt.ReopenMs)) break;
      bool opened = false;
      try {
        opened = TryOpen(false);
      } catch (const std::exception&) {
        opened = false;
      }
      if (!opened) continue;
      Log(FName + ": port open again");
      if (FCb.OnReopened) FCb.OnReopened();
      continue;
    }
    pollfd pfd[2] = {{FPort.Fd(), POLLIN, 0}, {FStopFd, POLLIN, 0}};
    int r = ::poll(pfd, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      Lose(std::string("poll failed: ") + std::strerror(errno));
      continue;
    }
    if (pfd[1].revents != 0 || FStopping.load()) break;
    short ev = pfd[0].revents;
    // Input goes ahead of the hang-up flags, so bytes that came in before the line dropped are
    // still delivered.
    if (ev & POLLIN) {
      long n = FPort.ReadSome(buf.data(), buf.size());
      if (n > 0) {
        if (FCb.OnData) FCb.OnData(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) continue;
      Lose(errno == EIO ? std::string("hang-up") : std::strerror(errno));
      continue;
    }
    if (ev & (POLLHUP | POLLERR | POLLNVAL)) Lose("hang-up");
  }
}

std::size_t SerialLink::Unread() {
  std::lock_guard<std::mutex> lk(FWriteMutex);
  int n = 0;
  if (!FPort.IsOpen() || ::ioctl(FPort.Fd(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

void SerialLink::Write(const void* Data, std::size_t Len) {
  std::lock_guard<std::mutex> lk(FWriteMutex);
  if (!FPort.IsOpen()) throw ESerialError(FName + " is not open", EIO);
  // The lock is held until the write ends or times out, so Lose, Stop and Unread can wait here
  // that long.
  FPort.WriteAll(Data, Len, FOpt.WriteTimeoutMs);
}

}  // namespace platform::serial
