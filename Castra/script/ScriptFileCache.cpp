#include "Castra/script/ScriptFileCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "kovel/UniqueFd.h"

namespace castra::script {

namespace {

using Clock = std::chrono::steady_clock;

using kovel::TFd;

std::string Key(const std::string& Folder, const std::vector<std::string>& Parts) {
  std::string key = Folder;
  key += '\0';
  for (const std::string& part : Parts) key += part + '/';
  return key;
}

std::string JoinedParts(const std::vector<std::string>& Parts) {
  std::string out;
  for (const std::string& part : Parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// True when T lies at least Settle back from now.
bool Settled(const timespec& T, std::chrono::seconds Settle) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long back = static_cast<long long>(now.tv_sec) - static_cast<long long>(T.tv_sec);
  return back > Settle.count() || (back == Settle.count() && now.tv_nsec >= T.tv_nsec);
}

}  // namespace

struct TScriptFileCache::TEntry {
  kovel::TGuardedPath Guarded;
  std::string Path;
  // The file as last seen there.
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec MTime{};
  timespec CTime{};
  // Its bytes, or null while they are to be read each time.
  std::shared_ptr<const std::string> Source;
  Clock::time_point Found;

  bool Same(const struct stat& St) const {
    return St.st_dev == Dev && St.st_ino == Ino && St.st_size == Size && SameTime(St.st_mtim, MTime) &&
           SameTime(St.st_ctim, CTime);
  }
  size_t Bytes() const { return Source ? Source->size() : 0; }
};

bool TScriptFileCache::Read(const std::string& Folder, const std::vector<std::string>& Parts, TScriptFile& Out) {
  if (Parts.empty()) return false;
  const std::string key = Key(Folder, Parts);
  // The new state of a kept or a newly found file, as what is kept.
  auto seen = [this](TEntry E, const struct stat& St, const std::string& Source) {
    E.Dev = St.st_dev;
    E.Ino = St.st_ino;
    E.Size = St.st_size;
    E.MTime = St.st_mtim;
    E.CTime = St.st_ctim;
    E.Source.reset();
    if (Source.size() <= FLimits.MaxFileBytes && Settled(St.st_mtim, FLimits.SettleTime) &&
        Settled(St.st_ctim, FLimits.SettleTime)) {
      E.Source = std::make_shared<const std::string>(Source);
    }
    return std::make_shared<const TEntry>(std::move(E));
  };

  if (TEntryPtr kept = Find(key)) {
    // Still the same file there: its kept bytes.
    struct stat st {};
    if (kept->Source && stat(kept->Guarded.Canonical.c_str(), &st) == 0 && kept->Same(st)) {
      Out.Path = kept->Path;
      Out.Source = *kept->Source;
      return true;
    }
    // Another or a changed file: read anew from the same place, opened
    // beneath the folder as the lookup opens it.
    TFd fd(kovel::OpenGuarded(kept->Guarded, kovel::TGuardedOpen::Read));
    std::string source;
    if (fd.Get() >= 0 && fstat(fd.Get(), &st) == 0 && ReadWholeFile(fd.Get(), source)) {
      Keep(key, seen(*kept, st, source));
      Out.Path = kept->Path;
      Out.Source = std::move(source);
      return true;
    }
    Drop(key);
  }

  std::string relative;
  kovel::TGuardedPath guarded;
  TFd fd(OpenScriptFile(Folder, Parts, relative, guarded));
  struct stat st {};
  std::string source;
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !ReadWholeFile(fd.Get(), source)) return false;
  Out.Path = ScriptFilePath(Folder, relative);
  // Only a name found exactly as given, with no link on the way: then
  // nothing but a change at that very place can give another file.
  if (relative == JoinedParts(Parts) && guarded.Canonical == guarded.Folder / relative) {
    TEntry entry;
    entry.Guarded = std::move(guarded);
    entry.Path = Out.Path;
    entry.Found = Clock::now();
    Keep(key, seen(std::move(entry), st, source));
  }
  Out.Source = std::move(source);
  return true;
}

TScriptFileCache::TEntryPtr TScriptFileCache::Find(const std::string& Key) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FEntries.find(Key);
  if (it == FEntries.end()) return nullptr;
  if (Clock::now() - it->second->Found > FLimits.MaxAge) {
    FBytes -= it->second->Bytes();
    FEntries.erase(it);
    return nullptr;
  }
  return it->second;
}

void TScriptFileCache::Keep(const std::string& Key, TEntryPtr Entry) {
  std::lock_guard<std::mutex> lk(FMutex);
  TEntryPtr& slot = FEntries[Key];
  if (slot) FBytes -= slot->Bytes();
  FBytes += Entry->Bytes();
  slot = std::move(Entry);
  // Over a limit: the names found longest ago go, the newest stays.
  while (FEntries.size() > 1 && (FEntries.size() > FLimits.MaxNames || FBytes > FLimits.MaxBytes)) {
    auto oldest = FEntries.end();
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
      if (it->first == Key) continue;
      if (oldest == FEntries.end() || it->second->Found < oldest->second->Found) oldest = it;
    }
    FBytes -= oldest->second->Bytes();
    FEntries.erase(oldest);
  }
}

void TScriptFileCache::Drop(const std::string& Key) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FEntries.find(Key);
  if (it == FEntries.end()) return;
  FBytes -= it->second->Bytes();
  FEntries.erase(it);
}

void TScriptFileCache::Clear() {
  std::lock_guard<std::mutex> lk(FMutex);
  FEntries.clear();
  FBytes = 0;
}

size_t TScriptFileCache::Names() const {
  std::lock_guard<std::mutex> lk(FMutex);
  return FEntries.size();
}

size_t TScriptFileCache::Bytes() const {
  std::lock_guard<std::mutex> lk(FMutex);
  return FBytes;
}

}  // namespace castra::script
