// Paths from requests: the containment check, and the open beneath the
// folder that follows no link.

#include "kovel/PathGuard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kovel/FileUtils.h"
#include "kovel/UniqueFd.h"

namespace kovel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const std::string& why, const std::string& path) {
  throw EPathGuardError(why + ". file = " + path);
}

// Cleared for good once the kernel answers ENOSYS.
std::atomic<bool> gUseOpenat2{true};

using kovel::TFd;

// Asks the kernel to resolve Rel in a single call. A call broken off by a signal (EINTR) is
// repeated; any other failure returns -1 with errno intact, since OpenBeneath tells ENOSYS from a
// real refusal by it.
int Openat2Beneath(int DirFd, const fs::path& Rel, int Flags, mode_t Mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(Flags);
  how.mode = (Flags & O_CREAT) != 0 ? Mode : 0;  // openat2 refuses a mode it does not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, DirFd, Rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -1;
  }
}

// What openat2 does, without it: each folder on the way opened on its own
// with O_NOFOLLOW (a link there fails with ENOTDIR), "..", never taken,
// and the last name opened with O_NOFOLLOW.
int WalkBeneath(int DirFd, const fs::path& Rel, int Flags, mode_t Mode) {
  std::vector<std::string> parts;
  for (const fs::path& part : Rel) {
    std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // The same errno openat2 gives for a way out, so callers see one answer from both ways.
      errno = EXDEV;
      return -1;
    }
    parts.push_back(std::move(name));
  }
  if (parts.empty()) parts.emplace_back(".");  // the folder itself
  TFd step;
  int at = DirFd;
  // Stops before the last name: for "a/b/c.txt" it opens "a", then "b" from there, and leaves
  // "c.txt" to the loop below. Each open starts from the descriptor just reached, so a folder
  // already passed is not looked up by name again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    step.Reset(next);
    at = next;
  }
  for (;;) {
    int fd = ::openat(at, parts.back().c_str(), Flags, Mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Opens Target (canonical, at or below Folder) beneath Folder.
int OpenBeneath(const fs::path& Folder, const fs::path& Target, int Flags, mode_t Mode) {
  // Works on the text alone: "/srv/d/a/b" relative to "/srv/d" is "a/b", and the folder itself is
  // ".".
  fs::path rel = Target.lexically_relative(Folder);
  if (rel.empty()) {
    errno = EXDEV;
    return -1;
  }
  TFd dir(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return -1;
  Flags |= O_NOFOLLOW | O_CLOEXEC;
  if (gUseOpenat2.load(std::memory_order_relaxed)) {
    int fd = Openat2Beneath(dir.Get(), rel, Flags, Mode);
    // Only ENOSYS leads to the walk; any other error is the final answer. The flag guards no other
    // data, so relaxed order is enough: threads that race here merely each make one failing call.
    if (fd >= 0 || errno != ENOSYS) return fd;
    gUseOpenat2.store(false, std::memory_order_relaxed);
  }
  return WalkBeneath(dir.Get(), rel, Flags, Mode);
}

}  // namespace

// Compares whole components, not leading characters: for the folder "/srv/data", "/srv/data2/x"
// becomes "../data2/x" and is refused, while a name such as "..x" inside the folder passes.
bool IsInsideFolder(const fs::path& CanonicalFolder, const fs::path& Canonical,
                    bool AllowFolderItself) {
  fs::path rel = Canonical.lexically_relative(CanonicalFolder);
  if (rel.empty()) return false;  // another root, or not comparable
  if (rel == ".") return AllowFolderItself;
  const fs::path& first = *rel.begin();
  return first != ".." && first != ".";
}

// Runs the checks on the bare text first, so overlong names and zero bytes are refused before the
// file system is asked anything.
TGuardedPath GuardPath(const std::string& Folder, const std::string& Path, bool AllowFolderItself) {
  if (Path.size() > MaxGuardedPathLength) Refuse("path too long", Path.substr(0, 64) + "...");
  std::size_t start = 0;
  while (start <= Path.size()) {
    std::size_t slash = Path.find('/', start);
    std::size_t len = (slash == std::string::npos ? Path.size() : slash) - start;
    if (len > MaxGuardedNameLength) Refuse("file name too long", Path.substr(0, 64) + "...");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A zero byte would end the name early in the system calls, which would then open another path
  // than the one checked.
  if (Path.find('\0') != std::string::npos) Refuse("invalid path", "");

  std::error_code ec;
  fs::path base = fs::canonical(fs::path(Folder), ec);
  if (ec) Refuse("permitted folder not found", Folder);

  fs::path given(Path);
  if (given.is_relative()) given = base / given;
  // The part that exists is resolved through its links and the rest only normalized, so a file
  // still to be created passes too.
  fs::path full = fs::weakly_canonical(given, ec);
  if (ec) Refuse("invalid path", Path);
  if (!IsInsideFolder(base, full, AllowFolderItself)) {
    Refuse("path outside the permitted folder", Path);
  }

  TGuardedPath out;
  out.Folder = base;
  out.Canonical = full;
  // The entry itself: its folder resolved, its own name kept as given.
  fs::path name = given.filename();
  // "sub/", "." and ".." leave no name of their own to keep, so the resolved path serves as the
  // entry.
  if (name.empty() || name == "." || name == "..") {
    out.Entry = full;
  } else {
    fs::path parent = fs::weakly_canonical(given.parent_path(), ec);
    if (ec) Refuse("invalid path", Path);
    out.Entry = parent / name;
  }
  // The first check does not cover this: a link "/tmp/l" pointing into the folder has a Canonical
  // inside it but an Entry outside.
  if (!IsInsideFolder(base, out.Entry, AllowFolderItself)) {
    Refuse("path outside the permitted folder", Path);
  }
  return out;
}

int OpenGuarded(const TGuardedPath& Path, TGuardedOpen How, mode_t Mode) {
  // O_NONBLOCK keeps the open itself from waiting (a named pipe waits for
  // its other end); what is not a regular file is refused right after.
  int flags = O_NONBLOCK;
  fs::path target = Path.Canonical;
  bool folder = false;
  switch (How) {
    case TGuardedOpen::Read:
      flags |= O_RDONLY;
      break;
    case TGuardedOpen::Write:
      flags |= O_WRONLY | O_CREAT;
      break;
    case TGuardedOpen::Truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case TGuardedOpen::Create:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      // With O_EXCL a link standing at the name, even a dangling one, gives EEXIST, so the
      // unresolved entry is what must be opened.
      target = Path.Entry;
      break;
    case TGuardedOpen::Folder:
      flags |= O_RDONLY | O_DIRECTORY;
      folder = true;
      break;
    case TGuardedOpen::Parent:
      flags |= O_RDONLY | O_DIRECTORY;
      // When Entry is the folder itself, its parent lies above; the relative path is then ".." and
      // the open fails with EXDEV.
      target = Path.Entry.parent_path();
      folder = true;
      break;
  }
  TFd fd(OpenBeneath(Path.Folder, target, flags, Mode));
  if (fd.Get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return -1;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int fl = ::fcntl(fd.Get(), F_GETFL);
  // Only O_NONBLOCK is taken off again; the caller gets a descriptor whose reads and writes block
  // as usual.
  if (fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
  return fd.Release();
}

void WriteGuardedAtomically(const TGuardedPath& Path, const std::string& Shown,
                            std::string_view Bytes, mode_t NewMode, const TFileMark* Expected) {
  fs::path name = Path.Canonical.filename();
  // Path.Canonical equal to the folder must stop here, as its parent would lie outside the folder.
  if (name.empty() || name == "." || name == ".." || Path.Canonical == Path.Folder) {
    throw std::runtime_error("could not write " + Shown + ": not a file name");
  }
  TFd dir(OpenBeneath(Path.Folder, Path.Canonical.parent_path(), O_RDONLY | O_DIRECTORY, 0));
  if (dir.Get() < 0) {
    throw std::runtime_error("could not write " + Shown + ": " + std::strerror(errno));
  }
  XmtWriteFileAtomicallyAt(dir.Get(), name.string(), Shown, Bytes, NewMode, Expected);
}

bool GuardedOpenUsesOpenat2() { return gUseOpenat2.load(); }

// Setting true on a kernel without openat2 lasts only until the next open, which clears it again
// on ENOSYS.
void SetGuardedOpenUsesOpenat2(bool Use) { gUseOpenat2.store(Use); }

}  // namespace kovel
