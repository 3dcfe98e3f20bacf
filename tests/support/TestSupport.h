// Small helpers the tests share: the text a call raises, a call run on a
// thread of its own, whole files read, written and rewritten in place by a
// writer of their own, and the release of a
// thread stuck in the open of a named pipe, and loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace castra_test {

// The message of what f raises, "" when it returns.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Runs f on a thread of its own, to its end, and gives back its result.
template <class F>
auto OnOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes Bytes as the whole content of a file.
inline void WriteFileBytes(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// A writer that keeps rewriting a file in place, from its start, with each
// of Texts in turn, until it is destroyed. It opens the file by its name
// for each write (so it reaches whichever file has the name, and holds
// none open between writes); a missing file is waited for.
class FileRewriter {
 public:
  FileRewriter(std::filesystem::path Path, std::vector<std::string> Texts)
      : FPath(std::move(Path)), FTexts(std::move(Texts)), FThread([this] { Run(); }) {}
  FileRewriter(const FileRewriter&) = delete;
  FileRewriter& operator=(const FileRewriter&) = delete;
  ~FileRewriter() {
    FStop = true;
    FThread.join();
  }
  // The writes done so far.
  long Writes() const { return FWrites; }

 private:
  void Run() {
    for (std::size_t i = 0; !FStop; i = (i + 1) % FTexts.size()) {
      const int fd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::yield();
        continue;
      }
      if (::pwrite(fd, FTexts[i].data(), FTexts[i].size(), 0) == static_cast<ssize_t>(FTexts[i].size())) ++FWrites;
      ::close(fd);
    }
  }

  const std::filesystem::path FPath;
  const std::vector<std::string> FTexts;
  std::atomic<bool> FStop{false};
  std::atomic<long> FWrites{0};
  std::thread FThread;
};

// Lets a thread that waits in the open of a named pipe go on: opens both
// ends once without waiting.
inline void Unstick(const std::filesystem::path& Fifo) {
  for (int mode : {O_RDONLY, O_WRONLY}) {
    int fd = ::open(Fifo.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

// A UDP socket bound to a free port of 127.0.0.1 (an event log receiver);
// Port gets the port. The caller closes it.
inline int OpenLoopbackUdp(int& Port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

// A free UDP port of 127.0.0.1 (bound and released at once).
inline int FreeUdpPort() {
  int port = 0;
  ::close(OpenLoopbackUdp(port));
  return port;
}

// Datagrams from a socket of our own to a port on 127.0.0.1.
class UdpSender {
 public:
  explicit UdpSender(int Port) : FFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    FTo.sin_family = AF_INET;
    FTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FTo.sin_port = htons(static_cast<uint16_t>(Port));
  }
  ~UdpSender() { ::close(FFd); }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  void Send(const char* Data, std::size_t Size) {
    ::sendto(FFd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&FTo), sizeof FTo);
  }
  void Send(const std::string& Datagram) { Send(Datagram.data(), Datagram.size()); }

 private:
  int FFd;
  sockaddr_in FTo{};
};

// A TCP socket listening on Address:Port (0: a free port); Port gets the
// port it is bound to. -1 when it cannot listen. The caller closes it.
inline int ListenTcp(const std::string& Address, int& Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  inet_pton(AF_INET, Address.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  Port = ntohs(a.sin_port);
  return fd;
}

// A TCP port (of 127.0.0.1 and free, unless given) that takes connections
// into its backlog and never answers, as a server that hangs. Closed with
// the object.
class SilentPeer {
 public:
  explicit SilentPeer(const std::string& Address = "127.0.0.1", int Port = 0)
      : FPort(Port), FFd(ListenTcp(Address, FPort)) {}
  ~SilentPeer() {
    if (FFd >= 0) close(FFd);
    for (int fd : FTaken) close(fd);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  bool Ok() const { return FFd >= 0; }
  int Port() const { return FPort; }

  // Waits until a connection not waited for before has brought its first
  // bytes: a request the peer now leaves unanswered. False when none came
  // within Timeout.
  bool WaitForRequest(std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      std::vector<pollfd> fds{{FFd, POLLIN, 0}};
      for (int fd : FQuiet) fds.push_back({fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char byte;
        const bool spoke = recv(fds[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        // Spoken or closed, it is not waited for again.
        FTaken.push_back(fds[i].fd);
        FQuiet.erase(std::find(FQuiet.begin(), FQuiet.end(), fds[i].fd));
        if (spoke) return true;
      }
      if (fds[0].revents & POLLIN) {
        int fd = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) FQuiet.push_back(fd);
      }
    }
  }

 private:
  int FPort = 0;  // before FFd: the listener fills it in
  int FFd;
  std::vector<int> FQuiet;  // taken from the backlog, nothing read yet
  std::vector<int> FTaken;  // done with, kept open unanswered
};

}  // namespace castra_test
