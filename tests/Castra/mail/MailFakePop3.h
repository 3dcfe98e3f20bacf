// A POP3 peer on 127.0.0.1 that the test scripts: it serves a list of
// mails the plain way, or misbehaves (refuses DELE, or hands each
// connection to a function of the test's own), and records the commands
// it received. For what a real server will not do; dovecot serves the
// rest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MailFakePop3 {
 public:
  struct Options {
    std::vector<std::string> Mails;  // CR LF texts
    bool RefuseDele = false;
    // Takes over each connection when set (the greeting included).
    std::function<void(int Fd)> Custom;
  };

  explicit MailFakePop3(Options Opts) : FOpts(std::move(Opts)) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, 8);
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~MailFakePop3() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FCommands;
  }

  // Sends all of Text; false when the peer has gone.
  static bool SendAll(int Fd, const std::string& Text) {
    std::size_t done = 0;
    while (done < Text.size()) {
      ssize_t n = send(Fd, Text.data() + done, Text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads one line (without CR LF); false when the peer closed or 10 s passed.
  static bool ReadLine(int Fd, std::string& Line) {
    Line.clear();
    for (;;) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      char c;
      if (recv(Fd, &c, 1, 0) != 1) return false;
      if (c == '\n') break;
      if (c != '\r') Line += c;
    }
    return true;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (FOpts.Custom) FOpts.Custom(fd);
      else Serve(fd);
      close(fd);
    }
  }

  void Serve(int Fd) {
    SendAll(Fd, "+OK fake ready\r\n");
    std::string line;
    while (ReadLine(Fd, line)) {
      {
        std::lock_guard<std::mutex> lk(FMutex);
        FCommands.push_back(line);
      }
      const std::string verb = line.substr(0, line.find(' '));
      const int n = line.size() > verb.size() ? std::atoi(line.c_str() + verb.size() + 1) : 0;
      const bool valid = n >= 1 && n <= static_cast<int>(FOpts.Mails.size());
      if (verb == "STAT") {
        SendAll(Fd, "+OK " + std::to_string(FOpts.Mails.size()) + " 0\r\n");
      } else if ((verb == "TOP" || verb == "RETR") && valid) {
        std::string text = FOpts.Mails[n - 1];
        if (verb == "TOP") text = text.substr(0, text.find("\r\n\r\n") + 4);
        std::string out = "+OK\r\n";
        std::size_t from = 0;
        while (from < text.size()) {
          std::size_t end = text.find("\r\n", from);
          if (end == std::string::npos) end = text.size();
          std::string l = text.substr(from, end - from);
          out += (l.rfind(".", 0) == 0 ? "." : "") + l + "\r\n";
          from = end + 2;
        }
        SendAll(Fd, out + ".\r\n");
      } else if (verb == "DELE") {
        SendAll(Fd, FOpts.RefuseDele || !valid ? "-ERR refused\r\n" : "+OK\r\n");
      } else if (verb == "QUIT") {
        SendAll(Fd, "+OK bye\r\n");
        return;
      } else if (verb == "USER" || verb == "PASS") {
        SendAll(Fd, "+OK\r\n");
      } else {
        SendAll(Fd, "-ERR unknown\r\n");
      }
    }
  }

  Options FOpts;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FMutex;
  std::vector<std::string> FCommands;
};
