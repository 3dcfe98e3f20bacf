#include "platform/service/PidFileService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/service/UnitFile.h"

extern char** environ;

namespace platform::service {

namespace {

// A unit file larger than this is not one.
constexpr std::streamsize kUnitCap = 1 << 20;

void CheckName(const std::string& Name) {
  if (!ValidServiceName(Name)) throw EServiceError("invalid service name: " + Name);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st{};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The process's start time from /proc/PID/stat, "" when it has ended or is
// a zombie that nobody has reaped.
std::string ProcessStartTime(int Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(text.substr(close + 1));
  std::string field, state;
  fields >> state;  // field 3
  if (state == "Z" || state == "X") return "";
  for (int i = 4; i <= 22 && fields >> field; ++i) {
  }
  return field;  // field 22, starttime
}

std::string ReadSmallFile(const std::string& Path, std::streamsize Cap) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return "";
  std::string text(static_cast<std::size_t>(Cap), '\0');
  in.read(text.data(), Cap);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

void WriteFileAtomically(const std::string& Path, const std::string& Text) {
  std::string temp = Path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << Text;
    if (!out.flush()) throw EServiceError("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), Path.c_str()) != 0)
    throw EServiceError("cannot write " + Path + ": " + std::strerror(errno));
}

// Reads exactly Size bytes unless the pipe ends first; the count read.
std::size_t ReadFull(int Fd, void* Buffer, std::size_t Size) {
  std::size_t got = 0;
  while (got < Size) {
    ssize_t n = ::read(Fd, static_cast<char*>(Buffer) + got, Size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The second line of NAME.stopping: when SIGKILL is due.
std::string KillDue(const std::optional<std::chrono::milliseconds>& Timeout) {
  return Timeout ? std::to_string(MonotonicMs() + Timeout->count()) : std::string("infinity");
}

void AppendLine(const std::string& Path, const std::string& Line) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, Line.data(), Line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace

TPidFileService::TPidFileService(std::string Folder) : FFolder(std::move(Folder)) {}

std::string TPidFileService::PathOf(const std::string& Name, const char* Suffix) const {
  return FFolder + "/" + Name + Suffix;
}

int TPidFileService::RunningPid(const std::string& Name) {
  CheckName(Name);
  std::istringstream in(ReadSmallFile(PathOf(Name, ".pid"), 256));
  long pid = 0;
  std::string started;
  if (!(in >> pid) || pid <= 1) return 0;
  in >> started;
  std::string now = ProcessStartTime(static_cast<int>(pid));
  if (now.empty() || (!started.empty() && started != now)) return 0;
  return static_cast<int>(pid);
}

int TPidFileService::Query(const std::string& Name) {
  CheckName(Name);
  if (!IsRegularFile(PathOf(Name, ".service"))) return ServiceNotInstalled;
  int pid = RunningPid(Name);
  if (pid != 0 && IsRegularFile(PathOf(Name, ".stopping")) && !KillWhenOverdue(Name, pid))
    return ServiceStopPending;
  if (pid == 0 || RunningPid(Name) == 0) {
    ::unlink(PathOf(Name, ".stopping").c_str());
    return ServiceStopped;
  }
  return ServiceRunning;
}

bool TPidFileService::KillWhenOverdue(const std::string& Name, int Pid) {
  const std::string stopping = PathOf(Name, ".stopping");
  std::istringstream in(ReadSmallFile(stopping, 256));
  long pid = 0;
  std::string due;
  in >> pid >> due;
  if (due == "infinity") return false;
  long long dueMs = 0;
  try {
    dueMs = std::stoll(due);
  } catch (const std::exception&) {
    // A file of an older stop, or a damaged one: the time-out runs from now.
    // (Where this user may not write the file, it is asked again next time.)
    auto timeout = ParseStopTimeout(ReadSmallFile(PathOf(Name, ".service"), kUnitCap));
    try {
      WriteFileAtomically(stopping, std::to_string(Pid) + "\n" + KillDue(timeout) + "\n");
    } catch (const EServiceError&) {
    }
    return false;
  }
  if (MonotonicMs() < dueMs) return false;
  if (::kill(-Pid, SIGKILL) != 0 && ::kill(Pid, SIGKILL) != 0) {
    // Ended on its own since it was looked at: nothing was killed.
    if (errno == ESRCH) return true;
    AppendLine(PathOf(Name, ".log"), Name + ".service: still running after its stop time-out; SIGKILL refused: " +
                                         std::strerror(errno) + "\n");
    return false;
  }
  AppendLine(PathOf(Name, ".log"), Name + ".service: still running after its stop time-out; killed with SIGKILL.\n");
  // SIGKILL is not refused, but a process goes only once the kernel has
  // taken it down: a short wait spares the caller a "stopping" it would
  // only ask about again.
  for (int i = 0; i < 100; ++i) {
    if (RunningPid(Name) != Pid) return true;
    ::usleep(10000);
  }
  return RunningPid(Name) != Pid;
}

void TPidFileService::Start(const std::string& Name) {
  CheckName(Name);
  std::string unitPath = PathOf(Name, ".service");
  if (!IsRegularFile(unitPath)) throw EServiceError("Unit " + Name + ".service not found.");
  int state = Query(Name);
  if (state == ServiceRunning) return;
  if (state == ServiceStopPending) throw EServiceError(Name + ".service is still stopping.");
  TUnitExec exec = ParseUnitExec(ReadSmallFile(unitPath, kUnitCap), Name + ".service");
  std::string workDir = exec.WorkingDirectory.empty() ? FFolder : exec.WorkingDirectory;

  // Everything the children use is made before the fork: after it only
  // calls that are safe in a child of a threaded program are made.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    if (eq != std::string::npos) env[item.substr(0, eq)] = item;
  }
  for (const auto& item : exec.Environment) env[item.substr(0, item.find('='))] = item;
  std::vector<std::string> envItems;
  for (auto& [key, item] : env) envItems.push_back(item);
  std::vector<char*> argv, envp;
  for (auto& a : exec.Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envItems) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string logPath = PathOf(Name, ".log");
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (logFd < 0) throw EServiceError("cannot open " + logPath + ": " + std::strerror(errno));
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pidPipe[2], errPipe[2];
  if (nullFd < 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
    ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    throw EServiceError(std::string("cannot start: ") + std::strerror(errno));
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int fd : {logFd, nullFd, pidPipe[0], pidPipe[1]}) ::close(fd);
    throw EServiceError(std::string("cannot start: ") + std::strerror(errno));
  }

  pid_t child = ::fork();
  if (child == 0) {
    // The first child only starts the service's process and ends, so that
    // the process belongs to no program of ours.
    pid_t service = ::fork();
    if (service == 0) {
      ::setsid();
      // Neither a blocked nor an ignored signal of the caller passes on.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
      ::dup2(nullFd, 0);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      int err = 0;
      if (::chdir(workDir.c_str()) != 0) {
        err = errno;
      } else {
        ::execvpe(argv[0], argv.data(), envp.data());
        err = errno;
      }
      ssize_t ignored = ::write(errPipe[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    int report = static_cast<int>(service);
    ssize_t ignored = ::write(pidPipe[1], &report, sizeof report);
    (void)ignored;
    ::_exit(0);
  }
  for (int fd : {logFd, nullFd, pidPipe[1], errPipe[1]}) ::close(fd);
  if (child < 0) {
    ::close(pidPipe[0]);
    ::close(errPipe[0]);
    throw EServiceError(std::string("cannot start: fork failed: ") + std::strerror(errno));
  }
  int pid = -1;
  bool havePid = ReadFull(pidPipe[0], &pid, sizeof pid) == sizeof pid && pid > 0;
  ::close(pidPipe[0]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  bool execFailed = ReadFull(errPipe[0], &execError, sizeof execError) == sizeof execError;
  ::close(errPipe[0]);
  if (!havePid) throw EServiceError("cannot start " + Name + ".service: fork failed");
  if (execFailed)
    throw EServiceError("cannot start " + Name + ".service: " + exec.Argv[0] + ": " + std::strerror(execError));
  ::unlink(PathOf(Name, ".stopping").c_str());
  WriteFileAtomically(PathOf(Name, ".pid"), std::to_string(pid) + "\n" + ProcessStartTime(pid) + "\n");
}

void TPidFileService::Stop(const std::string& Name) {
  CheckName(Name);
  if (!IsRegularFile(PathOf(Name, ".service"))) throw EServiceError("Unit " + Name + ".service not loaded.");
  int pid = RunningPid(Name);
  if (pid == 0) return;
  auto timeout = ParseStopTimeout(ReadSmallFile(PathOf(Name, ".service"), kUnitCap));
  WriteFileAtomically(PathOf(Name, ".stopping"), std::to_string(pid) + "\n" + KillDue(timeout) + "\n");
  if (::kill(-pid, SIGTERM) != 0 && ::kill(pid, SIGTERM) != 0)
    throw EServiceError("cannot stop " + Name + ".service: " + std::strerror(errno));
  // A stopped (SIGSTOP) process holds SIGTERM back until it runs again: it
  // is continued, as systemd does, so that it can end cleanly rather than
  // wait for SIGKILL.
  if (::kill(-pid, SIGCONT) != 0) ::kill(pid, SIGCONT);
}

}  // namespace platform::service
