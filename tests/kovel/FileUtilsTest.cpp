// Temporary files and local file copies.

#include "kovel/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kovel;

// Points TMPDIR somewhere else for one scope.
class TmpDirOverride {
 public:
  explicit TmpDirOverride(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDirOverride() { had_ ? setenv("TMPDIR", old_.c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(FileUtils, TempFilePathIsAFreshEmptyFile) {
  ScratchDir dir;
  TmpDirOverride env(dir.path().string() + "/");
  const std::string a = XmtGetTempFilePath();
  const std::string b = XmtGetTempFilePath();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), dir.path());
  EXPECT_EQ(fs::path(a).filename().string().rfind("nvs", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_EQ(fs::file_size(a), 0u);
}

TEST(FileUtils, TempFilePathFailsInAMissingFolder) {
  ScratchDir dir;
  TmpDirOverride env(dir / "missing");
  EXPECT_EQ(XmtGetTempFilePath(), "");
}

TEST(FileUtils, CopyReplacesTheDestination) {
  ScratchDir dir;
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string src = dir.Write("src.bin", big);
  chmod(src.c_str(), 0640);
  const std::string dst = dir.Write("dst.bin", "an older and different content");

  ASSERT_TRUE(LocalFileCopy(src, dst));
  EXPECT_EQ(ReadFileBytes(dst), big);
  EXPECT_EQ(fs::status(dst).permissions(), fs::status(src).permissions());
  EXPECT_TRUE(LocalFileCopy(src, dir / "new.bin"));
  EXPECT_EQ(ReadFileBytes(dir / "new.bin"), big);
  EXPECT_TRUE(LocalFileCopy(dir.Write("empty", ""), dst));
  EXPECT_EQ(ReadFileBytes(dst), "");
  // Only the three files and "empty": no temporary copy left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(FileUtils, CopyFailuresLeaveTheDestinationAlone) {
  ScratchDir dir;
  const std::string src = dir.Write("src", "source");
  const std::string dst = dir.Write("dst", "kept");
  fs::create_directory(dir / "sub");
  struct Case {
    std::string from, to;
  };
  const Case cases[] = {
      {dir / "missing", dst},           // no source
      {dir.path().string(), dst},       // a folder is no file to copy
      {src, dir / "no/such/folder/x"},  // the destination's folder is missing
      {src, dir / "sub"},               // a folder stands where the file should go
  };
  for (const Case& c : cases) EXPECT_FALSE(LocalFileCopy(c.from, c.to)) << c.from << " -> " << c.to;
  EXPECT_EQ(ReadFileBytes(dst), "kept");
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A whole-file write made from what was read replaces that file only:
// whatever someone did to it since (an edit in place, even one that puts
// the old modification time back, a save that replaces it, a removal, a
// file made where none was) leaves what stands there as it is, and the
// write says so; no temporary file stays.
TEST(FileUtils, AWriteFromWhatWasReadReplacesThatFileOnly) {
  struct Case {
    const char* what;
    bool existed;                                  // a file was read (else: none was there)
    std::function<void(const std::string&)> meanwhile;  // what another writer does
    bool replaced;
  };
  auto inPlace = [](const std::string& p) {
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
  };
  const Case cases[] = {
      {"nobody", true, [](const std::string&) {}, true},
      {"nobody, and no file was there", false, [](const std::string&) {}, true},
      {"an edit in place", true, inPlace, false},
      {"an edit in place that puts the old time back", true,
       [&](const std::string& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         inPlace(p);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       false},
      {"a save through another file", true,
       [](const std::string& p) {
         castra_test::WriteFileBytes(p + ".new", "theirs");
         fs::rename(p + ".new", p);
       },
       false},
      {"a removal", true, [](const std::string& p) { fs::remove(p); }, false},
      {"a file made where none was", false, [](const std::string& p) { castra_test::WriteFileBytes(p, "theirs"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string file = dir / "data.xml";
    if (c.existed) dir.Write("data.xml", "read");
    TFileMark read;
    if (c.existed) {
      EXPECT_EQ(XmtReadFile(file, &read), "read");
    } else {
      read = XmtFileMark(file);
    }
    EXPECT_EQ(read.Exists, c.existed);
    c.meanwhile(file);
    const bool there = fs::exists(file);
    const std::string before = there ? ReadFileBytes(file) : "";
    if (c.replaced) {
      XmtWriteFileAtomically(file, "mine", 0644, &read);
      EXPECT_EQ(ReadFileBytes(file), "mine");
    } else {
      try {
        XmtWriteFileAtomically(file, "mine", 0644, &read);
        ADD_FAILURE() << "written";
      } catch (const EFileChanged& e) {
        EXPECT_NE(std::string(e.what()).find(file + " was changed by another writer"), std::string::npos) << e.what();
      }
      EXPECT_EQ(fs::exists(file), there);
      if (there) {
        EXPECT_EQ(ReadFileBytes(file), before);
      }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), fs::exists(file) ? 1 : 0);
  }
}

// What is no file (a folder) is never swapped away: the write fails as a
// plain rename over it would.
TEST(FileUtils, AWriteFromWhatWasReadNeverSwapsAFolderAway) {
  ScratchDir dir;
  const std::string folder = dir / "data.xml";
  fs::create_directory(folder);
  castra_test::WriteFileBytes(folder + "/inside", "kept");
  const TFileMark read = XmtFileMark(folder);
  try {
    XmtWriteFileAtomically(folder, "mine", 0644, &read);
    ADD_FAILURE() << "written";
  } catch (const EFileChanged& e) {
    ADD_FAILURE() << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("could not replace " + folder), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(folder + "/inside"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
