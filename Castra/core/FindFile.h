// TFindFile: the file walker. It reports every file of a folder, and with
// Recurse of its sub-folders down to MaxNestLevel levels, through
// OnFindFile, optionally only files last written within a window of whole
// days. CONFIG lists its stores with it; the script service its scripts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace castra {

// Raised inside the walk when it goes deeper than MaxNestLevel.
class ENestLevelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One directory entry as the walk met it.
struct TSearchRec {
  std::string Name;   // the entry's own name
  int64_t Size = 0;   // bytes
  bool Directory = false;
  std::chrono::system_clock::time_point LastWrite;
};

class TFindFile {
 public:
  using TFindFileEvent =
      std::function<void(TFindFile& Sender, const std::string& SearchPath, const TSearchRec& Rec)>;

  std::string SearchDirectory;
  bool Recurse = false;
  int MaxNestLevel = 10;
  bool UseLastWriteDate = false;
  // Called once per file found, with the folder path and the entry.
  TFindFileEvent OnFindFile;

  // Only the day counts: files last written on any day from the day of
  // LastWriteDateFrom to the day of LastWriteDateTo, both included, are
  // reported while UseLastWriteDate is set (local time).
  void SetLastWriteDateFrom(std::chrono::system_clock::time_point t);
  void SetLastWriteDateTo(std::chrono::system_clock::time_point t);

  // Walks SearchDirectory (one trailing "/" ignored). True when the walk
  // ended normally; false when anything raised inside it (the nest limit
  // or OnFindFile included) or SearchDirectory is empty. A folder that
  // cannot be opened holds nothing. Sub-folders are the real folders met:
  // a symbolic link to a folder is neither followed nor reported.
  bool Execute();

  int CurrentNestLevel() const { return FCurrentNestLevel; }

 private:
  void Walk(const std::string& Path);

  std::chrono::system_clock::time_point FFrom{}, FTo{};
  int FCurrentNestLevel = 0;
};

}  // namespace castra
