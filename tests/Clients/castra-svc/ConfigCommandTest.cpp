// castra-svc config-get and config-put on a configuration file of a
// temporary folder: what is refused, what is kept of the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Clients/castra-svc/ServerConfigFile.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

// Both config-get's output and the file after a refused config-put are compared with this text
// byte for byte, so a converted line end or a rewritten XML declaration would fail the test.
const std::string kConfig =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document>\r\n  <ServiceMain>\r\n"
    "    <Port>27101</Port>\r\n  </ServiceMain>\r\n</Document>\r\n";

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// castra-svc ARGUMENTS with Input on standard input and CASTRA_SERVER_CONFIG=Path.
TRun Svc(const std::string& Path, const std::string& Arguments, const std::string& Input = "") {
  // The redirected streams get a folder of their own, because ReplacesTheFileKeepingItsMode counts
  // the entries beside the configuration file and would count these too.
  castra_test::TempDir io;
  WriteFileBytes(io.Path() + "/in", Input);
  // The shell splits Arguments into words, while Path stands in single quotes and so must not
  // contain one itself.
  std::string command = "CASTRA_SERVER_CONFIG='" + Path + "' " CASTRA_SVC " " + Arguments + " <" + io.Path() +
                        "/in >" + io.Path() + "/out 2>" + io.Path() + "/err";
  int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
  // An end by signal becomes -1, which matches no status expected here.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(io.Path() + "/out"),
          ReadFileBytes(io.Path() + "/err")};
}

mode_t ModeOf(const std::string& Path) {
  // Zeroed first, so that a failed lstat gives mode 0, which equals neither 0640 nor 0600.
  struct stat st{};
  ::lstat(Path.c_str(), &st);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  return st.st_mode & 07777;
}

TEST(ConfigCommand, ReplacesTheFileKeepingItsMode) {
  castra_test::TempDir dir;
  const std::string path = dir.Path() + "/NVAppService.xml";
  WriteFileBytes(path, kConfig);
  ::chmod(path.c_str(), 0640);
  TRun get = Svc(path, "config-get");
  EXPECT_EQ(get.Status, 0) << get.Err;
  EXPECT_EQ(get.Out, kConfig);

  const std::string changed = "<Document><ServiceMain><Port>27102</Port></ServiceMain></Document>";
  TRun put = Svc(path, "config-put", changed);
  EXPECT_EQ(put.Status, 0) << put.Err;
  EXPECT_EQ(ReadFileBytes(path), changed);
  // 0640 differs from the 0600 a new file gets, so this fails if the replacement does not take
  // over the old mode.
  EXPECT_EQ(ModeOf(path), 0640u);
  // The one entry is NVAppService.xml itself; the count has to come before new.xml is made below.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "no temporary left";

  // A new file is the caller's alone.
  const std::string fresh = dir.Path() + "/new.xml";
  EXPECT_EQ(Svc(fresh, "config-put", changed).Status, 0);
  EXPECT_EQ(ModeOf(fresh), 0600u);
}

TEST(ConfigCommand, RefusesWhatIsNotTheServersConfiguration) {
  castra_test::TempDir dir;
  const std::string path = dir.Path() + "/NVAppService.xml";
  WriteFileBytes(path, kConfig);
  // The first three inputs fail as XML; the last two are well formed but lack ServiceMain under a
  // Document root.
  struct Case {
    std::string Input;
    const char* Reason;
  } cases[] = {
      {"", "no XML document"},
      {"not xml at all", "no XML document"},
      {"<Document><ServiceMain>", "no XML document"},
      {"<Document><Other/></Document>", "no Document/ServiceMain"},
      {"<Other><ServiceMain/></Other>", "no Document/ServiceMain"},
  };
  for (const auto& c : cases) {
    TRun r = Svc(path, "config-put", c.Input);
    EXPECT_EQ(r.Status, 1) << c.Input;
    EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << c.Input << ": " << r.Err;
    EXPECT_EQ(ReadFileBytes(path), kConfig) << c.Input;
  }

  // A link in the file's place is neither read nor replaced.
  const std::string target = dir.Path() + "/elsewhere.xml";
  WriteFileBytes(target, "secret");
  const std::string link = dir.Path() + "/link.xml";
  fs::create_symlink(target, link);
  EXPECT_EQ(Svc(link, "config-get").Status, 1);
  // The input is a valid configuration, so the refusal comes from the link and not from the
  // content.
  TRun put = Svc(link, "config-put", kConfig);
  EXPECT_EQ(put.Status, 1);
  EXPECT_NE(put.Err.find("not a regular file"), std::string::npos) << put.Err;
  EXPECT_EQ(ReadFileBytes(target), "secret");
  // Reading needs an existing file, whereas config-put to a missing path creates one.
  EXPECT_EQ(Svc(dir.Path() + "/missing.xml", "config-get").Status, 1);
}

