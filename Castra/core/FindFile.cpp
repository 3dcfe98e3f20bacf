/*
 * Walks a folder depth first and hands each file that passes the date window to a callback.
 * Execute starts Walk and turns whatever is raised inside into false; files reported before that
 * stay reported.
 */
#include "Castra/core/FindFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "kovel/Calendar.h"

namespace castra {

namespace {

// The local date as a number that orders as the dates do, so that two
// times compare by their date.
long DayOf(std::chrono::system_clock::time_point t) {
  const kovel::TCalendar c = kovel::TCalendar::FromTime(std::chrono::system_clock::to_time_t(t));
  // Month and day stay below the factors 16 and 32, so order is kept: 2024, month 2, day 29 gives
  // 1036381 and month 3, day 1 gives 1036385. The gaps make it unfit for counting days.
  return (c.Year * 16L + c.Month) * 32L + c.Day;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

void TFindFile::SetLastWriteDateFrom(std::chrono::system_clock::time_point t) {
  if (t != FFrom) FFrom = t;
}

void TFindFile::SetLastWriteDateTo(std::chrono::system_clock::time_point t) {
  if (t != FTo) FTo = t;
}

bool TFindFile::Execute() {
  std::string top = SearchDirectory;
  // The size test keeps "/" itself from becoming empty.
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  bool ok = !top.empty();
  if (ok) {
    try {
      Walk(top);
    } catch (...) {
      ok = false;
    }
  }
  // An exception skips the decrements in Walk, so the level is reset for the next run.
  FCurrentNestLevel = 0;
  return ok;
}

void TFindFile::Walk(const std::string& Path) {
  // The top folder is entered at level 0, so with a limit of 10 the tenth level below it is still
  // walked and the eleventh ends the whole walk.
  if (FCurrentNestLevel > MaxNestLevel) throw ENestLevelError("Maximum Nest level exceeded");
  ++FCurrentNestLevel;
  std::unique_ptr<DIR, DirCloser> dir(opendir(Path.c_str()));
  if (dir) {
    const long from = DayOf(FFrom), to = DayOf(FTo);
    while (dirent* e = readdir(dir.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = Path == "/" ? "/" + std::string(e->d_name) : Path + "/" + e->d_name;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder does not pass as a folder and cannot
      // lead the walk in a circle.
      if (lstat(child.c_str(), &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        if (Recurse) Walk(child);
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        // A link counts as what it points at; one to a folder is skipped.
        struct stat target {};
        if (stat(child.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
      }
      TSearchRec rec;
      rec.Name = e->d_name;
      rec.Size = st.st_size;
      rec.LastWrite = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      if (UseLastWriteDate) {
        long day = DayOf(rec.LastWrite);
        if (from > day || day > to) continue;
      }
      if (OnFindFile) OnFindFile(*this, Path, rec);
    }
  }
  --FCurrentNestLevel;
}

}  // namespace castra
