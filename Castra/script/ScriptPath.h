// Script names and the files and folders they name.
//
// A script name is a path below the script folder: parts separated by "/"
// (or "\", as Windows clients write them), without the ".lua" extension.
// Leading, trailing and doubled separators carry no meaning. A part "." or
// ".." is refused: no name leads out of the script folder.
//
// Files and folders are opened through the path guard (kovel/PathGuard.h):
// beneath the script folder, a link only where it stays inside the folder,
// a script file only when it is a regular file, never blocking on a pipe.
// Each part is looked up first exactly and then without regard to ASCII
// letter case, because the scripts of a site were written for a file
// system that never told "Job.lua" from "job.lua"; when several names
// differ only in case, the first in byte order is taken.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kovel/PathGuard.h"

namespace castra::script {

// A name holding a "." or ".." part.
class EScriptNameError : public std::runtime_error {
 public:
  EScriptNameError() : std::runtime_error("invalid script name") {}
};

// The parts of Name. Raises EScriptNameError.
std::vector<std::string> NameParts(std::string_view Name);

// The parts of the file ExecuteScript runs: ".lua" appended to the last
// part. Empty when Name has no part.
std::vector<std::string> ExecScriptParts(std::string_view Name);
// The parts of the file ForkExecuteScript runs: the last part's extension
// (from its last ".") replaced by ".lua", or ".lua" appended.
std::vector<std::string> ForkScriptParts(std::string_view Name);

// A script file found and read.
struct TScriptFile {
  std::string Path;    // the folder, "/" and the parts as found on disk
  std::string Source;  // the file's bytes
};

// Finds and reads the file of Parts below Folder. False when there is no
// such regular file inside the folder.
bool ReadScriptFile(const std::string& Folder, const std::vector<std::string>& Parts,
                    TScriptFile& Out);

// The steps of ReadScriptFile, for a reader that keeps what it found
// (TScriptFileCache): finds the file of Parts below Folder and opens it for
// reading; the descriptor, or -1 when there is none. Relative is the
// parts as named on disk ("a/b/c.lua"), Guarded the path as checked.
int OpenScriptFile(const std::string& Folder, const std::vector<std::string>& Parts, std::string& Relative,
                   kovel::TGuardedPath& Guarded);
// Reads Fd to its end into Out; false on a read error.
bool ReadWholeFile(int Fd, std::string& Out);
// TScriptFile::Path of the file found at Relative below Folder.
std::string ScriptFilePath(const std::string& Folder, const std::string& Relative);

// Finds the folder of Parts below Folder (Folder itself for no parts);
// RealPath as found on disk. False when there is none.
bool FindScriptFolder(const std::string& Folder, const std::vector<std::string>& Parts,
                      std::string& RealPath);

// Makes every folder of Parts below Folder that is missing, each inside the
// one before, never outside Folder. False when Folder does not exist; a
// folder that cannot be made ends the walk silently.
bool TryCreateDirectory(const std::string& Folder, const std::vector<std::string>& Parts);

// The name a listing shows for the file FileName found in the folder
// SubFolder (relative to the walked folder, "" for the folder itself):
// "/" between parts, no leading separator, no extension.
std::string GetScriptName(std::string_view SubFolder, std::string_view FileName);

}  // namespace castra::script
