// Temporary files and file copies on plain POSIX calls.

#include "kovel/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kovel {

namespace {

// Writes all of len bytes; false on any error.
bool WriteAll(int fd, const char* p, std::size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string XmtGetTempFilePath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/nvsXXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  return path;
}

bool LocalFileCopy(const std::string& SrcFile, const std::string& DstFile) {
  const int src = open(SrcFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return false;
  struct stat st{};
  if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(src);
    return false;
  }

  std::string tmp = DirOf(DstFile) + "/.nvscopyXXXXXX";
  const int dst = mkstemp(tmp.data());
  if (dst < 0) {
    close(src);
    return false;
  }

  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = read(src, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!WriteAll(dst, buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(src);
  // mkstemp makes the file 0600; the copy takes the source's permissions.
  if (ok && fchmod(dst, st.st_mode & 07777) != 0) ok = false;
  if (ok && fsync(dst) != 0) ok = false;
  if (close(dst) != 0) ok = false;
  if (ok && rename(tmp.c_str(), DstFile.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace kovel
