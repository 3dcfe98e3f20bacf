// Temporary files and file copies on plain POSIX calls.

#include "kovel/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace kovel {

namespace {

// Writes all of len bytes; false on any error.
bool WriteAll(int fd, const char* p, std::size_t len) {
  while (len > 0) {
    // write may take fewer bytes than asked, for example 4096 of 10000; the loop then goes on with
    // the remaining 5904.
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

// The folder part of a path, in a form that can be opened or extended: "a" gives ".", "/a" gives
// "/", "/x/a" gives "/x".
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
  // mkstemp fills in the six X in place and creates the file in the same step, so no other process
  // can take the name first. The file stays after the close; the caller has to remove it.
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

  // The temporary file must be in the target's own folder, because rename cannot cross from one
  // file system to another.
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
  // The bytes go to disk before the rename; otherwise a crash could leave DstFile naming a file
  // whose content was never stored.
  if (ok && fsync(dst) != 0) ok = false;
  // Runs even when ok is already false, so the descriptor is released on every path. Its result
  // counts because some file systems report a failed write only at close.
  if (close(dst) != 0) ok = false;
  if (ok && rename(tmp.c_str(), DstFile.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

namespace {

// Reads errno, so it has to be called before anything else that may change it.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string XmtReadFile(const std::string& Path, TFileMark* Mark) {
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(Reason("could not open", Path));
  try {
    // Taken from the descriptor, not the path, so mark and bytes belong to the same file even if
    // another is renamed onto Path meanwhile.
    if (Mark != nullptr) *Mark = XmtFileMarkOfFd(fd, Path);
    std::string bytes = XmtReadFd(fd, Path);
    close(fd);
    return bytes;
  } catch (...) {
    close(fd);
    throw;
  }
}

std::string XmtReadFd(int Fd, const std::string& Shown) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(Fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(Reason("could not read", Shown));
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

void XmtWriteFileAtomically(const std::string& Path, std::string_view Bytes, mode_t NewMode,
                            const TFileMark* Expected) {
  std::string target = Path;
  struct stat st;
  // A rename onto a link would replace the link itself, so the write moves to the file it leads
  // to, and the temporary file is made in that file's folder.
  if (lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(Path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const auto slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string dir = DirOf(target);
  // The folder is held open so that the temporary file, the rename and the flush all act on the
  // same folder, even if its path is renamed in between.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder we may write in but not list: it is then not flushed.
  if (dfd < 0 && errno == EACCES) dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw std::runtime_error(Reason("could not write", Path));
  try {
    XmtWriteFileAtomicallyAt(dfd, name, Path, Bytes, NewMode, Expected);
  } catch (...) {
    close(dfd);
    throw;
  }
  close(dfd);
}

// Checks the mark first, then uses a rename that cannot silently destroy a file put there after
// the check: one that refuses an existing target when none is expected, or a swap whose outcome is
// inspected when one is. Where neither is supported, control falls through to the plain rename at
// the end.
void XmtRenameOverExpected(int DirFd, const std::string& From, const std::string& To, const std::string& ToShown,
                           const TFileMark& Expected) {
  auto changed = [&] {
    return EFileChanged(ToShown + " was changed by another writer since it was read; it is left as it is");
  };
  struct stat st {};
  const bool there = fstatat(DirFd, To.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) throw std::runtime_error(Reason("could not look at", ToShown));
  // Compares the inode's change time too, so even a change of mode since the read counts as
  // another writer's change.
  if ((there ? FileMarkOf(st) : TFileMark{}) != Expected) throw changed();
  if (there && !S_ISREG(st.st_mode)) {
    // Not a file (a folder, a link): renamed over as a plain rename would,
    // or refused as it refuses.
  } else if (!Expected.Exists) {
    if (renameat2(DirFd, From.c_str(), DirFd, To.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw changed();
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this kind of rename; only
    // these two lead on to the plain one.
    if (errno != EINVAL && errno != ENOSYS) throw std::runtime_error(Reason("could not replace", ToShown));
  } else {
    if (renameat2(DirFd, From.c_str(), DirFd, To.c_str(), RENAME_EXCHANGE) == 0) {
      // From names what stood at To until now: the expected file, or one
      // put there since the check, which goes back.
      TFileMark old;
      try {
        old = XmtFileMarkAt(DirFd, From, ToShown);
      } catch (const std::runtime_error&) {
      }
      // The swap is itself a rename and may set the inode's change time, so a full comparison
      // could reject the very file that was expected.
      if (old.SameContent(Expected)) {
        unlinkat(DirFd, From.c_str(), 0);
        return;
      }
      // After a successful swap back, From names the new bytes again and the caller can delete
      // them. If it fails, From holds the other writer's file, which is why the message gives that
      // name.
      if (renameat2(DirFd, From.c_str(), DirFd, To.c_str(), RENAME_EXCHANGE) == 0) throw changed();
      throw EFileChanged(ToShown + " was changed by another writer while it was replaced; what stood there is kept as " +
                         From);
    }
    if (errno == ENOENT) throw changed();
    if (errno != EINVAL && errno != ENOSYS) throw std::runtime_error(Reason("could not replace", ToShown));
  }
  // A file system that cannot swap names: the check above is the last.
  if (renameat(DirFd, From.c_str(), DirFd, To.c_str()) != 0) {
    throw std::runtime_error(Reason("could not replace", ToShown));
  }
}

// Mode, owner and content are all set on the temporary file, which is flushed and closed before it
// takes the target's name, so no reader finds the target half prepared.
void XmtWriteFileAtomicallyAt(int DirFd, const std::string& Name, const std::string& Shown,
                              std::string_view Bytes, mode_t NewMode, const TFileMark* Expected) {
  struct stat st;
  const bool existed =
      fstatat(DirFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);

  // A fresh temporary name beside the target, as mkstemp would make it.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = Name + ".tmp";
    for (int i = 0; i < 6; ++i) tmp += kLetters[random() % (sizeof kLetters - 1)];
    fd = openat(DirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already in use is worth another try; any other error would come back with each
    // new name.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error(Reason("could not write", Shown));
  auto fail = [&](const char* what) {
    // The message is built first, since close and unlinkat may overwrite errno.
    std::string msg = Reason(what, Shown);
    if (fd >= 0) close(fd);
    unlinkat(DirFd, tmp.c_str(), 0);
    throw std::runtime_error(msg);
  };
  if (existed) {
    fchmod(fd, st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;  // keep the owner where we may
  } else {
    // The umask trims the mode given to openat but not the one given to fchmod, so the file gets
    // exactly NewMode.
    fchmod(fd, NewMode);
  }
  if (!WriteAll(fd, Bytes.data(), Bytes.size())) fail("could not write");
  if (fsync(fd) != 0) fail("could not flush");
  struct stat written {};
  // Recorded after the last write, so that the failure path below can recognise this file by its
  // content mark.
  const bool marked = fstat(fd, &written) == 0;
  int rc = close(fd);
  // Keeps fail from closing the same descriptor a second time.
  fd = -1;
  if (rc != 0) fail("could not write");
  if (Expected == nullptr) {
    if (renameat(DirFd, tmp.c_str(), DirFd, Name.c_str()) != 0) fail("could not replace");
  } else {
    try {
      XmtRenameOverExpected(DirFd, tmp, Name, Shown, *Expected);
    } catch (const std::runtime_error&) {
      // The new file goes, unless a failed swap left another writer's
      // file under its name.
      TFileMark left;
      try {
        left = XmtFileMarkAt(DirFd, tmp, Shown);
      } catch (const std::runtime_error&) {
      }
      // If the lookup failed, left is a mark of no file and does not match, so whatever has that
      // name is kept.
      if (marked && left.SameContent(FileMarkOf(written))) unlinkat(DirFd, tmp.c_str(), 0);
      throw;
    }
  }

  // Make the rename itself durable; a failure here loses nothing written.
  fsync(DirFd);
}

}  // namespace kovel
