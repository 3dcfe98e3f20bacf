// The files of one user record. Every record lives in the day folder of
// the day it was created, a folder of the user data folder: the data file
// "<UID>.xml" holds the committed user document, the pending file
// "_<UID>.xml" a document written but not yet committed. A commit renames
// the pending file over the data file, which replaces it in one step: a
// reader sees the old document or the new one, never a mix.
//
// The record's folder comes from the index and its UID from a request, so
// both are checked before any file is touched: the UID must be made of the
// characters the server makes UIDs from (ASCII letters and digits), and the
// folder must lie inside the user data folder. Files are then reached
// through the folder opened beneath the user data folder, following no
// link, and only regular files are read.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "kovel/FileMark.h"
#include "kovel/PathGuard.h"

namespace castra {

// The longest UID the index holds.
inline constexpr std::size_t MaxUserUIDLength = 64;

// True for a UID of 1 to MaxUserUIDLength ASCII letters, digits, "_",
// "-" and "." that starts with a letter or a digit and never holds two
// dots in a row: a name that is safe as a file name in the data folders.
bool IsUserUID(std::string_view UID);

class TUserRecordFiles {
 public:
  // DataRoot: the user data folder; Folder: the record's day folder (a
  // full path, as the index stores it). Raises EJobAbort
  // "invalid UID, recordUID = <UID>" for a UID IsUserUID refuses, and
  // "data folder outside the user data folder, folder = <Folder>" when
  // Folder does not lie inside DataRoot.
  TUserRecordFiles(const std::string& DataRoot, const std::string& Folder, const std::string& UID);

  // The two files as messages show them: Folder, "/", the name.
  const std::string& DataPath() const { return FDataShown; }
  const std::string& PendingPath() const { return FPendingShown; }

  // Whether an entry of that name stands in the folder (a link counts).
  bool DataExists() const;
  bool PendingExists() const;
  // What tells the file that stands now from any written before or after
  // it (kovel/FileMark.h); a mark of no file when there is none.
  kovel::TFileMark PendingMark() const;
  kovel::TFileMark DataMark() const;

  // The data file's bytes. Raises std::runtime_error naming the file and
  // the reason; NotFound, when given, is set when no file stands there;
  // Mark, when given, gets the mark of the file read.
  std::string ReadData(bool* NotFound = nullptr, kovel::TFileMark* Mark = nullptr) const;
  // Writes the pending file whole (a temporary file renamed into place).
  void WritePending(std::string_view Bytes) const;
  // Renames the pending file over the data file and flushes the folder.
  // Data, when given, is the mark of the data file the pending document
  // was made from: only that one is replaced, and another standing there
  // raises kovel::EFileChanged and leaves both files as they are.
  void PromotePending(const kovel::TFileMark* Data = nullptr) const;
  // Removes the file; raises std::runtime_error with the reason.
  void RemovePending() const;
  void RemoveData() const;

 private:
  int OpenFolder() const;
  // Name's entry in the folder (a link itself, not what it names) into
  // St; false when there is none or the folder does not open.
  bool Stat(const std::string& Name, struct stat& St) const;
  kovel::TFileMark Mark(const std::string& Name) const;
  bool Exists(const std::string& Name) const;
  void Remove(const std::string& Name, const std::string& Shown) const;

  kovel::TGuardedPath FFolder;  // the record's folder beneath the user data folder
  std::string FDataName;   // "<UID>.xml"
  std::string FPendingName;
  std::string FDataShown;
  std::string FPendingShown;
};

}  // namespace castra
