// Test support: a process that sees a hosts file of the test's choosing.
// A child just forked gives itself a mount namespace of its own and binds
// the file over /etc/hosts there; the machine's own file and every other
// process are untouched. Needs root (CAP_SYS_ADMIN); tests that need it
// skip where PrivateHostsAvailable says no.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace castra_test {

// The hosts file of a standard Debian installation: localhost is both
// 127.0.0.1 and ::1.
inline constexpr const char* kDebianHosts =
    "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
// A hosts file that knows localhost as 127.0.0.1 only.
inline constexpr const char* kIPv4Hosts = "127.0.0.1\tlocalhost\n";

// Writes Text to Path (a hosts file for UsePrivateHostsFile).
inline void WriteHostsFile(const std::string& Path, const char* Text) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

// True when no mount of this process is shared with another mount
// namespace, so that a mount made in a namespace of its own cannot spread
// (asked before fork: it reads /proc).
inline bool NoSharedMounts() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // The optional fields ("shared:N", "master:N") stand before " - ".
    if (line.substr(0, line.find(" - ")).find(" shared:") != std::string::npos) return false;
  }
  return true;
}

// Called in a child process between fork and exec (one thread, system calls
// only): /etc/hosts becomes HostsFile for this process and its children.
// The new namespace's mounts are made private first; in a chroot, whose
// root is no mount point, that cannot be done and is not needed when
// NoSharedMounts held.
inline bool UsePrivateHostsFile(const char* HostsFile, bool NoneShared) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && !(errno == EINVAL && NoneShared))
    return false;
  return mount(HostsFile, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// True when a child of this process can be given a hosts file of its own.
inline bool PrivateHostsAvailable() {
  static const bool available = [] {
    const bool noneShared = NoSharedMounts();
    const pid_t pid = fork();
    if (pid == 0) _exit(UsePrivateHostsFile("/etc/hosts", noneShared) ? 0 : 1);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return available;
}

}  // namespace castra_test
