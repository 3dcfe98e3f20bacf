// Test support for MQTT: Debian's mosquitto broker started on a free port
// of 127.0.0.1 with a configuration and password file of its own (and
// stopped by its process id), and the outside clients the tests talk to it
// with: mosquitto_pub, mosquitto_sub (both speaking MQTT 3.1) and Debian's
// Python paho client.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace castra_test {

// One child process with its standard output and error in a file.
class MqttProcess {
 public:
  // Starts Argv[0] (looked up in PATH); Env are extra "NAME=value" texts.
  MqttProcess(const std::vector<std::string>& Argv, const std::string& OutputFile,
              const std::vector<std::string>& Env = {})
      : FOutput(OutputFile) {
    const pid_t parent = ::getpid();
    FPid = ::fork();
    if (FPid == 0) {
      // A test that dies without its destructors takes its broker along.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int fd = ::open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (devnull >= 0) ::dup2(devnull, 0);
      for (const auto& e : Env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (FPid < 0) throw std::runtime_error("fork failed");
  }
  ~MqttProcess() { Kill(); }
  MqttProcess(const MqttProcess&) = delete;
  MqttProcess& operator=(const MqttProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // Waits for the exit; true with its status when it came in time.
  bool Wait(std::chrono::milliseconds Timeout, int* Status = nullptr) {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (FPid > 0) {
      int st = 0;
      pid_t r = ::waitpid(FPid, &st, WNOHANG);
      if (r == FPid) {
        FPid = -1;
        FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Status) *Status = FStatus;
    return true;
  }
  bool Running() {
    Wait(std::chrono::milliseconds(0));
    return FPid > 0;
  }
  // SIGTERM, then SIGKILL when it does not end within 5 s.
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    if (!Wait(std::chrono::seconds(5))) {
      ::kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  std::string Output() const { return ReadFileBytes(FOutput); }

 private:
  std::string FOutput;
  pid_t FPid = -1;
  int FStatus = -1;
};

// Runs a command to its end (at most Timeout) and gives back its output;
// Status gets its exit status (-1 when it had to be stopped).
inline std::string MqttRun(const std::vector<std::string>& Argv, int* Status = nullptr,
                           std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
  TempDir dir;
  MqttProcess p(Argv, dir.Path() + "/out");
  int st = -1;
  if (!p.Wait(Timeout, &st)) {
    p.Kill();
    st = -1;
  }
  if (Status) *Status = st;
  return p.Output();
}

// The Python that has Debian's paho package.
inline const char* MqttPython() { return "/usr/bin/python3"; }

// A mosquitto broker of the test's own.
class MqttBroker {
 public:
  struct Options {
    std::string User = "castra";
    std::string Password = "s3cret";
    bool AllowAnonymous = true;
    // Lines added to the configuration.
    std::vector<std::string> Extra;
  };

  explicit MqttBroker(Options Opts) : FOpts(std::move(Opts)) {
    const std::string passwd = FDir.Path() + "/passwd";
    int st = -1;
    std::string out = MqttRun({"mosquitto_passwd", "-b", "-c", passwd, FOpts.User, FOpts.Password}, &st);
    if (st != 0) throw std::runtime_error("mosquitto_passwd failed: " + out);
    // The port is held for the broker (mosquitto binds beside the hold);
    // should it still not start there, try another.
    for (int attempt = 0; attempt < 5 && !FProcess; ++attempt) {
      FPort = ServerTcpPort();
      const std::string conf = FDir.Path() + "/mosquitto.conf";
      {
        std::ofstream c(conf);
        c << "per_listener_settings false\n"
          << "listener " << FPort << " 127.0.0.1\n"
          << "allow_anonymous " << (FOpts.AllowAnonymous ? "true" : "false") << "\n"
          << "password_file " << passwd << "\n"
          << "persistence false\n"
          << "user root\n"
          << "log_dest stderr\n"
          << "log_type error\nlog_type warning\nlog_type notice\nlog_type subscribe\n";
        for (const auto& l : FOpts.Extra) c << l << "\n";
      }
      auto p = std::make_unique<MqttProcess>(std::vector<std::string>{"mosquitto", "-c", conf},
                                             FDir.Path() + "/broker.log");
      if (WaitReady(*p)) FProcess = std::move(p);
    }
    if (!FProcess) throw std::runtime_error("mosquitto did not start: " + Log());
  }
  MqttBroker() : MqttBroker(Options{}) {}
  ~MqttBroker() { Stop(); }

  int Port() const { return FPort; }
  const Options& Opts() const { return FOpts; }
  pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }
  std::string Log() const { return ReadFileBytes(FDir.Path() + "/broker.log"); }
  // Stops the broker by its process id.
  void Stop() {
    if (FProcess) FProcess->Kill();
  }

  // The common arguments of mosquitto_pub and mosquitto_sub for this
  // broker, MQTT 3.1, with the user name and password.
  std::vector<std::string> ClientArgs(const std::string& Program) const {
    return {Program, "-V", "mqttv31", "-h", "127.0.0.1", "-p", std::to_string(FPort),
            "-u", FOpts.User, "-P", FOpts.Password};
  }

  // mosquitto_pub of one message; true when it exited 0.
  bool Publish(const std::string& Topic, const std::string& Message, int QoS = 0,
               const std::vector<std::string>& More = {}) const {
    std::vector<std::string> a = ClientArgs("mosquitto_pub");
    for (const auto& s : std::vector<std::string>{"-t", Topic, "-m", Message, "-q", std::to_string(QoS)}) {
      a.push_back(s);
    }
    a.insert(a.end(), More.begin(), More.end());
    int st = -1;
    MqttRun(a, &st);
    return st == 0;
  }

  // mosquitto_sub in the background, printing "topic payload" lines
  // (-v) until Count messages came (0: until stopped) or Seconds passed.
  // Returns once the broker has logged the subscription, so what is
  // published afterwards reaches it.
  std::unique_ptr<MqttProcess> Subscribe(const std::string& Topic, int Count, int Seconds,
                                         const std::string& OutputFile, int QoS = 0,
                                         const std::vector<std::string>& More = {}) const {
    static std::atomic<int> serial{0};
    const std::string id = "sub-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::vector<std::string> a = ClientArgs("mosquitto_sub");
    for (const auto& s : std::vector<std::string>{"-i", id, "-t", Topic, "-v", "-q", std::to_string(QoS), "-W",
                                                  std::to_string(Seconds)}) {
      a.push_back(s);
    }
    if (Count > 0) {
      a.push_back("-C");
      a.push_back(std::to_string(Count));
    }
    a.insert(a.end(), More.begin(), More.end());
    auto p = std::make_unique<MqttProcess>(a, OutputFile);
    if (!WaitLog(": " + id + " " + std::to_string(QoS) + " " + Topic, std::chrono::seconds(30))) {
      throw std::runtime_error("mosquitto_sub did not subscribe: " + Log());
    }
    return p;
  }

  // Waits until the broker's log (notices included) holds Needle.
  bool WaitLog(const std::string& Needle, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (Log().find(Needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  bool WaitReady(MqttProcess& p) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!p.Running()) return false;
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(FPort));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Options FOpts;
  TempDir FDir;
  int FPort = 0;
  std::unique_ptr<MqttProcess> FProcess;
};

}  // namespace castra_test
