// Whose file the settings page reads and writes. The page's file step runs
// as a user who may not write the running server's file (uid 65534, in a
// process of its own), with a stand-in pkexec on PATH that records what it
// is asked to run and plays castra-svc's part on copies. The service layer
// may stand in only for the packaged server's file, which castra-svc
// always works on: another server's file is left alone, with a box that
// names it. The packaged server's place (/var/lib/castra) is made, for the
// step's process alone, a link to the running server's home in a mount
// namespace of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "Clients/Setlow/ConfigFileAccess.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using castra_test::CastraServer;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

constexpr const char* kNobody = "65534";

// Records the command line, then reads or replaces the copies the test
// names, as castra-svc would the packaged server's file.
constexpr const char* kStandInPkexec =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$STANDIN_RECORD\"\n"
    "case \"$2\" in\n"
    "  config-get) exec cat \"$STANDIN_CONFIG\" ;;\n"
    "  config-put) exec cat > \"$STANDIN_PUT\" ;;\n"
    "esac\n"
    "exit 2\n";

struct TStep {
  QStringList Boxes;
  bool Loaded = false;
  bool Saved = false;
  std::string Err;
};

bool RunProcess(const QString& Program, const QStringList& Arguments, std::string* Out, std::string* Err) {
  QProcess p;
  p.start(Program, Arguments);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (Out) *Out = p.readAllStandardOutput().toStdString();
  if (Err) *Err = p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool NamespacesAvailable() {
  static const bool available =
      RunProcess("unshare", {"--mount", "--propagation", "private", "sh", "-c", "mount -t tmpfs castra-test /var/lib"},
          nullptr, nullptr);
  return available;
}

}  // namespace

class SetlowConfigAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    server_ = new CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitSettled()) << server_->StderrText();
    Saved = ReadFileBytes(server_->ConfigFolder() + "/NVAppService.xml");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a step as another user";
    Path = server_->ConfigFolder() + "/NVAppService.xml";
    WriteFileBytes(Path, Saved);
    ::chmod(server_->Home().c_str(), 0755);
    Work = Dir.path().toStdString();
    ::chmod(Work.c_str(), 0777);
    std::filesystem::create_directories(Work + "/bin");
    WriteFileBytes(Work + "/bin/pkexec", kStandInPkexec);
    ::chmod((Work + "/bin/pkexec").c_str(), 0755);
    WriteFileBytes(Work + "/copy.xml", Saved);
    ::chmod((Work + "/copy.xml").c_str(), 0644);
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    ::chmod(server_->ConfigFolder().c_str(), 0755);
    WriteFileBytes(Path, Saved);
  }

  // The file step as uid 65534 (setting the session time-out to 900 and
  // pressing Next); Packaged: with /var/lib/castra leading to the server's
  // home.
  TStep Step(bool Packaged) {
    QStringList command = {"--reuid=" + QString(kNobody), "--regid=" + QString(kNobody), "--clear-groups", "env", "-i",
                           "PATH=" + QString::fromStdString(Work) + "/bin:/usr/bin:/bin",
                           "HOME=" + QString::fromStdString(Work), "QT_QPA_PLATFORM=offscreen",
                           "CASTRA_PORT=" + QString::number(server_->Port()),
                           "CASTRA_LOG_PORT=" + QString::number(castra_test::FreeTcpPort()),
                           "STANDIN_RECORD=" + QString::fromStdString(Work) + "/record",
                           "STANDIN_CONFIG=" + QString::fromStdString(Work) + "/copy.xml",
                           "STANDIN_PUT=" + QString::fromStdString(Work) + "/put.xml", SETLOW_FILE_STEP, "900"};
    QString program = "setpriv";
    if (Packaged) {
      command.prepend("setpriv");
      command = QStringList{"--mount", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs castra-test /var/lib && ln -s \"$0\" /var/lib/castra && exec \"$@\"",
                            QString::fromStdString(server_->Home())} +
                command;
      program = "unshare";
    }
    TStep step;
    std::string out;
    EXPECT_TRUE(RunProcess(program, command, &out, &step.Err)) << step.Err;
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
      if (line == "loaded") step.Loaded = true;
      else if (line == "saved") step.Saved = true;
      else if (line != "not loaded" && line != "not saved") step.Boxes << line;
    }
    return step;
  }
  std::string Record() { return std::filesystem::exists(Work + "/record") ? ReadFileBytes(Work + "/record") : ""; }

  static CastraServer* server_;
  static std::string Saved;
  QTemporaryDir Dir;
  std::string Path, Work;
};
CastraServer* SetlowConfigAccess::server_ = nullptr;
std::string SetlowConfigAccess::Saved;

