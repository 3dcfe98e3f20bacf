// NVRemoveAllFiles: empties its folder, and nothing outside it.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Clients/common/RemoveAllFiles.h"
#include "ClientTestSupport.h"

using namespace castra::client;
using namespace client_test;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

TEST(RemoveAllFiles, EmptiesTheFolderButFollowsNoLink) {
  Scratch dir;
  const fs::path top = dir.Path() / "top", outside = dir.Path() / "outside";
  fs::create_directories(top / "sub/deeper");
  fs::create_directories(outside);
  WriteFileBytes(top / "a.exe", "a");
  WriteFileBytes(top / ".hidden", "h");
  WriteFileBytes(top / "sub/deeper/b.dll", "b");
  WriteFileBytes(outside / "keep.txt", "keep");
  // Links to a folder and a file outside, at the top and further down.
  fs::create_directory_symlink(outside, top / "dirlink");
  fs::create_symlink(outside / "keep.txt", top / "sub/filelink");
  fs::create_symlink(dir.Path() / "nowhere", top / "dangling");

  EXPECT_TRUE(NVRemoveAllFiles(top.string()));
  EXPECT_TRUE(fs::is_directory(top)) << "the folder itself stays";
  EXPECT_TRUE(fs::is_empty(top));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "keep");

  // An empty folder is already done; a trailing slash reads the same.
  EXPECT_TRUE(NVRemoveAllFiles(top.string() + "/"));
}

TEST(RemoveAllFiles, RefusesWhatIsNotItsOwnFolder) {
  Scratch dir;
  const fs::path real = dir.Path() / "real";
  fs::create_directories(real);
  WriteFileBytes(real / "keep", "keep");
  fs::create_directory_symlink(real, dir.Path() / "link");
  WriteFileBytes(dir.Path() / "file", "file");

  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  for (const std::string& top : {std::string(""), std::string("/"), std::string("//"), std::string("/tmp/.."),
                                 std::string(home), std::string(home) + "/.",
                                 (dir.Path() / "link").string(), (dir.Path() / "link/").string(),
                                 (dir.Path() / "file").string(), (dir.Path() / "missing").string()}) {
    EXPECT_FALSE(NVRemoveAllFiles(top)) << "'" << top << "'";
  }
  EXPECT_EQ(ReadFileBytes(real / "keep"), "keep");
  EXPECT_EQ(ReadFileBytes(dir.Path() / "file"), "file");

  // HOME pointing elsewhere still protects the user's own home folder, and
  // the folder HOME names is protected too.
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  ::setenv("HOME", real.c_str(), 1);
  EXPECT_FALSE(NVRemoveAllFiles(real.string()));
  ::setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(ReadFileBytes(real / "keep"), "keep");
}

TEST(RemoveAllFiles, StaysOnItsFileSystem) {
  Scratch dir;
  const fs::path top = dir.Path() / "top";
  fs::create_directories(top / "sub/mnt");
  WriteFileBytes(top / "sub/gone", "gone");
  if (::mount("castra-test", (top / "sub/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting needs root";
  WriteFileBytes(top / "sub/mnt/other-fs", "kept");
  // The mount point is left alone, so not everything went.
  EXPECT_FALSE(NVRemoveAllFiles(top.string()));
  EXPECT_EQ(ReadFileBytes(top / "sub/mnt/other-fs"), "kept");
  EXPECT_FALSE(fs::exists(top / "sub/gone"));
  ::umount2((top / "sub/mnt").c_str(), MNT_DETACH);
}

}  // namespace