TEST(ConfigCommand, FollowsNoLinkAtAnyLevelOfThePath) {
  // top/mid/Norvane/NVAppService.xml, with one level in turn moved away and
  // a link left in its place: the path still reaches the file through the
  // link, and castra-svc (root, for another user) must neither read nor
  // write through it, nor make a file where it points.
  const char* levels[] = {"top", "top/mid", "top/mid/Norvane", "top/mid/Norvane/NVAppService.xml"};
  const std::string changed = "<Document><ServiceMain><Port>1</Port></ServiceMain></Document>";
  for (const char* level : levels) {
    castra_test::TempDir dir;
    const std::string path = dir.Path() + "/top/mid/Norvane/NVAppService.xml";
    fs::create_directories(dir.Path() + "/top/mid/Norvane");
    WriteFileBytes(path, kConfig);
    const std::string away = dir.Path() + "/away";
    fs::rename(dir.Path() + "/" + level, away);
    fs::create_symlink(away, dir.Path() + "/" + level);
    const bool fileLevel = fs::is_regular_file(away);
    // The file's real place, reached without the link. For level "top/mid" the part of path after
    // it is "/Norvane/NVAppService.xml", so target is away/Norvane/NVAppService.xml.
    const std::string target = fileLevel ? away : away + path.substr(dir.Path().size() + std::strlen(level) + 1);
    // Without this check a broken link would also make the commands fail, and the refusals below
    // would prove nothing.
    ASSERT_EQ(ReadFileBytes(path), kConfig) << level << ": the link leads to the file";
    const char* reason = fileLevel ? "not a regular file" : "symbolic link";

    TRun get = Svc(path, "config-get");
    EXPECT_EQ(get.Status, 1) << level;
    EXPECT_EQ(get.Out, "") << level;
    EXPECT_NE(get.Err.find(reason), std::string::npos) << level << ": " << get.Err;
    TRun put = Svc(path, "config-put", changed);
    EXPECT_EQ(put.Status, 1) << level;
    EXPECT_NE(put.Err.find(reason), std::string::npos) << level << ": " << put.Err;
    EXPECT_EQ(ReadFileBytes(target), kConfig) << level;
    // Nothing where the link points: no new file either.
    fs::remove(target);
    // With the file gone, a directory link still leads to an existing folder, where config-put
    // would otherwise create a new file; at the file level the link now dangles.
    EXPECT_EQ(Svc(path, "config-put", changed).Status, 1) << level;
    // symlink_status does not follow links, so even a dangling link left at target would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << level;
    // Skipped at the file level, where the parent is the temporary folder itself and still holds
    // top.
    if (!fileLevel) EXPECT_TRUE(fs::is_empty(fs::path(target).parent_path())) << level << ": no temporary left";
  }
}

TEST(ConfigCommand, UnderPkexecTheFileIsFixed) {
  ::setenv("CASTRA_SERVER_CONFIG", "/tmp/chosen.xml", 1);
  EXPECT_EQ(castra::svc::ServerConfigPath(), "/tmp/chosen.xml");
  ::setenv("PKEXEC_UID", "1000", 1);
  // Both variables are set here: PKEXEC_UID overrides the chosen path. The environment is read at
  // each call, as the two results differ within one process.
  EXPECT_EQ(castra::svc::ServerConfigPath(), "/var/lib/castra/Norvane/NVAppService.xml");
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("CASTRA_SERVER_CONFIG");
  // Run as root for another user, castra-svc touches no service.
  castra_test::TempDir dir;
  std::string out = dir.Path() + "/err";
  // PKEXEC_UID is set for this command alone, the test's own copy being already removed. Exit code
  // 2 tells this refusal from the 1 of a failed config command.
  int status = std::system(("PKEXEC_UID=1000 " CASTRA_SVC " start ssh 2>" + out).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(ReadFileBytes(out).find("only config-get and config-put run through pkexec"), std::string::npos);
}

}  // namespace
