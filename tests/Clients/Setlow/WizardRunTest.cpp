// The whole wizard by keyboard against the real server, with USER on
// Firebird, run as a service by the pid-file layer: a setting changed on
// the settings page reaches the file, the service is restarted and reads
// it, and the first administrator can log in afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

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

TEST(SetlowWizardRun, SetsUpRestartsAndRegistersByKeyboard) {
  castra_test::FirebirdScratch firebird;
  QTemporaryDir dir;
  const std::string serviceDir = dir.path().toStdString() + "/services";
  std::filesystem::create_directories(serviceDir);
  CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(firebird, "user"));
  o.Settings["Class/User/AutoOnline"] = "True";
  o.Home = dir.path().toStdString() + "/home";
  int port = 0;
  {
    CastraServer prepare(o);  // the home and its configuration file
    prepare.Start();
    port = prepare.Port();
    prepare.Stop();
  }
  castra_test::WriteFileBytes(serviceDir + "/NVAppService.service",
                              "[Service]\nExecStart=" + CastraServer::BinaryPath() + " --home " + o.Home +
                                  " --firebird localhost:3050 --quiet --monitor-interval 500\n");
  platform::service::TPidFileService services(serviceDir);
  services.Start("NVAppService");
  struct Killer {
    platform::service::TPidFileService& S;
    ~Killer() {
      if (int pid = S.RunningPid("NVAppService")) ::kill(-pid, SIGKILL);
    }
  } killer{services};
  ASSERT_TRUE(QTest::qWaitFor([&] { return UsersAnswer(port); }, 30000));
  const int firstPid = services.RunningPid("NVAppService");
  ::setenv("CASTRA_PORT", std::to_string(port).c_str(), 1);

  castra_test::ScriptedDialogs dialogs;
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
  ModalDriver<setlow::TTopForm> top({[](auto* d) { QTest::keyClick(d, Qt::Key_Return); }});
  setlow::RunWizard(services, [&](QDialog* Page) { pages.push_back(Page->windowTitle()); }, {300, 500, 1000});
  ::unsetenv("CASTRA_PORT");

  EXPECT_EQ(pages, (std::vector<QString>{"Tarnwell Hexley設定", "サーバー設定", "再起動中", "管理者アカウント設定", "設定完了"}));
  EXPECT_EQ(dialogs.Texts(), QStringList{"管理者アカウントを登録しました"});
  EXPECT_NE(services.RunningPid("NVAppService"), firstPid);
  // The new value stays through the restart (the server rewrites the file as it starts).
  pugi::xml_document doc;
  kovel::LoadBytes(doc, castra_test::ReadFileBytes(o.Home + "/Norvane/NVAppService.xml"));
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Session/ExpirationTime"), "900");
  EXPECT_TRUE(castra::client::LoginUser({"127.0.0.1", port}, "admin", "first-pass", "Setlow").Ok);
}
