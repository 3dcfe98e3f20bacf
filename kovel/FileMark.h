// What tells the file that stands at a path from any other written there
// before or after it: the file itself (its device and inode), its size,
// and the times its content and its inode last changed. A file written in
// place, or replaced by another (an editor's save, the server's own
// atomic replace), has another mark; so has a file made where none stood.
//
// A writer that rewrites a whole file from what it read keeps the mark of
// what it read and hands it to its write (XmtWriteFileAtomically), which
// then replaces that file only, never one someone has put there since.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace kovel {

struct TFileMark {
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec Modified{};  // last change of the content
  timespec Changed{};   // last change of the inode (a rename sets it too)

  // Every field; two marks of no file are equal.
  bool operator==(const TFileMark& Other) const;
  bool operator!=(const TFileMark& Other) const { return !(*this == Other); }
  // The same file with the same content, whatever the inode's own change
  // time says (a rename of the file sets it).
  bool SameContent(const TFileMark& Other) const;
};

// The mark of what St describes.
TFileMark FileMarkOf(const struct stat& St);
// The mark of the file at Path, a symbolic link followed; a mark of no
// file when none stands there. Raises std::runtime_error naming the path
// when it cannot be looked at.
TFileMark XmtFileMark(const std::string& Path);
// The mark of the entry Name of the folder open as DirFd, not followed
// when it is a link (whose own mark it then is). Raises as XmtFileMark;
// Shown names it.
TFileMark XmtFileMarkAt(int DirFd, const std::string& Name, const std::string& Shown);
// The mark of the open file Fd; raises naming Shown.
TFileMark XmtFileMarkOfFd(int Fd, const std::string& Shown);

}  // namespace kovel
