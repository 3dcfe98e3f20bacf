// A program opened once, checked from that descriptor and started from
// it: a file renamed over the checked one before the start is not what
// runs; links, changed files and missing keys start nothing; the started
// program gets its arguments, environment and folder, and no descriptor
// of the checked file.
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

TEST_F(CheckedProgram, AFileRenamedOverTheCheckedOneIsNotWhatRuns) {
  const std::string record = dir_ / "record";
  // The checked file writes "checked" into the record; the file renamed
  // over it afterwards (signed too) would write "swapped".
  struct TCase {
    const char* Name;
    bool Elf;  // a program (a copy of the shell, given "-c"), else a script
  } cases[] = {{"program", true}, {"script", false}};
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

    const std::string other = dir_ / "Other";
    WriteFileBytes(other, "#!/bin/sh\nprintf swapped > '" + record + "'\n");
    fs::permissions(other, fs::perms::owner_all);
    Sign(other);
    fs::rename(other, Tool());
    fs::rename(other + ".sig", Tool() + ".sig");

    ASSERT_EQ(program.StartDetached(args), 0);
    EXPECT_EQ(WaitForFile(record), "checked");
  }
}

TEST_F(CheckedProgram, NothingStartsThatFailsItsCheck) {
  const std::string record = dir_ / "record";
  const std::string body = "#!/bin/sh\ntouch '" + record + "'\n";
  struct TCase {
    const char* Name;
    std::function<std::string()> Prepare;  // the path to open
    TSignatureStatus Status;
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
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = c.Prepare();
    fs::permissions(path, fs::perms::owner_all);
    TCheckedProgram program = TCheckedProgram::Open(path, Pub());
    EXPECT_FALSE(program.Ok());
    EXPECT_EQ(program.Check().Status, c.Status) << program.Check().Reason;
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
  ::unsetenv("CHECKED_PROGRAM_KEPT");
  ::unsetenv("CASTRA_SESSION_TOKEN");

  // A folder that is not there: told, and nothing runs.
  fs::remove(record);
  EXPECT_EQ(program.StartDetached({"-c", "touch '" + record + "'"}, {}, dir_ / "missing"), ENOENT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));
}
