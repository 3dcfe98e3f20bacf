#include "Clients/common/CheckedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace castra::client {

namespace {

// "NAME=" of an environment entry.
bool NamedAs(const char* Entry, const std::string& Name) {
  return std::strncmp(Entry, Name.c_str(), Name.size()) == 0 && Entry[Name.size()] == '=';
}

void WriteAll(int Fd, const void* Data, std::size_t Size) {
  const char* p = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t n = ::write(Fd, p, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    Size -= static_cast<std::size_t>(n);
  }
}

// What a child does between fork and exec: nothing but async-signal-safe
// calls (this program runs threads). On failure the errno goes up Report.
[[noreturn]] void RunChild(int Fd, bool Script, const char* Folder, char* const* Argv, char* const* Envp,
                           int Report) {
  // The program starts with no blocked signal and the usual dispositions.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
  int err = 0;
  if (Folder[0] != '\0' && ::chdir(Folder) != 0) err = errno;
  if (err == 0 && Script) {
    const int flags = ::fcntl(Fd, F_GETFD);
    if (flags < 0 || ::fcntl(Fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) err = errno;
  }
  if (err == 0) {
    ::syscall(SYS_execveat, Fd, "", Argv, Envp, AT_EMPTY_PATH);
    err = errno;
  }
  WriteAll(Report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

TCheckedProgram TCheckedProgram::Open(const std::string& Path, const std::string& PublicKeyPath, bool AllowUnsigned) {
  TCheckedProgram p;
  p.FPath = Path;
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = fd < 0 ? std::strerror(errno) : "not a regular file";
    if (fd >= 0) ::close(fd);
    p.FCheck = {TSignatureStatus::NoFile, "could not open " + Path + ": " + why};
    return p;
  }
  p.FFd = fd;
  char head[2] = {0, 0};
  p.FScript = ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
  p.FCheck = AllowUnsigned ? TSignatureCheck{TSignatureStatus::Valid, ""}
                           : CheckToolDescriptor(fd, Path, PublicKeyPath);
  return p;
}

TCheckedProgram::TCheckedProgram(TCheckedProgram&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)),
      FScript(Other.FScript),
      FPath(std::move(Other.FPath)),
      FCheck(std::move(Other.FCheck)) {}

TCheckedProgram& TCheckedProgram::operator=(TCheckedProgram&& Other) noexcept {
  if (this != &Other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(Other.FFd, -1);
    FScript = Other.FScript;
    FPath = std::move(Other.FPath);
    FCheck = std::move(Other.FCheck);
  }
  return *this;
}

TCheckedProgram::~TCheckedProgram() {
  if (FFd >= 0) ::close(FFd);
}

int TCheckedProgram::StartDetached(const std::vector<std::string>& Args,
                                   const std::vector<std::pair<std::string, std::string>>& Environment,
                                   const std::string& Folder) const {
  if (!Ok()) return EPERM;
  // Everything the child needs is made here: after fork it may not allocate.
  std::vector<std::string> argText{FPath};
  argText.insert(argText.end(), Args.begin(), Args.end());
  std::vector<std::string> envText;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : Environment) replaced = replaced || NamedAs(*e, name);
    if (!replaced) envText.emplace_back(*e);
  }
  for (const auto& [name, value] : Environment) envText.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The grandchild runs the program; the child only puts it in a session
  // of its own and ends, so the program is nobody's child here. A failure
  // comes back as an errno through the pipe, whose write end closes at a
  // successful start.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) RunChild(FFd, FScript, Folder.c_str(), argv.data(), envp.data(), report[1]);
    if (grandchild < 0) {
      const int err = errno;
      WriteAll(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  std::size_t got = 0;
  while (got < sizeof err) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  return got == sizeof err ? (err != 0 ? err : EIO) : 0;
}

}  // namespace castra::client
