// A program copied once into a sealed memory file, checked there and
// started from that copy: neither a file renamed over the checked one nor
// its bytes rewritten in place after the check is what runs, and the copy
// that runs cannot be changed; links, changed or oversized files and
// missing keys start nothing; the started program gets its arguments,
// environment and folder, and no descriptor of the checked file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>

#include "ClientTestSupport.h"
#include "Clients/common/CheckedProgram.h"

using namespace castra::client;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;
using client_test::Scratch;

namespace {

namespace fs = std::filesystem;

// Waits (at most 10 s) until Path holds something; its bytes.
std::string WaitForFile(const std::string& Path) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::file_size(Path, ec) > 0 && !ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
      return ReadFileBytes(Path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

void CopyProgram(const std::string& From, const std::string& To) {
  fs::copy_file(From, To, fs::copy_options::overwrite_existing);
  fs::permissions(To, fs::perms::owner_all);
}

}  // namespace

class CheckedProgram : public ::testing::Test {
 protected:
  void SetUp() override { MakeToolKeys(dir_ / "tools"); }
  std::string Pub() const { return dir_ / "tools.pub"; }
  std::string Tool() const { return dir_ / "Tool"; }
  void Sign(const std::string& Path) { SignToolFile(Path, dir_ / "tools", "Tool", Path + ".sig"); }
  Scratch dir_;
};

TEST_F(CheckedProgram, AFileChangedAfterItsCheckIsNotWhatRuns) {
  const std::string record = dir_ / "record";
  // The checked file writes "checked" into the record. After the check,
  // another file (signed too) is renamed over it, or the same file (the
  // same inode, opened for writing and truncated) is given other bytes:
  // what runs is still what was checked.
  struct TCase {
    const char* Name;
    bool Elf;      // a program (a copy of the shell, given "-c"), else a script
    bool InPlace;  // rewritten in place, else renamed over
  } cases[] = {{"program renamed over", true, false},
               {"script renamed over", false, false},
               {"program rewritten in place", true, true},
               {"script rewritten in place", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(record);
    std::vector<std::string> args;
    if (c.Elf) {
      CopyProgram("/bin/sh", Tool());
      args = {"-c", "printf checked > '" + record + "'"};
    } else {
      WriteFileBytes(Tool(), "#!/bin/sh\nprintf checked > '" + record + "'\n");
      fs::permissions(Tool(), fs::perms::owner_all);
    }
    Sign(Tool());
    TCheckedProgram program = TCheckedProgram::Open(Tool(), Pub());
    ASSERT_TRUE(program.Ok()) << program.Check().Reason;

    if (c.InPlace) {
      struct stat before {}, after {};
      ASSERT_EQ(::stat(Tool().c_str(), &before), 0);
      WriteFileBytes(Tool(), "#!/bin/sh\nprintf rewritten > '" + record + "'\n");
      ASSERT_EQ(::stat(Tool().c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
    } else {
      const std::string other = dir_ / "Other";
      WriteFileBytes(other, "#!/bin/sh\nprintf swapped > '" + record + "'\n");
      fs::permissions(other, fs::perms::owner_all);
      Sign(other);
      fs::rename(other, Tool());
      fs::rename(other + ".sig", Tool() + ".sig");
    }

    ASSERT_EQ(program.StartDetached(args), 0);
    EXPECT_EQ(WaitForFile(record), "checked");
  }
}

TEST_F(CheckedProgram, AWriterChangingTheFileNeverGetsItsBytesRun) {
  // A writer keeps turning the script's bytes to another text of the same
  // length and back. Every open either checks the signed bytes and starts
  // them, or checks bytes the writer changed and starts nothing.
  const std::string good = "#!/bin/sh\nprintf checked > \"$1\"\n";
  const std::string evil = "#!/bin/sh\nprintf swapped > \"$1\"\n";
  ASSERT_EQ(good.size(), evil.size());
  WriteFileBytes(Tool(), good);
  fs::permissions(Tool(), fs::perms::owner_all);
  Sign(Tool());
  int started = 0, refused = 0;
  {
    castra_test::FileRewriter writer(Tool(), {evil, good});
    // The opens race a writer that runs: on a loaded machine its thread
    // may not have been scheduled before they are done, so they wait for
    // its first write and go on until it has written twice more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer.Writes() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_GT(writer.Writes(), 0) << "the writer never wrote";
    const long writesBefore = writer.Writes();
    for (int i = 0; i < 2000 && started < 64 && (started < 8 || writer.Writes() < writesBefore + 2); ++i) {
      TCheckedProgram program = TCheckedProgram::Open(Tool(), Pub());
      if (!program.Ok()) {
        EXPECT_EQ(program.Check().Status, TSignatureStatus::Invalid) << program.Check().Reason;
        EXPECT_EQ(program.StartDetached(), EPERM);
        ++refused;
        continue;
      }
      const std::string record = dir_ / ("record" + std::to_string(started++));
      EXPECT_EQ(program.StartDetached({record}), 0);
    }
    EXPECT_GE(writer.Writes(), writesBefore + 2);
  }
  ASSERT_GT(started, 0) << "no open found the signed bytes in " << refused << " tries";
  for (int i = 0; i < started; ++i) EXPECT_EQ(WaitForFile(dir_ / ("record" + std::to_string(i))), "checked") << i;
}

TEST_F(CheckedProgram, TheCopyThatRunsCannotBeChanged) {
  // A started script tries to write to the file it runs from, the copy
  // its interpreter reads as /dev/fd/N. (A running program's own file is
  // kept from writers anyway.)
  const std::string record = dir_ / "record";
  WriteFileBytes(Tool(), "#!/bin/sh\nif printf x 2>/dev/null >> \"$0\"; then printf writable; else printf sealed; fi > '" +
                             record + "'\n");
  fs::permissions(Tool(), fs::perms::owner_all);
  Sign(Tool());
  TCheckedProgram program = TCheckedProgram::Open(Tool(), Pub());
  ASSERT_TRUE(program.Ok()) << program.Check().Reason;
  ASSERT_EQ(program.StartDetached(), 0);
  EXPECT_EQ(WaitForFile(record), "sealed");
}

TEST_F(CheckedProgram, NothingStartsThatFailsItsCheck) {
  const std::string record = dir_ / "record";
  const std::string body = "#!/bin/sh\ntouch '" + record + "'\n";
  struct TCase {
    const char* Name;
    std::function<std::string()> Prepare;  // the path to open
    TSignatureStatus Status;
    const char* Reason = "";  // a part of the reason given
  } cases[] = {
      {"changed after signing",
       [&] {
         WriteFileBytes(Tool(), body);
         Sign(Tool());
         WriteFileBytes(Tool(), body + "# more\n");
         return Tool();
       },
       TSignatureStatus::Invalid},
      {"a link to a signed program",
       [&] {
         WriteFileBytes(dir_ / "Real", body);
         Sign(dir_ / "Real");
         fs::remove(Tool());
         fs::create_symlink(dir_ / "Real", Tool());
         fs::copy_file(dir_ / "Real.sig", Tool() + ".sig", fs::copy_options::overwrite_existing);
         return Tool();
       },
       TSignatureStatus::NoFile},
      {"a folder",
       [&] {
         fs::create_directories(dir_ / "Folder");
         return dir_ / "Folder";
       },
       TSignatureStatus::NoFile},
      {"no signature",
       [&] {
         fs::remove(Tool());
         WriteFileBytes(Tool(), body);
         fs::remove(Tool() + ".sig");
         return Tool();
       },
       TSignatureStatus::NoSignature},
      {"larger than a program may be (a sparse file: its check ends before any copy)",
       [&] {
         WriteFileBytes(Tool(), body);
         Sign(Tool());
         fs::resize_file(Tool(), MaxProgramSize + 1);
         return Tool();
       },
       TSignatureStatus::NoFile, "is larger than 256 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = c.Prepare();
    fs::permissions(path, fs::perms::owner_all);
    TCheckedProgram program = TCheckedProgram::Open(path, Pub());
    EXPECT_FALSE(program.Ok());
    EXPECT_EQ(program.Check().Status, c.Status) << program.Check().Reason;
    EXPECT_NE(program.Check().Reason.find(c.Reason), std::string::npos) << program.Check().Reason;
    EXPECT_EQ(program.StartDetached(), EPERM);
  }
  // A missing key checks nothing either; the user's opt-out skips the
  // signature but still refuses the link.
  WriteFileBytes(Tool(), body);
  Sign(Tool());
  EXPECT_EQ(TCheckedProgram::Open(Tool(), dir_ / "none.pub").Check().Status, TSignatureStatus::NoPublicKey);
  EXPECT_TRUE(TCheckedProgram::Open(dir_ / "Folder/../Tool", dir_ / "none.pub", true).Ok());
  fs::remove(dir_ / "Link");
  fs::create_symlink(Tool(), dir_ / "Link");
  EXPECT_FALSE(TCheckedProgram::Open(dir_ / "Link", Pub(), true).Ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(CheckedProgram, TheStartedProgramGetsItsArgumentsEnvironmentAndFolderButNoDescriptor) {
  const std::string record = dir_ / "record";
  fs::create_directories(dir_ / "work");
  ::setenv("CHECKED_PROGRAM_KEPT", "kept", 1);
  ::setenv("CASTRA_SESSION_TOKEN", "old", 1);
  // The shell's copy, an ELF program: its descriptors are listed too.
  CopyProgram("/bin/sh", Tool());
  Sign(Tool());
  TCheckedProgram program = TCheckedProgram::Open(Tool(), Pub());
  ASSERT_TRUE(program.Ok()) << program.Check().Reason;
  const std::string script =
      "{ printf '%s|' \"$0\" \"$1\" \"$CHECKED_PROGRAM_KEPT\" \"$CASTRA_SESSION_TOKEN\" \"$(pwd)\"; echo;"
      " for f in /proc/$$/fd/*; do readlink \"$f\"; done; } > '" +
      record + "'";
  ASSERT_EQ(program.StartDetached({"-c", script, "two words"}, {{"CASTRA_SESSION_TOKEN", "tok-1"}}, dir_ / "work"), 0);
  const std::string out = WaitForFile(record);
  EXPECT_EQ(out.substr(0, out.find('\n')), "two words||kept|tok-1|" + (dir_ / "work") + "|") << out;
  EXPECT_EQ(out.find(Tool()), std::string::npos) << "the checked file's descriptor went along:\n" << out;
  EXPECT_EQ(out.find("/memfd:"), std::string::npos) << "the checked copy's descriptor went along:\n" << out;
  ::unsetenv("CHECKED_PROGRAM_KEPT");
  ::unsetenv("CASTRA_SESSION_TOKEN");

  // A folder that is not there: told, and nothing runs.
  fs::remove(record);
  EXPECT_EQ(program.StartDetached({"-c", "touch '" + record + "'"}, {}, dir_ / "missing"), ENOENT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));
}
