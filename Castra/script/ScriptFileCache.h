// The script files a script service has found, kept between runs, so that
// a name run again and again (the event script of every MQTT message, of
// every device reception) is not looked up part by part each time.
//
// Read gives what ReadScriptFile gives. What is kept for a name is where
// its file was found and, for a file that has stood unchanged for a while,
// its bytes. Each read compares the file standing at the remembered place
// with what was kept (device, inode, size, modification and change times):
// - the same file unchanged: the kept bytes (one stat);
// - another or a changed file: opened again there, beneath the script
//   folder and following no link, and read anew;
// - nothing to open there (removed, renamed, a link or no regular file in
//   its place): the name looked up afresh, as without the cache.
// The bytes kept are only ever those once read beneath the folder: a file
// reached another way (through a link put on the path since) is never the
// same file unless it is the very file read then.
// Bytes are kept only once the file's times lie some seconds back, so
// that a rewrite within the file system's time granularity cannot pass as
// unchanged. A name is kept only when every part was found under exactly
// that name and no link stood on the way (a name found by letter case or
// through a link is looked up each time, since a file created later may
// take its place), and is looked up afresh at the latest after MaxAge.
//
// The cache is bounded in names and in bytes; the oldest names go first.
// Safe for many threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Castra/script/ScriptPath.h"

namespace castra::script {

class TScriptFileCache {
 public:
  struct TLimits {
    size_t MaxNames = 1024;
    size_t MaxBytes = 32u << 20;      // kept script bytes, all names together
    size_t MaxFileBytes = 1u << 20;   // a larger file is read each time
    std::chrono::milliseconds MaxAge{5000};
    std::chrono::seconds SettleTime{2};  // how far back a file's times must lie
  };

  TScriptFileCache() = default;
  explicit TScriptFileCache(TLimits Limits) : FLimits(Limits) {}
  TScriptFileCache(const TScriptFileCache&) = delete;
  TScriptFileCache& operator=(const TScriptFileCache&) = delete;

  // As ReadScriptFile(Folder, Parts, Out).
  bool Read(const std::string& Folder, const std::vector<std::string>& Parts, TScriptFile& Out);
  void Clear();
  // The names kept and their kept bytes.
  size_t Names() const;
  size_t Bytes() const;

 private:
  struct TEntry;
  using TEntryPtr = std::shared_ptr<const TEntry>;

  // The kept entry of Key while it is young enough, else null.
  TEntryPtr Find(const std::string& Key);
  void Keep(const std::string& Key, TEntryPtr Entry);
  void Drop(const std::string& Key);

  TLimits FLimits;
  mutable std::mutex FMutex;
  std::unordered_map<std::string, TEntryPtr> FEntries;
  size_t FBytes = 0;
};

}  // namespace castra::script
