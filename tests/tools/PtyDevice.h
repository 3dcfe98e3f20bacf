// A simulated serial device for the tests: the device's end of a
// pseudo-terminal pair from the kernel, its other end linked into a port
// folder under a port name, as the udev rule links a real adapter. The test
// plays the device: it sends bytes (whole, in pieces with pauses, in
// bursts, garbage), reads what the server wrote, answers lines by a script
// of its own on a thread, hangs up (the server's end sees the line drop)
// and comes back on a fresh pair under the same link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace castra_test {

class TPtyDevice {
 public:
  // Makes the pair and links its port end at LinkPath ("" = no link).
  explicit TPtyDevice(std::string LinkPath = "") : FLink(std::move(LinkPath)) { Open(); }
  ~TPtyDevice() {
    StopAnswering();
    Close();
    if (!FLink.empty()) ::unlink(FLink.c_str());
  }
  TPtyDevice(const TPtyDevice&) = delete;
  TPtyDevice& operator=(const TPtyDevice&) = delete;

  // The port end's device path (/dev/pts/N).
  const std::string& PortPath() const { return FPortPath; }
  const std::string& LinkPath() const { return FLink; }
  int MasterFd() const { return FMaster; }

  // Writes every byte to the port end.
  void Send(std::string_view Bytes) {
    std::lock_guard<std::mutex> lk(FWriteMutex);
    const char* p = Bytes.data();
    size_t left = Bytes.size();
    while (left > 0) {
      ssize_t n = ::write(FMaster, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd pfd{FMaster, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
      } else {
        throw std::runtime_error(std::string("pty write failed: ") + std::strerror(errno));
      }
    }
  }
  // Writes Bytes in pieces of Piece bytes with Gap between them.
  void SendSplit(std::string_view Bytes, size_t Piece, std::chrono::milliseconds Gap) {
    for (size_t at = 0; at < Bytes.size(); at += Piece) {
      Send(Bytes.substr(at, Piece));
      std::this_thread::sleep_for(Gap);
    }
  }

  // Reads what the server wrote until Count bytes came or Timeout passed.
  std::string Receive(size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + Timeout;
    while (got.size() < Count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{FMaster, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(FMaster, buf, std::min(sizeof buf, Count - got.size()));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return got;
  }
  // Everything that arrives within Quiet of the last byte.
  std::string ReceiveAll(std::chrono::milliseconds Quiet = std::chrono::milliseconds(200)) {
    std::string got;
    for (;;) {
      std::string more = Receive(4096, Quiet);
      if (more.empty()) return got;
      got += more;
    }
  }

  // Answers on a thread of its own: every line the server writes (ended by
  // CR or LF, empty lines skipped) is given to Answer, and what it returns
  // is sent back ("" sends nothing). Lines counts what came.
  void AnswerLines(std::function<std::string(const std::string& Line)> Answer) {
    StopAnswering();
    FAnswering = true;
    FAnswerThread = std::thread([this, Answer] {
      std::string line;
      while (FAnswering) {
        pollfd pfd{FMaster, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        char buf[1024];
        ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; i++) {
          char c = buf[i];
          if (c == '\r' || c == '\n') {
            if (line.empty()) continue;
            ++Lines;
            std::string reply = Answer(line);
            line.clear();
            if (!reply.empty()) Send(reply);
          } else {
            line.push_back(c);
          }
        }
      }
    });
  }
  void StopAnswering() {
    FAnswering = false;
    if (FAnswerThread.joinable()) FAnswerThread.join();
  }

  // The device goes away: both ends of the pair are closed by the device,
  // so the server's end sees a hang-up. The link stays, dangling -- not to
  // the old terminal's name, which another program on the machine may be
  // given meanwhile, but to a name beside the link that never exists.
  void HangUp() {
    StopAnswering();
    Close();
    if (!FLink.empty()) {
      std::error_code ec;
      std::filesystem::remove(FLink, ec);
      std::filesystem::create_symlink(FLink + ".gone", FLink, ec);
    }
  }
  // The device comes back on a fresh pair under the same link.
  void Return() {
    Close();
    Open();
  }

  std::atomic<int> Lines{0};

 private:
  void Open() {
    int master = -1, port = -1;
    char name[256] = {};
    if (::openpty(&master, &port, name, nullptr, nullptr) != 0) {
      throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    }
    // Raw from the start: bytes the device sends before the server opens
    // its end are neither echoed nor translated.
    termios t;
    ::tcgetattr(port, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(port, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(port, F_SETFD, FD_CLOEXEC);
    FMaster = master;
    FPortKeep = port;  // keeps the port end's settings while the server has it closed
    FPortPath = name;
    if (!FLink.empty()) {
      std::error_code ec;
      std::filesystem::remove(FLink, ec);
      std::filesystem::create_symlink(FPortPath, FLink);
    }
  }
  void Close() {
    if (FPortKeep >= 0) ::close(FPortKeep);
    if (FMaster >= 0) ::close(FMaster);
    FPortKeep = FMaster = -1;
  }

  std::string FLink;
  std::string FPortPath;
  int FMaster = -1;
  int FPortKeep = -1;
  std::mutex FWriteMutex;
  std::atomic<bool> FAnswering{false};
  std::thread FAnswerThread;
};

}  // namespace castra_test
