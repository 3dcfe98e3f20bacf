#include "Clients/common/CheckedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kovel/UniqueFd.h"

extern char** environ;

namespace castra::client {

namespace {

// "NAME=" of an environment entry.
bool NamedAs(const char* Entry, const std::string& Name) {
  return std::strncmp(Entry, Name.c_str(), Name.size()) == 0 && Entry[Name.size()] == '=';
}

// Writes all of Data; false, with errno, when a write fails. Safe
// between fork and exec.
bool WriteAll(int Fd, const void* Data, std::size_t Size) {
  const char* p = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t n = ::write(Fd, p, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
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
  // A script's interpreter opens the copy again as /dev/fd/N, so it stays
  // open across this start; it is cleared of close-on-exec here, in the
  // child, never in this program, where it would leak into whatever
  // another thread starts meanwhile.
  if (err == 0 && Script) {
    const int flags = ::fcntl(Fd, F_GETFD);
    if (flags < 0 || ::fcntl(Fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) err = errno;
  }
  if (err == 0) {
    ::fexecve(Fd, Argv, Envp);
    err = errno;
  }
  WriteAll(Report, &err, sizeof err);
  ::_exit(127);
}

// Kernels that know it want memory files that may run said so (MFD_EXEC);
// older ones refuse the flag and run any.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

using kovel::TFd;

// A sealed copy of the regular file at Path in a new memory file (named
// like the file, close-on-exec): its descriptor, or -1 with Why saying
// what failed. The file is read once, from its start to its end, and no
// further than MaxProgramSize, whatever it grows to meanwhile.
int SealedCopy(const std::string& Path, std::string& Why) {
  auto failed = [&](const std::string& What) {
    Why = What;
    return -1;
  };
  TFd file(::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return failed("could not open " + Path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return failed("could not open " + Path + ": not a regular file");
  const std::string tooLarge =
      Path + " is larger than " + std::to_string(MaxProgramSize >> 20) + " MiB, the most a program may have";
  if (static_cast<std::uint64_t>(st.st_size) > MaxProgramSize) return failed(tooLarge);

  const std::string name = std::filesystem::path(Path).filename().string().substr(0, 200);
  TFd copy(::memfd_create(name.c_str(), MFD_ALLOW_SEALING | MFD_CLOEXEC | MFD_EXEC));
  if (copy.Get() < 0 && errno == EINVAL) copy.Reset(::memfd_create(name.c_str(), MFD_ALLOW_SEALING | MFD_CLOEXEC));
  if (copy.Get() < 0) return failed("could not copy " + Path + " into memory: " + std::strerror(errno));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.Get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("could not read " + Path + ": " + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > MaxProgramSize) return failed(tooLarge);
    if (!WriteAll(copy.Get(), buf.data(), static_cast<std::size_t>(n)))
      return failed("could not copy " + Path + " into memory: " + std::strerror(errno));
  }
  if (::fcntl(copy.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return failed("could not seal the copy of " + Path + ": " + std::strerror(errno));
  return copy.Release();
}

}  // namespace

TCheckedProgram TCheckedProgram::Open(const std::string& Path, const std::string& PublicKeyPath, bool AllowUnsigned) {
  TCheckedProgram p;
  p.FPath = Path;
  std::string why;
  p.FFd = SealedCopy(Path, why);
  if (p.FFd < 0) {
    p.FCheck = {TSignatureStatus::NoFile, why};
    return p;
  }
  char head[2] = {0, 0};
  p.FScript = ::pread(p.FFd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
  p.FCheck = AllowUnsigned ? TSignatureCheck{TSignatureStatus::Valid, ""}
                           : CheckToolDescriptor(p.FFd, Path, PublicKeyPath);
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
