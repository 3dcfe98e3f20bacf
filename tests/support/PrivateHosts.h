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

// Called in a child process between fork and exec (one thread, system calls
// only): /etc/hosts becomes HostsFile for this process and its children.
inline bool UsePrivateHostsFile(const char* HostsFile) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(HostsFile, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// True when a child of this process can be given a hosts file of its own.
inline bool PrivateHostsAvailable() {
  static const bool available = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(UsePrivateHostsFile("/etc/hosts") ? 0 : 1);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return available;
}

}  // namespace castra_test
