// The guarded open of request paths on real files, links and named pipes:
// what it opens, what it refuses, and that a link put in place after the
// check is refused rather than followed. Each case runs with openat2 and
// with the component-by-component open used where the kernel lacks it.
#include "kovel/PathGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ScratchDir.h"
#include "kovel/FileUtils.h"

namespace kovel {
namespace {

namespace fs = std::filesystem;

// A folder with files, links in and out, dangling links and a named pipe,
// and a folder beside it that no open may reach.
class GuardedOpen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetGuardedOpenUsesOpenat2(GetParam());
    folder = dir.path() / "folder";
    outside = dir.path() / "outside";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    Write(folder / "f.txt", "inside");
    Write(folder / "sub" / "g.txt", "deeper");
    Write(outside / "secret.txt", "outside");
    Write(outside / "g.txt", "outside g");
    fs::create_symlink(folder / "f.txt", folder / "link-in");
    fs::create_directory_symlink(folder / "sub", folder / "dir-in");
    fs::create_symlink(outside / "new.txt", folder / "dangle-out");
    fs::create_symlink(folder / "later.txt", folder / "dangle-in");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  }
  void TearDown() override { SetGuardedOpenUsesOpenat2(true); }

  static void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  TGuardedPath Guard(const std::string& rel, bool folderItself = false) {
    return GuardPath(folder.string(), rel, folderItself);
  }
  // The content of an open descriptor, which is closed.
  static std::string Drain(int fd) {
    std::string bytes = XmtReadFd(fd, "test");
    ::close(fd);
    return bytes;
  }

  ScratchDir dir;
  fs::path folder, outside;
};

TEST_P(GuardedOpen, OpensWhatTheCheckSaw) {
  EXPECT_EQ(GuardedOpenUsesOpenat2(), GetParam());
  struct Case {
    const char* path;
    std::string content;
  } reads[] = {
      {"f.txt", "inside"},
      {"sub/g.txt", "deeper"},
      {"link-in", "inside"},    // a link inside, resolved by the check
      {"dir-in/g.txt", "deeper"},
      {"sub/../f.txt", "inside"},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.path);
    int fd = OpenGuarded(Guard(c.path), TGuardedOpen::Read);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(Drain(fd), c.content);
  }

  int fd = OpenGuarded(Guard("new.txt"), TGuardedOpen::Write, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(ReadFileBytes((folder / "new.txt").string()), "new");
  fd = OpenGuarded(Guard("link-in"), TGuardedOpen::Truncate);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::file_size(folder / "f.txt"), 0u);
  EXPECT_TRUE(fs::is_symlink(folder / "link-in"));

  fd = OpenGuarded(Guard("made.txt"), TGuardedOpen::Create, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::is_regular_file(folder / "made.txt"));

  for (const char* where : {".", "sub", "dir-in"}) {
    SCOPED_TRACE(where);
    fd = OpenGuarded(Guard(where, true), TGuardedOpen::Folder);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  fd = OpenGuarded(Guard("sub/g.txt"), TGuardedOpen::Parent);
  ASSERT_GE(fd, 0);
  struct stat st {};
  EXPECT_EQ(::fstatat(fd, "g.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
  ::close(fd);
}

TEST_P(GuardedOpen, RefusesLinksPipesAndWhatIsNoFile) {
  struct Case {
    const char* path;
    TGuardedOpen how;
  } cases[] = {
      {"dangle-out", TGuardedOpen::Write},
      {"dangle-out", TGuardedOpen::Truncate},
      {"dangle-out", TGuardedOpen::Create},
      {"dangle-out", TGuardedOpen::Read},
      {"dangle-in", TGuardedOpen::Write},
      {"dangle-in", TGuardedOpen::Truncate},
      {"dangle-in", TGuardedOpen::Create},
      {"link-in", TGuardedOpen::Create},
      {"pipe", TGuardedOpen::Read},   // no writer: a blocking open would wait for ever
      {"pipe", TGuardedOpen::Write},  // no reader: the same
      {"pipe", TGuardedOpen::Truncate},
      {"sub", TGuardedOpen::Read},
      {"f.txt", TGuardedOpen::Folder},
      {"missing/x.txt", TGuardedOpen::Write},
      {"missing.txt", TGuardedOpen::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as " + std::to_string(static_cast<int>(c.how)));
    EXPECT_LT(OpenGuarded(Guard(c.path), c.how), 0);
  }
  // A pipe with a reader waiting is still no file to write.
  int reader = ::open((folder / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_LT(OpenGuarded(Guard("pipe"), TGuardedOpen::Write), 0);
  ::close(reader);

  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(folder / "later.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangle-out"));
  EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
  EXPECT_EQ(ReadFileBytes((folder / "f.txt").string()), "inside");
}

// The check and the open are two steps: a name or a folder on the way
// that becomes a link between them is refused, for reading and writing.
TEST_P(GuardedOpen, ALinkPutInPlaceAfterTheCheckIsNotFollowed) {
  TGuardedPath file = Guard("fresh.txt");
  TGuardedPath deep = Guard("sub/g.txt");
  TGuardedPath deepNew = Guard("sub/new.txt");
  fs::create_symlink(outside / "secret.txt", folder / "fresh.txt");
  fs::rename(folder / "sub", folder / "sub-moved");
  fs::create_directory_symlink(outside, folder / "sub");

  EXPECT_LT(OpenGuarded(file, TGuardedOpen::Write), 0);
  EXPECT_LT(OpenGuarded(file, TGuardedOpen::Truncate), 0);
  EXPECT_LT(OpenGuarded(file, TGuardedOpen::Read), 0);
  EXPECT_LT(OpenGuarded(deep, TGuardedOpen::Read), 0);
  EXPECT_LT(OpenGuarded(deep, TGuardedOpen::Truncate), 0);
  EXPECT_LT(OpenGuarded(deepNew, TGuardedOpen::Create), 0);
  EXPECT_LT(OpenGuarded(deepNew, TGuardedOpen::Parent), 0);
  EXPECT_THROW(WriteGuardedAtomically(deep, "g.txt", "overwritten"), std::runtime_error);

  EXPECT_EQ(ReadFileBytes((outside / "secret.txt").string()), "outside");
  EXPECT_EQ(ReadFileBytes((outside / "g.txt").string()), "outside g");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// The atomic replace works in the entry's folder: a file is replaced whole
// (through a link inside, its target), a dangling link is replaced by the
// new file, never followed.
TEST_P(GuardedOpen, AtomicReplaceStaysInTheFolder) {
  WriteGuardedAtomically(Guard("f.txt"), "f.txt", "replaced");
  EXPECT_EQ(ReadFileBytes((folder / "f.txt").string()), "replaced");
  WriteGuardedAtomically(Guard("link-in"), "link-in", "through the link");
  EXPECT_TRUE(fs::is_symlink(folder / "link-in"));
  EXPECT_EQ(ReadFileBytes((folder / "f.txt").string()), "through the link");
  WriteGuardedAtomically(Guard("dangle-out"), "dangle-out", "here");
  EXPECT_FALSE(fs::is_symlink(folder / "dangle-out"));
  EXPECT_EQ(ReadFileBytes((folder / "dangle-out").string()), "here");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_THROW(WriteGuardedAtomically(Guard("sub"), "sub", "x"), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, GuardedOpen, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "Walk"; });

}  // namespace
}  // namespace kovel
