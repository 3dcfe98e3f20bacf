// Tormod offscreen against the real server: the host it asks for and
// stores, the server's search, the refresh of Farrow by version and
// signature, and what it starts (recorded, not run).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Clients/Tormod/Launcher.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ui/RequestRunner.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;

namespace {

std::string Program(const std::string& Version, const std::string& Body = "echo farrow") {
  return "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:" + Version + ";\n" + Body + "\n";
}

int Mode(const std::string& Path) {
  struct stat st{};
  return ::stat(Path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

class Tormod : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CastraServer();
    server_->Start();
    keys_ = new castra_test::TempDir();
    castra::client::MakeToolKeys(keys_->Path() + "/tools");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
  }
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
    ::setenv("CASTRA_TOOLS_KEY", (keys_->Path() + "/tools.pub").c_str(), 1);
    Publish(Program("1.0.0.1"));
  }
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "CASTRA_PORT", "CASTRA_TOOLS_KEY"}) ::unsetenv(v);
  }

  // Farrow on the server, signed unless told otherwise.
  static void Publish(const std::string& Bytes, bool Sign = true) {
    const std::string path = server_->ConfigFolder() + "/Farrow";
    castra_test::WriteFileBytes(path, Bytes);
    if (Sign) castra::client::SignToolFile(path, keys_->Path() + "/tools");
  }
  std::string Folder() const { return data_.Path() + "/Norvane"; }
  std::string Local() const { return Folder() + "/Farrow"; }
  std::string StoredHost() const {
    auto ini = castra::client::TIniFile::Load(Folder() + "/Farrow.ini");
    return ini ? ini->ReadString("Client", "TargetHostName", "(none)") : "(no file)";
  }
  int Launch(tormod::TLaunchKeys Keys = {}) {
    return tormod::RunLauncher(Keys, [this](const castra::client::TCheckedProgram& Program, const std::string& Folder) {
      EXPECT_TRUE(Program.Ok());
      started_.push_back(Program.Path());
      EXPECT_EQ(Folder, this->Folder());
      return true;
    });
  }
  void StoreHost(const std::string& Host) {
    std::filesystem::create_directories(Folder());
    castra::client::TIniFile::WriteString(Folder() + "/Farrow.ini", "Client", "TargetHostName", Host);
  }

  castra_test::ScriptedDialogs dialogs;
  castra_test::TempDir data_;
  std::vector<std::string> started_;
  static CastraServer* server_;
  static castra_test::TempDir* keys_;
};

CastraServer* Tormod::server_ = nullptr;
castra_test::TempDir* Tormod::keys_ = nullptr;

TEST_F(Tormod, FirstStartAsksForTheHostFetchesFarrowAndStartsIt) {
  // Cancelling the box goes on with the host it offers, and stores it.
  dialogs.Inputs = {""};
  EXPECT_EQ(Launch(), 0);
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[0].Text, "Hexley ホスト名を入力して下さい|ホスト名");
  EXPECT_EQ(StoredHost(), "localhost");
  EXPECT_EQ(started_, std::vector<std::string>{Local()});
  EXPECT_EQ(castra_test::ReadFileBytes(Local()), Program("1.0.0.1"));
  EXPECT_EQ(Mode(Local()), 0755);
  EXPECT_EQ(Mode(Folder()), 0700);
  EXPECT_TRUE(castra::client::CheckInstalledTool(Local(), keys_->Path() + "/tools.pub").Ok());

  // Next start: nothing asked; the same version is not fetched again.
  dialogs.Boxes.clear();
  Publish(Program("1.0.0.1", "echo same version, other bytes"));
  EXPECT_EQ(Launch(), 0);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(castra_test::ReadFileBytes(Local()), Program("1.0.0.1"));
  // A new version is.
  Publish(Program("1.0.0.2"));
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(castra_test::ReadFileBytes(Local()), Program("1.0.0.2"));
  EXPECT_EQ(started_.size(), 3u);
}

