// The whole wizard by keyboard against the real server, with USER on
// Firebird, run as a service by the pid-file layer: a setting changed on
// the settings page reaches the file, the service is restarted and reads
// it, and the first administrator can log in afterwards; an administrator
// page that could not count the users leads to a last page that says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/Setlow/ServerSettingsForm.h"
#include "Clients/Setlow/ServiceRestartForm.h"
#include "Clients/Setlow/TopForm.h"
#include "Clients/Setlow/WelcomeForm.h"
#include "Clients/Setlow/Wizard.h"
#include "Clients/common/UserRequests.h"
#include "Setlow/PageTestSupport.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/service/PidFileService.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

using castra_test::CastraServer;
using setlow_test::Child;
using setlow_test::ModalDriver;

namespace {

// True once the server at Port answers a USER request.
bool UsersAnswer(int Port) {
  return castra::client::ListUserUIDs({"127.0.0.1", Port}).Ok;
}

}  // namespace

// The server as the service NVAppService of the pid-file layer, running,
// with USER on an empty database; the pages find it through CASTRA_PORT.
class SetlowWizardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string serviceDir = Dir.path().toStdString() + "/services";
    std::filesystem::create_directories(serviceDir);
    CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(Firebird, "user"));
    o.Settings["Class/User/AutoOnline"] = "True";
    o.Home = Dir.path().toStdString() + "/home";
    Home = o.Home;
    {
      CastraServer prepare(o);  // the home and its configuration file
      prepare.Start();
      Port = prepare.Port();
      prepare.Stop();
    }
    castra_test::WriteFileBytes(serviceDir + "/NVAppService.service",
                                "[Service]\nExecStart=" + CastraServer::BinaryPath() + " --home " + o.Home +
                                    " --firebird localhost:3050 --quiet --monitor-interval 500\n");
    Services = std::make_unique<platform::service::TPidFileService>(serviceDir);
    Services->Start("NVAppService");
    ASSERT_TRUE(QTest::qWaitFor([&] { return UsersAnswer(Port); }, 30000));
    FirstPid = Services->RunningPid("NVAppService");
    ::setenv("CASTRA_PORT", std::to_string(Port).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CASTRA_PORT");
    if (int pid = Services ? Services->RunningPid("NVAppService") : 0) ::kill(-pid, SIGKILL);
  }

  castra_test::FirebirdScratch Firebird;
  QTemporaryDir Dir;
  std::string Home;
  int Port = 0;
  int FirstPid = 0;
  std::unique_ptr<platform::service::TPidFileService> Services;
  castra_test::ScriptedDialogs Dialogs;
};

