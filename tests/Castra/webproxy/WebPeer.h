// Test support for the HTTP gateway: the Python HTTP peer (web_peer.py,
// standard library only) started on a free port of 127.0.0.1 and stopped
// with the object, and a raw HTTP/1.x client that sends exactly the bytes a
// test gives and reads the answer until the server closes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace web_test {

class WebPeer {
 public:
  // Serves Folder ("" for the current folder).
  explicit WebPeer(const std::string& Folder = "") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string script = (std::filesystem::path(CASTRA_TEST_SOURCE_DIR) / "Castra" / "webproxy" / "web_peer.py").string();
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), Folder.empty() ? "." : Folder.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Python may take long to start on a loaded machine.
    while (poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    FPort = line.empty() ? 0 : std::stoi(line);
    if (FPort == 0) throw std::runtime_error("web peer did not start");
  }
  ~WebPeer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  WebPeer(const WebPeer&) = delete;
  WebPeer& operator=(const WebPeer&) = delete;

  int Port() const { return FPort; }
  std::string Url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + Path;
  }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

// An answer as read from the wire.
struct RawAnswer {
  bool Answered = false;  // any byte came back
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names lower-cased
  std::string Body;
  std::string Raw;
  std::string Header(const std::string& Name) const {
    auto it = Headers.find(Name);
    return it == Headers.end() ? "" : it->second;
  }
};

inline int Connect(int Port, const std::string& Address = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  if (inet_pton(AF_INET, Address.c_str(), &a.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes (or Timeout passes) and parses the answer.
inline RawAnswer ReadAnswer(int Fd, std::chrono::milliseconds Timeout = std::chrono::seconds(20)) {
  RawAnswer a;
  auto until = std::chrono::steady_clock::now() + Timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{Fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    a.Raw.append(buf, static_cast<size_t>(n));
  }
  a.Answered = !a.Raw.empty();
  std::size_t end = a.Raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string head = a.Raw.substr(0, end);
  a.Body = a.Raw.substr(end + 4);
  std::size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  if (first.size() >= 12) a.Status = std::stoi(first.substr(9, 3));
  std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.Headers[name] = value;
    }
    pos = next + 2;
  }
  return a;
}

// Sends Bytes as they are and reads the answer.
inline RawAnswer Exchange(int Port, const std::string& Bytes,
                          std::chrono::milliseconds Timeout = std::chrono::seconds(20),
                          const std::string& Address = "127.0.0.1") {
  int fd = Connect(Port, Address);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < Bytes.size()) {
    ssize_t n = send(fd, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  RawAnswer a = ReadAnswer(fd, Timeout);
  close(fd);
  return a;
}

// A request with the usual headers (and Content-Length for a body), to the
// listener at Address.
inline RawAnswer Http(int Port, const std::string& Method, const std::string& Target,
                      const std::string& Body = "", const std::string& ExtraHeaders = "",
                      const std::string& Address = "127.0.0.1") {
  std::string req = Method + " " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ExtraHeaders;
  if (!Body.empty() || Method == "POST") req += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
  req += "\r\n" + Body;
  return Exchange(Port, req, std::chrono::seconds(20), Address);
}

}  // namespace web_test
