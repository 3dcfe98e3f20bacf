// A helper program the server tests run beside the server (socat, the
// simulated serial device, castra-call): started with its standard input
// and output on pipes, read line by line with a bound, stopped by its id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace castra_test {

class TChildProcess {
 public:
  // Starts Argv[0] (a path) with Argv; standard error stays the test's.
  explicit TChildProcess(const std::vector<std::string>& Argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&FPid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    if (rc != 0) {
      FPid = -1;
      throw std::runtime_error("could not start " + Argv[0]);
    }
  }
  ~TChildProcess() {
    Stop();
    if (FIn >= 0) ::close(FIn);
    if (FOut >= 0) ::close(FOut);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }

  void WriteLine(const std::string& Line) {
    std::string l = Line + "\n";
    if (::write(FIn, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
      throw std::runtime_error("could not write to the child");
    }
  }
  void CloseInput() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
  }

  // The next line of its output; false when none came within Timeout or
  // the output ended.
  bool ReadLine(std::string& Line, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      size_t nl = FBuf.find('\n');
      if (nl != std::string::npos) {
        Line = FBuf.substr(0, nl);
        FBuf.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{FOut, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) return false;
      FBuf.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads lines until one begins with Prefix; that line, or "" on time-out.
  // The default wait is long: a simulator's first line comes only once its
  // interpreter has started, which takes a while on a loaded machine.
  std::string WaitLine(const std::string& Prefix, std::chrono::milliseconds Timeout = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + Timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (!ReadLine(line, left)) return "";
      if (line.rfind(Prefix, 0) == 0) return line;
    }
    return "";
  }
  // Everything it prints until its output ends, and its exit status.
  int Finish(std::string& Output, std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
    CloseInput();
    std::string line;
    while (ReadLine(line, Timeout)) Output += line + "\n";
    return Wait();
  }

  // SIGTERM, then the exit status (SIGKILL after a few seconds).
  int Stop() {
    if (FPid <= 0) return FStatus;
    ::kill(FPid, SIGTERM);
    return Wait();
  }
  int Wait() {
    if (FPid <= 0) return FStatus;
    int status = 0;
    for (int i = 0; i < 500; i++) {
      pid_t r = ::waitpid(FPid, &status, WNOHANG);
      if (r == FPid) {
        FPid = -1;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FStatus;
      }
      ::usleep(10000);
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    FStatus = 137;
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  int FStatus = -1;
  int FIn = -1, FOut = -1;
  std::string FBuf;
};

}  // namespace castra_test
