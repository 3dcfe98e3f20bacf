// The first administrator page offscreen against the real server with
// USER on Firebird: the register state on an empty user database, the
// checks before any request, the registration by keyboard, and the go-on
// state once a user exists.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/common/RequestWrappers.h"
#include "Setlow/PageTestSupport.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

using castra::ui::TBoxKind;
using castra_test::CastraServer;
using setlow_test::Child;

class SetlowAdminUser : public ::testing::Test {
 protected:
  void SetUp() override {
    CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(Firebird, "user"));
    o.Settings["Class/User/AutoOnline"] = "True";
    Server = std::make_unique<CastraServer>(o);
    Server->Start();
    ASSERT_TRUE(Server->WaitModule("USER", "ONLINE")) << Server->StderrText();
    ::setenv("CASTRA_PORT", std::to_string(Server->Port()).c_str(), 1);
  }
  void TearDown() override { ::unsetenv("CASTRA_PORT"); }

  bool CanLogIn(const std::string& Login, const std::string& Password) {
    std::string uid, name, token, at, prev;
    return castra::client::NVLoginUser("127.0.0.1", Server->Port(), Login, Password, "Setlow", uid, name, token, at,
                                       prev);
  }

  castra_test::FirebirdScratch Firebird;
  std::unique_ptr<CastraServer> Server;
  castra_test::ScriptedDialogs Dialogs;
};

TEST_F(SetlowAdminUser, RegistersTheFirstAdministratorByKeyboard) {
  setlow::TAdminUserForm page;
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.activateWindow();
  auto* login = Child<QLineEdit>(&page, "NewUserEdit");
  auto* pw1 = Child<QLineEdit>(&page, "NewPasswordEdit");
  auto* pw2 = Child<QLineEdit>(&page, "NewPasswordEdit2");
  auto* regist = Child<QPushButton>(&page, "RegistUserButton");
  auto* go = Child<QPushButton>(&page, "GoButton");
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(login->text(), "admin");
  EXPECT_TRUE(regist->isEnabled());
  EXPECT_FALSE(go->isEnabled());
  EXPECT_FALSE(Child<QLabel>(&page, "UserExistsLabel")->isEnabled());
  for (QLineEdit* pw : {pw1, pw2}) {
    pw->setText("abc");
    EXPECT_EQ(pw->displayText(), "***");
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return pw1->hasFocus(); }, 2000));

  // Refused before any request: no login name, a name the server cannot
  // keep in CP932, passwords that differ, no password at all. Nothing is
  // created.
  struct Case {
    const char* Login;
    const char* Pw1;
    const char* Pw2;
    TBoxKind Kind;
    const char* Box;  // the box's text, or how it begins
  } cases[] = {
      {"", "pw", "pw", TBoxKind::Error, "ユーザー名を入力してください"},
      {"admé", "pw", "pw", TBoxKind::Warning, "「管理者ユーザー名」に使えない文字があります: é\n"},
      {"admin", "pw", "pW", TBoxKind::Error, "パスワードが一致していません"},
      {"admin", "", "", TBoxKind::Error, "パスワードを入力してください"},
  };
  for (const Case& c : cases) {
    Dialogs.Boxes.clear();
    login->setText(QString::fromUtf8(c.Login));
    pw1->setText(QString::fromUtf8(c.Pw1));
    pw2->setText(QString::fromUtf8(c.Pw2));
    QTest::keyClick(pw2, Qt::Key_Return);
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << c.Box;
    EXPECT_EQ(Dialogs.Boxes[0].Kind, c.Kind);
    EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith(QString::fromUtf8(c.Box))) << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(regist->isEnabled());
  }
  EXPECT_FALSE(CanLogIn("admin", ""));
  EXPECT_FALSE(CanLogIn("adm?", "pw"));
  EXPECT_TRUE(user_test::Rows(Server->Call(user_test::Request("SearchUser"))).empty());

  // Enter in the second password field registers.
  Dialogs.Boxes.clear();
  login->setText("plant<admin>");
  pw1->setText("s3cret&");
  pw2->setText("s3cret&");
  QTest::keyClick(pw2, Qt::Key_Return);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Info);
  EXPECT_EQ(Dialogs.Boxes[0].Text, "管理者アカウントを登録しました");
  EXPECT_FALSE(regist->isEnabled());
  EXPECT_TRUE(go->isEnabled());
  EXPECT_TRUE(go->hasFocus());
  EXPECT_TRUE(CanLogIn("plant<admin>", "s3cret&"));
  EXPECT_FALSE(CanLogIn("plant<admin>", "other"));
  // The one stored account: UserID ADMIN whatever the login name.
  const auto rows = user_test::Rows(Server->Call(user_test::Request("SearchUser")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(user_test::Field(rows[0], "UserID"), "ADMIN");
  EXPECT_EQ(user_test::Field(rows[0], "LoginName"), "plant<admin>");

  // Pressing Enter now goes on.
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);

  // With a user in place, the next opening only offers Next.
  Dialogs.Boxes.clear();
  setlow::TAdminUserForm again;
  EXPECT_TRUE(Dialogs.Boxes.empty());
  EXPECT_FALSE(Child<QPushButton>(&again, "RegistUserButton")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(&again, "NewPasswordEdit")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(&again, "GoButton")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(&again, "UserExistsLabel")->isEnabled());
}

TEST(SetlowAdminUserAlone, AServerThatDoesNotAnswerLeavesOnlyNext) {
  castra_test::ScriptedDialogs dialogs;
  ::setenv("CASTRA_PORT", std::to_string(castra_test::FreeTcpPort()).c_str(), 1);
  setlow::TAdminUserForm page;
  ::unsetenv("CASTRA_PORT");
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "Tarnwell Hexley が動作していません");
  EXPECT_FALSE(page.findChild<QPushButton*>("RegistUserButton")->isEnabled());
  EXPECT_TRUE(page.findChild<QPushButton*>("GoButton")->isEnabled());
}
