// NVRemoveAllFiles: empties a folder without ever leaving it.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Clients/common/RemoveAllFiles.h"

namespace castra::client {

namespace {

std::string Canonical(const std::string& Path) {
  char buf[PATH_MAX];
  return ::realpath(Path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The user's home folder, from HOME and from the password database.
bool IsHomeFolder(const std::string& CanonicalPath) {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    if (Canonical(home) == CanonicalPath) return true;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    if (Canonical(pw->pw_dir) == CanonicalPath) return true;
  }
  return false;
}

// Deletes every entry of the open folder DirFd (which it closes). Entries
// are taken as they stand: a link is unlinked, a folder on another file
// system (a mount point) is left alone and counts as a failure.
bool EmptyFolder(int DirFd, dev_t Device) {
  DIR* dir = ::fdopendir(DirFd);
  if (dir == nullptr) {
    ::close(DirFd);
    return false;
  }
  bool ok = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(DirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != Device) {
        ok = false;
        continue;
      }
      const int sub = ::openat(DirFd, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = false;
        continue;
      }
      // A folder swapped for another since the check is left alone.
      struct stat again;
      if (::fstat(sub, &again) != 0 || again.st_dev != Device || again.st_ino != st.st_ino) {
        ::close(sub);
        ok = false;
        continue;
      }
      if (!EmptyFolder(sub, Device)) ok = false;
      if (::unlinkat(DirFd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(DirFd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool NVRemoveAllFiles(const std::string& TopDir) {
  if (TopDir.empty()) return false;
  const std::string canonical = Canonical(TopDir);
  if (canonical.empty() || canonical == "/" || IsHomeFolder(canonical)) return false;
  // The folder itself must not be a link either (a trailing slash would
  // make the kernel follow it).
  std::string path = TopDir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    ::close(fd);
    return false;
  }
  return EmptyFolder(fd, opened.st_dev);
}

}  // namespace castra::client
