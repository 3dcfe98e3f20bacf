/*
 * Turns each query, start or stop into one systemctl run and judges it by exit status and output.
 * The name is checked, the argument list is built, and Run starts the program and gathers both its
 * streams under one deadline. A non-zero status becomes an EServiceError, with systemctl's own
 * words where it gave some. For a query, the two lines printed are then mapped to a state number.
 * No state is kept between calls, and the caller's thread waits until systemctl has ended or been
 * killed.
 */
#include "platform/service/SystemdService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace platform::service {

namespace {

// What systemctl printed and how it ended.
struct TRunResult {
  int Status = -1;  // exit status; -1 when it did not end normally
  std::string Out;
  std::string Err;
};

// Each stream is kept to this many bytes; systemctl says far less.
constexpr std::size_t kOutputCap = 64 * 1024;
// systemctl returns at once for every call made here; a hung bus gets this
// long before the program is killed.
constexpr int kRunTimeoutMs = 25000;

TRunResult Run(const std::vector<std::string>& Args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw EServiceError(std::string("pipe failed: ") + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw EServiceError(std::string("pipe failed: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made as 1 and 2 stay open across the exec while the close-on-exec originals go. The
  // parent closes its own write ends after the spawn; if it kept them, the reads below would never
  // see end of file.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawnp returns the error number instead of setting errno, so the message is made from
  // rc.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw EServiceError(Args[0] + " cannot be started: " + std::strerror(rc));
  }
  TRunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
  bool timedOut = false;
  // Both pipes are drained in one loop: reading one to its end first could leave systemctl blocked
  // on the other, full one. A finished stream has its descriptor set to -1, which poll skips, and
  // the loop ends when both are.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // When poll runs out of time it returns 0 with no events, and the check at the top of the next
    // round ends the loop.
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // Output past the cap is still read, then dropped, so that the program never blocks on a
        // full pipe. With 65000 bytes held, a read of 4096 adds only 536.
        std::size_t room = kOutputCap - std::min(kOutputCap, sinks[i]->size());
        sinks[i]->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // The kill comes before the wait, which would otherwise last as long as the hung program. The
  // child has not been reaped yet, so its pid cannot belong to another process.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) throw EServiceError(Args[0] + " did not answer in time");
  // An end by signal gives -1, which the callers' test for non-zero treats as a failure.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

void CheckName(const std::string& Name) {
  if (!ValidServiceName(Name)) throw EServiceError("invalid service name: " + Name);
}

}  // namespace

std::vector<std::string> SystemctlQueryArgs(const std::string& Name) {
  return {"systemctl", "show", "-p", "LoadState,ActiveState", "--value", Name + ".service"};
}

std::vector<std::string> SystemctlControlArgs(const std::string& Verb, const std::string& Name) {
  return {"systemctl", Verb, "--no-ask-password", "--no-block", Name + ".service"};
}

int StateFromSystemd(const std::string& LoadState, const std::string& ActiveState) {
  // LoadState has to be looked at first: systemctl show succeeds for an unknown unit and calls it
  // inactive, which would otherwise read as stopped.
  if (LoadState == "not-found" || LoadState.empty()) return ServiceNotInstalled;
  if (ActiveState == "active" || ActiveState == "reloading") return ServiceRunning;
  if (ActiveState == "activating") return ServiceStartPending;
  if (ActiveState == "deactivating") return ServiceStopPending;
  return ServiceStopped;  // inactive, failed, maintenance
}

int TSystemdService::Query(const std::string& Name) {
  CheckName(Name);
  TRunResult r = Run(SystemctlQueryArgs(Name));
  if (r.Status != 0) {
    std::string why = Trimmed(r.Err);
    throw EServiceError(why.empty() ? "systemctl show failed for " + Name + ".service" : why);
  }
  // With --value systemctl prints the values alone, one a line, in the
  // order of the unit's properties: LoadState before ActiveState.
  std::istringstream lines(r.Out);
  std::string load, active;
  std::getline(lines, load);
  std::getline(lines, active);
  return StateFromSystemd(Trimmed(load), Trimmed(active));
}

void TSystemdService::Control(const std::string& Verb, const std::string& Name) {
  CheckName(Name);
  TRunResult r = Run(SystemctlControlArgs(Verb, Name));
  // With --no-block, status 0 means that the job was accepted, not that the service has reached
  // its new state; a later Query tells that.
  if (r.Status != 0) {
    std::string why = Trimmed(r.Err);
    throw EServiceError(why.empty() ? "systemctl " + Verb + " failed for " + Name + ".service" : why);
  }
}

void TSystemdService::Start(const std::string& Name) { Control("start", Name); }

void TSystemdService::Stop(const std::string& Name) { Control("stop", Name); }

}  // namespace platform::service