TEST_F(SetlowConfigAccess, AnotherServersFileIsLeftAloneWithABoxThatNamesIt) {
  const QString path = QString::fromStdString(Path);
  struct Case {
    mode_t Folder, File;
    bool Loaded;
    QString Box;
  } cases[] = {
      // Readable, not writable: loaded, and Next names the file it may not write.
      {0755, 0644, true,
       "Error\tこのユーザーには設定ファイル " + path + " に書き込む権限がありません。\\n"
       "設定は保存されていません。このファイルに書き込めるユーザーで実行してください。"},
      // Not readable, or not even to be looked at: not loaded.
      {0755, 0600, false,
       "Error\tこのユーザーには設定ファイル " + path + " を読み込む権限がありません。\\n"
       "このファイルを読み込めるユーザーで実行してください。"},
      {0700, 0600, false,
       "Error\tこのユーザーには設定ファイル " + path + " を読み込む権限がありません。\\n"
       "このファイルを読み込めるユーザーで実行してください。"},
  };
  for (const Case& c : cases) {
    ::chmod(server_->ConfigFolder().c_str(), c.Folder);
    ::chmod(Path.c_str(), c.File);
    const TStep step = Step(false);
    EXPECT_EQ(step.Loaded, c.Loaded) << c.Folder << " " << c.File << ": " << step.Err;
    EXPECT_FALSE(step.Saved);
    EXPECT_EQ(step.Boxes, QStringList{c.Box}) << c.Folder << " " << c.File;
    EXPECT_EQ(Record(), "") << "pkexec must not be asked for another server's file";
    EXPECT_EQ(ReadFileBytes(Path), Saved);
  }
}

TEST_F(SetlowConfigAccess, ThePackagedServersFileGoesThroughTheServiceLayer) {
  if (!NamespacesAvailable()) GTEST_SKIP() << "no mount namespace for the packaged server's place";
  struct Case {
    mode_t Folder, File;
    const char* Calls;
  } cases[] = {
      // The same file on the same device: read directly, written through castra-svc.
      {0755, 0644, "castra-svc config-put\n"},
      // Nothing to look at below a closed folder: the same path once the
      // link is resolved; read (at load and at save) and written through castra-svc.
      {0700, 0600, "castra-svc config-get\ncastra-svc config-get\ncastra-svc config-put\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Work + "/record");
    std::filesystem::remove(Work + "/put.xml");
    ::chmod(server_->ConfigFolder().c_str(), c.Folder);
    ::chmod(Path.c_str(), c.File);
    const TStep step = Step(true);
    EXPECT_TRUE(step.Loaded) << c.Folder << ": " << step.Err;
    EXPECT_TRUE(step.Saved) << c.Folder << ": " << step.Boxes.join("|").toStdString();
    EXPECT_TRUE(step.Boxes.isEmpty()) << step.Boxes.join("|").toStdString();
    EXPECT_EQ(Record(), c.Calls) << c.Folder;
    const std::string put = ReadFileBytes(Work + "/put.xml");
    EXPECT_NE(put.find(">900</ExpirationTime>"), std::string::npos) << put.substr(0, 400);
    EXPECT_EQ(ReadFileBytes(Path), Saved) << "only the stand-in's copy is written";
  }
}

TEST(SetlowConfigFile, SameFileIsComparedAfterResolving) {
  castra_test::TempDir dir;
  const std::string real = dir.Path() + "/real";
  std::filesystem::create_directories(real + "/Norvane");
  WriteFileBytes(real + "/Norvane/NVAppService.xml", "x");
  std::filesystem::create_symlink(real, dir.Path() + "/link");
  struct Case {
    std::string A, B;
    bool Same;
  } cases[] = {
      {real + "/Norvane/NVAppService.xml", dir.Path() + "/link/Norvane/NVAppService.xml", true},
      {real + "/Norvane/NVAppService.xml", real + "/Norvane/../Norvane/./NVAppService.xml", true},
      // Files that are not there: their paths with the links resolved.
      {real + "/Norvane/missing.xml", dir.Path() + "/link/Norvane/missing.xml", true},
      {real + "/gone/NVAppService.xml", dir.Path() + "/link/gone/NVAppService.xml", true},
      {real + "/Norvane/NVAppService.xml", real + "/NVAppService.xml", false},
      {real + "/Norvane/missing.xml", real + "/other/missing.xml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(setlow::SameConfigFile(c.A, c.B), c.Same) << c.A << " " << c.B;
}

TEST(SetlowConfigFile, ThisUsersOwnAccessFollowsLinkedFolders) {
  // A server whose home is reached through a link: the wizard, working
  // with this user's own rights, reads and writes through it.
  castra_test::TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/real/Norvane");
  WriteFileBytes(dir.Path() + "/real/Norvane/NVAppService.xml", "<Document><ServiceMain/></Document>");
  std::filesystem::create_symlink(dir.Path() + "/real", dir.Path() + "/home");
  const std::string path = dir.Path() + "/home/Norvane/NVAppService.xml";
  EXPECT_EQ(setlow::ReadServerConfig(path), "<Document><ServiceMain/></Document>");
  setlow::WriteServerConfig(path, "<Document><ServiceMain>x</ServiceMain></Document>");
  EXPECT_EQ(ReadFileBytes(dir.Path() + "/real/Norvane/NVAppService.xml"),
            "<Document><ServiceMain>x</ServiceMain></Document>");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() + "/home"));
}
