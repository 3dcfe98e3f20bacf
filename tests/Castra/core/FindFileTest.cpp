// The file walker: recursion and its nest limit, the day window, links.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Castra/core/FindFile.h"
#include "support/CastraServer.h"

namespace fs = std::filesystem;
using castra::TFindFile;
using castra::TSearchRec;

namespace {

// An mtime of 0 leaves the file at its current time. The stream is a temporary, so it is written
// and closed at the end of its statement; utime must come after that, or the write would stamp the
// file with the present again.
void Touch(const fs::path& p, std::time_t mtime = 0) {
  std::ofstream(p) << "x";
  if (mtime != 0) {
    utimbuf t{mtime, mtime};
    utime(p.c_str(), &t);
  }
}

// Local time of a day at hh:mm.
std::time_t At(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 leaves it to mktime to work out whether daylight saving time applies on that day.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Names come back as folder relative to SearchDirectory, a slash and the file name: "./one.xml" at
// the top, "a/b/four" further down. Being a set, the result does not depend on the order of the
// walk. The callback left in f refers to this call's local set, so a later walk of the same object
// must come through here again.
std::set<std::string> Walk(TFindFile& f, bool* ok = nullptr) {
  std::set<std::string> found;
  f.OnFindFile = [&](TFindFile&, const std::string& path, const TSearchRec& rec) {
    found.insert(fs::path(path).lexically_relative(f.SearchDirectory).string() + "/" + rec.Name);
  };
  bool r = f.Execute();
  if (ok) *ok = r;
  // The level must be back at 0 however the walk ended, the nest limit included.
  EXPECT_EQ(f.CurrentNestLevel(), 0);
  return found;
}

}  // namespace

TEST(FindFile, ReportsFilesOnlyAndRecursesOnRequest) {
  castra_test::TempDir dir;
  fs::path top = dir.Path();
  fs::create_directories(top / "a" / "b");
  Touch(top / "one.xml");
  Touch(top / "two.txt");
  Touch(top / "a" / "three");
  Touch(top / "a" / "b" / "four");
  fs::create_directories(top / "..elsewhere");
  fs::create_directory_symlink(top / "a", top / "loop");  // a link to a folder: skipped
  fs::create_symlink(top / "one.xml", top / "alias.xml");  // a link to a file: a file

  TFindFile flat;
  flat.SearchDirectory = top.string() + "/";  // one trailing slash is ignored
  bool ok = false;
  EXPECT_EQ(Walk(flat, &ok), (std::set<std::string>{"./one.xml", "./two.txt", "./alias.xml"}));
  EXPECT_TRUE(ok);

  TFindFile deep;
  deep.SearchDirectory = top.string();
  deep.Recurse = true;
  EXPECT_EQ(Walk(deep), (std::set<std::string>{"./one.xml", "./two.txt", "./alias.xml", "a/three",
                                               "a/b/four"}));

  TFindFile none;
  EXPECT_FALSE(none.Execute());  // no folder given
  none.SearchDirectory = (top / "missing").string();
  EXPECT_TRUE(Walk(none).empty());
}

TEST(FindFile, NestLimitEndsTheWalkWithFalse) {
  castra_test::TempDir dir;
  fs::path p = dir.Path();
  // Levels 0 to 11, one file each.
  for (int level = 0; level <= 11; ++level) {
    // f0 lies in the top folder and f11 eleven folders below it; the break keeps a twelfth folder
    // from being made.
    Touch(p / ("f" + std::to_string(level)));
    if (level == 11) break;
    p /= "d";
    fs::create_directory(p);
  }
  TFindFile f;
  f.SearchDirectory = dir.Path();
  f.Recurse = true;
  bool ok = true;
  std::set<std::string> found = Walk(f, &ok);
  EXPECT_FALSE(ok);
  // Nothing of the 11th level (what the walk met before it depends on the
  // file system's order).
  for (const auto& name : found) EXPECT_EQ(name.find("f11"), std::string::npos) << name;

  // The same walker runs again after its failed walk. A limit of 11 still admits level 11, so
  // levels 0 to 11 give 12 files.
  f.MaxNestLevel = 11;
  EXPECT_EQ(Walk(f, &ok).size(), 12u);
  EXPECT_TRUE(ok);
}

TEST(FindFile, DayWindowIsInclusiveAndIgnoresTheTime) {
  castra_test::TempDir dir;
  fs::path top = dir.Path();
  Touch(top / "before", At(2024, 3, 9, 23, 59));
  Touch(top / "early", At(2024, 3, 10, 0, 1));
  Touch(top / "late", At(2024, 3, 10, 23, 58));
  Touch(top / "after", At(2024, 3, 11, 0, 0));
  TFindFile f;
  f.SearchDirectory = top.string();
  f.UseLastWriteDate = true;
  // Both bounds are noon of the same day, yet 00:01 and 23:58 of that day are expected: only the
  // date may count.
  f.SetLastWriteDateFrom(std::chrono::system_clock::from_time_t(At(2024, 3, 10, 12, 0)));
  f.SetLastWriteDateTo(std::chrono::system_clock::from_time_t(At(2024, 3, 10, 12, 0)));
  EXPECT_EQ(Walk(f), (std::set<std::string>{"./early", "./late"}));
  // Moving the upper bound to midnight of the 11th takes in that whole day, and with it "after".
  f.SetLastWriteDateTo(std::chrono::system_clock::from_time_t(At(2024, 3, 11, 0, 0)));
  EXPECT_EQ(Walk(f), (std::set<std::string>{"./early", "./late", "./after"}));
}
