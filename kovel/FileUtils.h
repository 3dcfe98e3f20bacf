// Fresh temporary files and local file copies.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace kovel {

// Creates a new, empty file with a unique name beginning "nvs" in the
// system's temporary folder (TMPDIR, else /tmp) and returns its full path;
// "" when no file could be made.
std::string XmtGetTempFilePath();

// Copies SrcFile to DstFile, replacing DstFile when it exists. The copy is
// written beside DstFile under a temporary name and renamed into place, so a
// failure never leaves a half-written DstFile. False on any failure.
bool LocalFileCopy(const std::string& SrcFile, const std::string& DstFile);

// The whole content of a file. Throws std::runtime_error naming the file
// and the system's reason when it cannot be opened or read.
std::string XmtReadFile(const std::string& Path);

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
void XmtWriteFileAtomically(const std::string& Path, std::string_view Bytes,
                            mode_t NewMode = 0644);

// The same for the entry Name of the folder open as DirFd (readable, so
// that it can be flushed); Name is taken as it stands, never followed, so a
// link there is replaced. Failures name Shown.
void XmtWriteFileAtomicallyAt(int DirFd, const std::string& Name, const std::string& Shown,
                              std::string_view Bytes, mode_t NewMode = 0644);

}  // namespace kovel
