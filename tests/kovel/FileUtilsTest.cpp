// Temporary files and local file copies.

#include "kovel/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace
