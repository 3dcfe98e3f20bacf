/*
 * Turns the answers of stat, fstatat and fstat into marks that can be compared to tell whether a
 * file was written to or replaced. Both lookups by name go through Answer, where a missing file
 * becomes an ordinary mark and other failures raise; the descriptor form has no missing case, so
 * there every failure raises. Comparison has two strengths, with and without the inode's change
 * time.
 */
#include "kovel/FileMark.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kovel {

namespace {

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// The mark of a stat call's answer: no file for ENOENT and ENOTDIR.
TFileMark Answer(int Rc, const struct stat& St, const std::string& Shown) {
  if (Rc == 0) return FileMarkOf(St);
  // errno is still that of the caller's stat, so nothing may run between that call and this
  // function.
  if (errno == ENOENT || errno == ENOTDIR) return {};
  throw std::runtime_error("could not look at " + Shown + ": " + std::strerror(errno));
}

}  // namespace

bool TFileMark::SameContent(const TFileMark& Other) const {
  if (Exists != Other.Exists) return false;
  // The other fields mean nothing without a file, so they are not compared.
  if (!Exists) return true;
  return Dev == Other.Dev && Ino == Other.Ino && Size == Other.Size && SameTime(Modified, Other.Modified);
}

bool TFileMark::operator==(const TFileMark& Other) const {
  return SameContent(Other) && (!Exists || SameTime(Changed, Other.Changed));
}

TFileMark FileMarkOf(const struct stat& St) {
  TFileMark m;
  m.Exists = true;
  m.Dev = St.st_dev;
  m.Ino = St.st_ino;
  m.Size = St.st_size;
  m.Modified = St.st_mtim;
  m.Changed = St.st_ctim;
  return m;
}

TFileMark XmtFileMark(const std::string& Path) {
  struct stat st {};
  const int rc = ::stat(Path.c_str(), &st);
  return Answer(rc, st, Path);
}

TFileMark XmtFileMarkAt(int DirFd, const std::string& Name, const std::string& Shown) {
  struct stat st {};
  const int rc = ::fstatat(DirFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return Answer(rc, st, Shown);
}

TFileMark XmtFileMarkOfFd(int Fd, const std::string& Shown) {
  struct stat st {};
  if (::fstat(Fd, &st) != 0) throw std::runtime_error("could not look at " + Shown + ": " + std::strerror(errno));
  return FileMarkOf(st);
}

}  // namespace kovel