TEST_F(SetlowWizardRun, SetsUpRestartsAndRegistersByKeyboard) {
  castra_test::ScriptedDialogs& dialogs = Dialogs;
  platform::service::TPidFileService& services = *Services;
  const int port = Port;
  const int firstPid = FirstPid;
  std::vector<QString> pages;
  ModalDriver<setlow::TWelcomeForm> welcome({[](auto* d) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(d, "GoButton")->isEnabled(); }, 5000));
    QTest::keyClick(d, Qt::Key_Return);
  }});
  ModalDriver<setlow::TServerSettingsForm> settings({[](auto* d) {
    auto* spin = Child<QSpinBox>(d, "SessionTimeOutSpn");
    spin->setFocus();
    spin->setValue(900);
    QTest::keyClick(spin, Qt::Key_Return);
  }});
  ModalDriver<setlow::TServiceRestartForm> restart({[&](auto* d) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(d, "GoButton")->isEnabled(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return UsersAnswer(port); }, 30000));
    QTest::keyClick(d, Qt::Key_Return);
  }});
  ModalDriver<setlow::TAdminUserForm> admin({[](auto* d) {
    auto* pw1 = Child<QLineEdit>(d, "NewPasswordEdit");
    auto* pw2 = Child<QLineEdit>(d, "NewPasswordEdit2");
    EXPECT_TRUE(pw1->isEnabled());
    QTest::keyClicks(pw1, "first-pass");
    QTest::keyClicks(pw2, "first-pass");
    QTest::keyClick(pw2, Qt::Key_Return);
    QTest::keyClick(d, Qt::Key_Return);
  }});
  QString finish;
  ModalDriver<setlow::TTopForm> top({[&](auto* d) {
    finish = Child<QPlainTextEdit>(d, "FinishText")->toPlainText();
    QTest::keyClick(d, Qt::Key_Return);
  }});
  setlow::RunWizard(services, [&](QDialog* Page) { pages.push_back(Page->windowTitle()); }, {300, 500, 1000});

  EXPECT_EQ(pages, (std::vector<QString>{"Tarnwell Hexley設定", "サーバー設定", "再起動中", "管理者アカウント設定", "設定完了"}));
  EXPECT_EQ(dialogs.Texts(), QStringList{"管理者アカウントを登録しました"});
  EXPECT_TRUE(finish.contains("サーバーの設定と管理者アカウントの登録が完了しました。")) << finish.toStdString();
  EXPECT_NE(services.RunningPid("NVAppService"), firstPid);
  // The new value stays through the restart (the server rewrites the file as it starts).
  pugi::xml_document doc;
  kovel::LoadBytes(doc, castra_test::ReadFileBytes(Home + "/Norvane/NVAppService.xml"));
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Session/ExpirationTime"), "900");
  EXPECT_TRUE(castra::client::LoginUser({"127.0.0.1", port}, "admin", "first-pass", "Setlow").Ok);
}

TEST_F(SetlowWizardRun, AnAdministratorThatCouldNotBeLookedForIsNeverSaidToBeRegistered) {
  // After the restart the account page reaches no server (its port is
  // another's): it counts no users, says so, and Next goes on without a
  // registration. The finished page says that the settings are done and
  // that the account could not be confirmed, never that it is registered.
  ModalDriver<setlow::TWelcomeForm> welcome({[](auto* d) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(d, "GoButton")->isEnabled(); }, 5000));
    QTest::keyClick(d, Qt::Key_Return);
  }});
  ModalDriver<setlow::TServerSettingsForm> settings({[](auto* d) { QTest::keyClick(d, Qt::Key_Return); }});
  castra_test::ClosedTcpPort nobody;
  ModalDriver<setlow::TServiceRestartForm> restart({[&](auto* d) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(d, "GoButton")->isEnabled(); }, 30000));
    ::setenv("CASTRA_PORT", std::to_string(nobody.Port()).c_str(), 1);
    QTest::keyClick(d, Qt::Key_Return);
  }});
  ModalDriver<setlow::TAdminUserForm> admin({[](auto* d) {
    EXPECT_FALSE(Child<QLineEdit>(d, "NewPasswordEdit")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(d, "CountStateLabel")->isVisible());
    QTest::keyClick(d, Qt::Key_Return);
  }});
  QString finish;
  ModalDriver<setlow::TTopForm> top({[&](auto* d) {
    finish = Child<QPlainTextEdit>(d, "FinishText")->toPlainText();
    QTest::keyClick(d, Qt::Key_Return);
  }});
  setlow::RunWizard(*Services, {}, {300, 500, 1000});

  EXPECT_EQ(Dialogs.Texts(), QStringList{"Tarnwell Hexley が動作していません"});
  EXPECT_EQ(finish.toStdString(),
            "\n** Tarnwell Hexleyの設定 **\n\nサーバーの設定が完了しました。\n"
            "管理者アカウントが登録されているかどうかは確認できませんでした。\n"
            "サーバーが動作していることを確かめてから、サーバー設定プログラムをもう一度起動し、"
            "管理者アカウントを確認してください。\n\n[完了] ボタンを押してください。 ");
  // The page waits a fixed time for the restarted server's modules and
  // then looked elsewhere: USER may come online after the wizard ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return UsersAnswer(Port); }, 30000));
  const auto users = castra::client::ListUserUIDs({"127.0.0.1", Port});
  ASSERT_TRUE(users.Ok) << users.Error;
  EXPECT_TRUE(users.Value.empty());
}