TEST_F(Tormod, ADownloadWithoutAThreadSaysThatFarrowDidNotStart) {
  // The search gets its thread, the download none: the box says what
  // could not be done before the kit's words, and nothing starts.
  StoreHost("127.0.0.1");
  struct TSecondRefused {
    int Starts = 0;
    TSecondRefused() {
      castra::ui::TRequestRunner::SetWorkerStart([this](std::function<void()> Body) {
        if (++Starts > 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(Body));
      });
    }
    ~TSecondRefused() { castra::ui::TRequestRunner::SetWorkerStart({}); }
  };
  {
    TSecondRefused refused;
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(refused.Starts, 2);
  }
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(std::filesystem::exists(Local()));
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  const QStringList lines = dialogs.Boxes[0].Text.split('\n');
  ASSERT_EQ(lines.size(), 3) << dialogs.Boxes[0].Text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Farrowの起動に失敗しました。"));
  EXPECT_EQ(lines[1], QString::fromUtf8(castra::ui::NotStartedText));
  EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8(castra::ui::NotStartedReason)));
}

TEST_F(Tormod, AProgramWhoseSignatureFailsIsNeitherPlacedNorStarted) {
  StoreHost("127.0.0.1");
  ASSERT_EQ(Launch(), 0);
  started_.clear();
  // A changed program under the old signature, and one the server has no
  // signature for: each refused with its own words.
  castra_test::WriteFileBytes(server_->ConfigFolder() + "/Farrow", Program("1.0.0.3", "echo tampered"));
  const struct {
    const char* Name;
    const char* Says;
  } cases[] = {
      {"tampered", "サーバーから受信した Farrow の署名が一致しません。"},
      {"unsigned", "サーバーに Farrow の署名 (Farrow.sig) がありません。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Name) == "unsigned") std::filesystem::remove(server_->ConfigFolder() + "/Farrow.sig");
    dialogs.Boxes.clear();
    EXPECT_EQ(Launch(), 1);
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop);
    EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QString::fromUtf8(c.Says))) << dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(dialogs.Boxes[0].Text.contains(QString::fromStdString(Local())));
    EXPECT_TRUE(dialogs.Boxes[0].Text.contains("tools.pub"));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(castra_test::ReadFileBytes(Local()), Program("1.0.0.1")) << "the old copy stays";
    EXPECT_FALSE(std::filesystem::exists(Local() + ".part"));
  }
  // The copy here changed behind our back, its version still the
  // server's: fetched anew, checked, started.
  Publish(Program("1.0.0.1"));
  castra_test::WriteFileBytes(Local(), Program("1.0.0.1", "echo changed here"));
  dialogs.Boxes.clear();
  EXPECT_EQ(Launch(), 0);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(castra_test::ReadFileBytes(Local()), Program("1.0.0.1"));
  // Refused only when the fresh copy fails too.
  castra_test::WriteFileBytes(Local(), Program("1.0.0.1", "echo changed here"));
  castra_test::WriteFileBytes(server_->ConfigFolder() + "/Farrow", Program("1.0.0.1", "echo changed there"));
  started_.clear();
  EXPECT_EQ(Launch(), 1);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith("この端末の Farrow が署名の確認に失敗したため、"))
      << dialogs.Boxes[0].Text.toStdString();
  EXPECT_TRUE(started_.empty());
  // The user's opt-out lets it through.
  castra::client::TIniFile::WriteString(Folder() + "/Farrow.ini", "Client", "AllowUnsignedPrograms", "True");
  dialogs.Boxes.clear();
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(Tormod, WhatStartsIsTheFileThatWasChecked) {
  StoreHost("127.0.0.1");
  const std::string record = data_.Path() + "/ran";
  Publish(Program("1.0.0.5", "printf checked > '" + record + "'"));
  const std::string swapped = Program("1.0.0.5", "printf swapped > '" + record + "'");
  // Between the check and the start Farrow's file changes.
  struct TCase {
    const char* Name;
    std::function<void(const std::string& Folder, const std::string& Checked)> Change;
  } cases[] = {
      {"another program takes its place",
       [&](const std::string& Folder, const std::string& Checked) {
         castra_test::WriteFileBytes(Folder + "/Other", swapped);
         std::filesystem::permissions(Folder + "/Other", std::filesystem::perms::owner_all);
         std::filesystem::rename(Folder + "/Other", Checked);
       }},
      {"its bytes are rewritten in place",
       [&](const std::string&, const std::string& Checked) { castra_test::WriteFileBytes(Checked, swapped); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(record);
    dialogs.Boxes.clear();
    const int rc =
        tormod::RunLauncher({}, [&](const castra::client::TCheckedProgram& Checked, const std::string& Folder) {
          c.Change(Folder, Checked.Path());
          return tormod::StartDetached(Checked, Folder);
        });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    std::string ran;
    for (int i = 0; i < 200 && ran.empty(); ++i) {
      ran = castra_test::ReadFileBytes(record);
      if (ran.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ran, "checked");
  }
}

TEST_F(Tormod, TheSearchForTheServerGoesOnUntilTheUserEndsIt) {
  // An address that cannot be reached at once: No tries again, Yes asks
  // for a new host, which is stored.
  StoreHost("256.0.0.1");
  dialogs.Answers = {TAnswer::No, TAnswer::No, TAnswer::Yes};
  dialogs.Inputs = {"127.0.0.1"};
  EXPECT_EQ(Launch(), 0);
  ASSERT_EQ(dialogs.Boxes.size(), 4u) << dialogs.Texts().join("|").toStdString();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialogs.Boxes[i].Kind, TBoxKind::InfoChoice);
    EXPECT_EQ(dialogs.Boxes[i].Text, "Hexley が見つかりません。ホスト名を変更しますか?");
  }
  EXPECT_EQ(StoredHost(), "127.0.0.1");
  EXPECT_EQ(started_.size(), 1u);

  // Abort ends it; so does an emptied host.
  StoreHost("256.0.0.1");
  for (auto answers : {std::deque<TAnswer>{TAnswer::Abort}, std::deque<TAnswer>{TAnswer::Yes}}) {
    dialogs.Answers = answers;
    dialogs.Inputs = {"  "};
    started_.clear();
    EXPECT_EQ(Launch(), 0);
    EXPECT_TRUE(started_.empty());
  }
}

TEST_F(Tormod, CtrlAsksForTheHostAndShiftClearsTheDownloads) {
  StoreHost("localhost");
  ASSERT_EQ(Launch(), 0);
  EXPECT_TRUE(dialogs.Boxes.empty()) << "a stored lower-case localhost is used without asking";

  // Ctrl asks even with a host stored; cancelling the empty box ends.
  dialogs.Inputs = {""};
  started_.clear();
  EXPECT_EQ(Launch({false, true}), 0);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_TRUE(started_.empty());

  // Shift: Abort ends at once, No keeps the files, Yes deletes them all
  // (the settings too, so the host is asked again).
  dialogs.Boxes.clear();
  dialogs.Answers = {TAnswer::Abort};
  EXPECT_EQ(Launch({true, false}), 0);
  EXPECT_TRUE(started_.empty());
  dialogs.Answers = {TAnswer::No};
  EXPECT_EQ(Launch({true, false}), 0);
  EXPECT_EQ(started_.size(), 1u);
  dialogs.Boxes.clear();
  dialogs.Answers = {TAnswer::Yes};
  dialogs.Inputs = {"127.0.0.1"};
  EXPECT_EQ(Launch({true, false}), 0);
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "ダウンロード済みのファイルを全て消去しますか?");
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Choice);  // a question, where the search's box is a notice
  EXPECT_EQ(dialogs.Boxes[1].Text, "Hexley ホスト名を入力して下さい|ホスト名");
  EXPECT_EQ(StoredHost(), "127.0.0.1");
  EXPECT_EQ(started_.size(), 2u);
}
