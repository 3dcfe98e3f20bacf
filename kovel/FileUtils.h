// Fresh temporary files and local file copies.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "kovel/FileMark.h"

namespace kovel {

// A write that was to replace one file found another standing there (see
// Expected below); nothing was written. The message names the file.
class EFileChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates a new, empty file with a unique name beginning "nvs" in the
// system's temporary folder (TMPDIR, else /tmp) and returns its full path;
// "" when no file could be made.
std::string XmtGetTempFilePath();

// Copies SrcFile to DstFile, replacing DstFile when it exists. The copy is
// written beside DstFile under a temporary name and renamed into place, so a
// failure never leaves a half-written DstFile. False on any failure.
bool LocalFileCopy(const std::string& SrcFile, const std::string& DstFile);

// The whole content of a file. Throws std::runtime_error naming the file
// and the system's reason when it cannot be opened or read. Mark, when
// given, gets the mark of the file read (taken before the read, so that a
// change during it shows as one).
std::string XmtReadFile(const std::string& Path, TFileMark* Mark = nullptr);

// The rest of an open file, from its current position. Throws
// std::runtime_error naming Shown and the reason.
std::string XmtReadFd(int Fd, const std::string& Shown);

// Replaces Path with Bytes so that a reader, or a crash, only ever sees the
// old file or the whole new one: a temporary file in the same folder is
// written, flushed to disk and renamed over the target, and the folder is
// flushed. A symbolic link is followed, so the link itself stays. An existing
// file keeps its mode and, where allowed, its owner; a new one gets NewMode.
// Throws std::runtime_error naming the file and the reason; the old file is
// then untouched and no temporary file is left.
//
// Expected, when given, is the mark of the file the bytes were made from
// (a mark of no file for a file to be made): only that file is replaced.
// When another stands there -- written in place or replaced since, made
// where none was, or gone -- nothing is written and EFileChanged is
// raised. The check and the replace are one step where the file system
// can swap two names at once (renameat2 RENAME_EXCHANGE): the new file is
// swapped in, and the old one swapped back when it is not the expected
// one. Elsewhere the check comes right before the rename.
void XmtWriteFileAtomically(const std::string& Path, std::string_view Bytes,
                            mode_t NewMode = 0644, const TFileMark* Expected = nullptr);

// The same for the entry Name of the folder open as DirFd (readable, so
// that it can be flushed); Name is taken as it stands, never followed, so a
// link there is replaced. Failures name Shown.
void XmtWriteFileAtomicallyAt(int DirFd, const std::string& Name, const std::string& Shown,
                              std::string_view Bytes, mode_t NewMode = 0644,
                              const TFileMark* Expected = nullptr);

// Renames the entry From of the folder DirFd over its entry To, when To is
// the file Expected marks (no file: To must not exist), as the write above
// replaces its target; else raises EFileChanged and leaves both as they
// were. ToShown names To in the texts.
void XmtRenameOverExpected(int DirFd, const std::string& From, const std::string& To,
                           const std::string& ToShown, const TFileMark& Expected);

}  // namespace kovel
