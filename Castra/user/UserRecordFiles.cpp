/*
 * Reads, writes, renames and removes the two files of a user record, each by its name relative to
 * a descriptor of their folder that is opened for the one operation. The constructor checks the
 * UID and the folder and builds the names, which do not change afterwards. A document goes through
 * WritePending, then PromotePending to commit it or RemovePending to drop it. The existence and
 * mark queries answer a failure as no file, while the other operations throw.
 */
#include "Castra/user/UserRecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Castra/core/JobAbort.h"
#include "kovel/FileUtils.h"

namespace castra {

namespace {

// A descriptor closed when it goes.
class TDirFd {
 public:
  explicit TDirFd(int Fd) : FFd(Fd) {}
  ~TDirFd() {
    // ReadData wraps the result of openat before testing it, so a negative descriptor can arrive
    // here.
    if (FFd >= 0) ::close(FFd);
  }
  TDirFd(const TDirFd&) = delete;
  TDirFd& operator=(const TDirFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

std::runtime_error Failure(const std::string& What, const std::string& Shown, int Err) {
  return std::runtime_error(What + " " + Shown + ": " + std::strerror(Err));
}

}  // namespace

bool IsUserUID(std::string_view UID) {
  if (UID.empty() || UID.size() > MaxUserUIDLength) return false;
  for (std::size_t i = 0; i < UID.size(); ++i) {
    const char c = UID[i];
    // Plain ranges do not depend on the locale, and the bytes of a non-ASCII character are refused
    // below.
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) continue;
    // The UID names a file: a mark never starts it, and ".." never appears.
    if (i == 0 || (c != '_' && c != '-' && c != '.')) return false;
    // i is at least 1 here, since a mark at 0 was refused above. "a.b" passes and "a..b" fails at
    // its second dot.
    if (c == '.' && UID[i - 1] == '.') return false;
  }
  return true;
}

TUserRecordFiles::TUserRecordFiles(const std::string& DataRoot, const std::string& Folder,
                                   const std::string& UID) {
  if (!IsUserUID(UID)) throw EJobAbort("invalid UID, recordUID = " + UID);
  try {
    FFolder = kovel::GuardPath(DataRoot, Folder, false);
  } catch (const kovel::EPathGuardError&) {
    throw EJobAbort("data folder outside the user data folder, folder = " + Folder);
  }
  FDataName = UID + ".xml";
  // IsUserUID refuses a leading "_", so "_ab.xml" can never be the data file of another user.
  FPendingName = "_" + UID + ".xml";
  FDataShown = Folder + "/" + FDataName;
  FPendingShown = Folder + "/" + FPendingName;
}

// For the operations that change files; Stat and ReadData open the folder themselves, as they
// answer a failure in their own way.
int TUserRecordFiles::OpenFolder() const {
  int fd = kovel::OpenGuarded(FFolder, kovel::TGuardedOpen::Folder);
  if (fd < 0) throw Failure("could not open the folder of", FDataShown, errno);
  return fd;
}

bool TUserRecordFiles::Stat(const std::string& Name, struct stat& St) const {
  TDirFd dir(kovel::OpenGuarded(FFolder, kovel::TGuardedOpen::Folder));
  if (dir.Get() < 0) return false;
  // Any error gives false, a denied access too, so false alone does not prove that the file is
  // absent.
  return ::fstatat(dir.Get(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TUserRecordFiles::Exists(const std::string& Name) const {
  struct stat st {};
  return Stat(Name, st);
}

kovel::TFileMark TUserRecordFiles::Mark(const std::string& Name) const {
  struct stat st {};
  if (!Stat(Name, st)) return {};
  return kovel::FileMarkOf(st);
}

kovel::TFileMark TUserRecordFiles::PendingMark() const { return Mark(FPendingName); }
kovel::TFileMark TUserRecordFiles::DataMark() const { return Mark(FDataName); }

bool TUserRecordFiles::DataExists() const { return Exists(FDataName); }
bool TUserRecordFiles::PendingExists() const { return Exists(FPendingName); }

std::string TUserRecordFiles::ReadData(bool* NotFound, kovel::TFileMark* Mark) const {
  if (NotFound != nullptr) *NotFound = false;
  int dirFd = kovel::OpenGuarded(FFolder, kovel::TGuardedOpen::Folder);
  if (dirFd < 0) {
    // A missing folder counts as a missing file; other errors leave NotFound false.
    if (NotFound != nullptr) *NotFound = errno == ENOENT;
    throw Failure("could not read", FDataShown, errno);
  }
  TDirFd dir(dirFd);
  // Not following a link, and not waiting on a named pipe.
  TDirFd file(::openat(dir.Get(), FDataName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) {
    int err = errno;
    if (NotFound != nullptr) *NotFound = err == ENOENT;
    // O_NOFOLLOW fails with ELOOP on a link, which is reported as EINVAL like the other entries
    // that are not regular files.
    throw Failure("could not read", FDataShown, err == ELOOP ? EINVAL : err);
  }
  struct stat st {};
  // Asked of the open descriptor, so the type, the mark and the bytes belong to one file even if a
  // commit replaces the name meanwhile.
  if (::fstat(file.Get(), &st) != 0) throw Failure("could not read", FDataShown, errno);
  if (!S_ISREG(st.st_mode)) throw Failure("could not read", FDataShown, EINVAL);
  if (Mark != nullptr) *Mark = kovel::FileMarkOf(st);
  // O_NONBLOCK was needed only for the open, so it is cleared before the read.
  int fl = ::fcntl(file.Get(), F_GETFL);
  if (fl >= 0) ::fcntl(file.Get(), F_SETFL, fl & ~O_NONBLOCK);
  return kovel::XmtReadFd(file.Get(), FDataShown);
}

void TUserRecordFiles::WritePending(std::string_view Bytes) const {
  TDirFd dir(OpenFolder());
  kovel::XmtWriteFileAtomicallyAt(dir.Get(), FPendingName, FPendingShown, Bytes, 0644);
}

void TUserRecordFiles::PromotePending(const kovel::TFileMark* Data) const {
  TDirFd dir(OpenFolder());
  // Without a mark, the plain rename replaces whatever data file stands there, or creates the
  // first one.
  if (Data != nullptr) {
    try {
      kovel::XmtRenameOverExpected(dir.Get(), FPendingName, FDataName, FDataShown, *Data);
    } catch (const kovel::EFileChanged&) {
      // Keeps its type, so a caller can tell a changed data file from a rename that failed.
      throw;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("could not rename " + FPendingShown + ": " + e.what());
    }
  } else if (::renameat(dir.Get(), FPendingName.c_str(), dir.Get(), FDataName.c_str()) != 0) {
    throw Failure("could not rename " + FPendingShown + " to", FDataShown, errno);
  }
  ::fsync(dir.Get());
}

void TUserRecordFiles::Remove(const std::string& Name, const std::string& Shown) const {
  TDirFd dir(OpenFolder());
  // Removes a link itself, not its target; an entry already gone is a failure too.
  if (::unlinkat(dir.Get(), Name.c_str(), 0) != 0) throw Failure("could not delete", Shown, errno);
  ::fsync(dir.Get());
}

void TUserRecordFiles::RemovePending() const { Remove(FPendingName, FPendingShown); }
void TUserRecordFiles::RemoveData() const { Remove(FDataName, FDataShown); }

}  // namespace castra
