// The first administrator page offscreen against the real server with
// USER on Firebird: the register state on an empty user database, the
// checks before any request, the registration by keyboard, the go-on
// state once a user exists, a count of the users that cannot be had (and
// what the finished page then says), and a registration whose reply never
// came (behind a relay that holds it: stopped, cut off, or a server
// stopped).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/Setlow/TopForm.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Setlow/PageTestSupport.h"
#include "support/CancelKeys.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/KeyFocus.h"
#include "support/LostReply.h"
#include "support/RefusedWorkers.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

using castra::ui::TBoxKind;
using castra_test::CastraServer;
using setlow_test::Child;

class SetlowAdminUser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer("user")); }
  void TearDown() override { ::unsetenv("CASTRA_PORT"); }

  // A server of its own on an empty user database in the folder Db.
  void StartServer(const std::string& Db) {
    Server.reset();
    CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(Firebird, Db));
    o.Settings["Class/User/AutoOnline"] = "True";
    Server = std::make_unique<CastraServer>(o);
    Server->Start();
    ASSERT_TRUE(Server->WaitModule("USER", "ONLINE")) << Server->StderrText();
    ::setenv("CASTRA_PORT", std::to_string(Server->Port()).c_str(), 1);
  }
  std::size_t Users() { return user_test::Rows(Server->Call(user_test::Request("SearchUser"))).size(); }

  bool CanLogIn(const std::string& Login, const std::string& Password) {
    return castra::client::LoginUser({"127.0.0.1", Server->Port()}, Login, Password, "Setlow").Ok;
  }

  // The kit's refusal of Text in Field, as its box says it.
  QString KitRefusal(const char* Field, const char* Text) {
    const std::size_t before = Dialogs.Boxes.size();
    castra::ui::RefuseOutsideCp932(nullptr, QString::fromUtf8(Field), QString::fromUtf8(Text));
    if (Dialogs.Boxes.size() != before + 1) return QString();
    const QString text = Dialogs.Boxes.back().Text;
    Dialogs.Boxes.pop_back();
    return text;
  }

  // The page, shown and active, with its login name and password fields.
  struct TShownPage {
    setlow::TAdminUserForm Form;
    bool Shown = castra_test::ShowActive(&Form);
    QLineEdit* Login = Child<QLineEdit>(&Form, "NewUserEdit");
    QLineEdit* Pw1 = Child<QLineEdit>(&Form, "NewPasswordEdit");
    QLineEdit* Pw2 = Child<QLineEdit>(&Form, "NewPasswordEdit2");
    // Login and Password typed (the password twice), then Enter.
    void Register(const QString& Name, const QString& Password) {
      Login->setText(Name);
      Pw1->setText(Password);
      Pw2->setText(Password);
      QTest::keyClick(Pw2, Qt::Key_Return);
    }
  };

  castra_test::FirebirdScratch Firebird;
  std::unique_ptr<CastraServer> Server;
  castra_test::ScriptedDialogs Dialogs;
};

TEST_F(SetlowAdminUser, RegistersTheFirstAdministratorByKeyboard) {
  TShownPage shown;
  ASSERT_TRUE(shown.Shown);
  setlow::TAdminUserForm& page = shown.Form;
  QLineEdit *login = shown.Login, *pw1 = shown.Pw1, *pw2 = shown.Pw2;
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
  EXPECT_TRUE(pw1->hasFocus());

  // Refused before any request: no login name, a name or password holding
  // a character CP932 cannot hold (the server would keep "?" in its place,
  // so that any such character would log in), passwords that differ, no
  // password at all. Nothing is created.
  struct Case {
    const char* Login;
    const char* Pw1;
    const char* Pw2;
    TBoxKind Kind;
    QString Box;
  } cases[] = {
      {"", "pw", "pw", TBoxKind::Error, "ユーザー名を入力してください"},
      // Typed text loses its control characters: nothing is left.
      {"\t\x7f\n", "pw", "pw", TBoxKind::Error, "ユーザー名を入力してください"},
      {"admé", "pw", "pw", TBoxKind::Warning, KitRefusal("管理者ユーザー名", "admé")},
      {"admin", "Zürich-1", "Zürich-1", TBoxKind::Warning,
       "「パスワード」に使えない文字があります: ü\nこの文字はサーバーに保存できません。\n"
       "取り除いてから、もう一度操作してください。"},
      {"admin", "Zärich-1", "Zärich-1", TBoxKind::Warning, KitRefusal("パスワード", "Zärich-1")},
      {"admin", "Z€rich-1", "Z€rich-1", TBoxKind::Warning, KitRefusal("パスワード", "Z€rich-1")},
      {"admin", "Z😀rich-1", "Z😀rich-1", TBoxKind::Warning, KitRefusal("パスワード", "Z😀rich-1")},
      {"admin", "Zurich-1", "Zürich-1", TBoxKind::Warning, KitRefusal("パスワード(再入力)", "Zürich-1")},
      {"admin", "pw", "pW", TBoxKind::Error, "パスワードが一致していません"},
      {"admin", "", "", TBoxKind::Error, "パスワードを入力してください"},
      // A password keeps its control characters (a login takes it as
      // given): refused, as no one could type it again.
      {"admin", "pw\t\x01", "pw\t\x01", TBoxKind::Warning,
       "「パスワード」に使えない文字があります: U+0009 U+0001\n"
       "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"},
      // C1 controls are no characters of CP932 either: refused as controls,
      // in the second entry too.
      {"admin", "pw\xC2\x85\xC2\x9B", "pw\xC2\x85\xC2\x9B", TBoxKind::Warning,
       "「パスワード」に使えない文字があります: U+0085 U+009B\n"
       "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"},
      {"admin", "pw", "pw\xC2\x85", TBoxKind::Warning,
       "「パスワード(再入力)」に使えない文字があります: U+0085\n"
       "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"},
  };
  for (const Case& c : cases) {
    Dialogs.Boxes.clear();
    login->setText(QString::fromUtf8(c.Login));
    pw1->setText(QString::fromUtf8(c.Pw1));
    pw2->setText(QString::fromUtf8(c.Pw2));
    QTest::keyClick(pw2, Qt::Key_Return);
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << c.Box.toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, c.Kind);
    EXPECT_EQ(Dialogs.Boxes[0].Text, c.Box);
    EXPECT_TRUE(regist->isEnabled());
  }
  EXPECT_FALSE(CanLogIn("admin", ""));
  EXPECT_FALSE(CanLogIn("admin", "Z?rich-1"));
  EXPECT_FALSE(CanLogIn("adm?", "pw"));
  EXPECT_EQ(Users(), 0u);

  // Enter in the second password field registers. What CP932 holds is
  // kept as typed, but for the name's control characters (a pasted tab):
  // only the password itself logs in.
  Dialogs.Boxes.clear();
  shown.Register("plant\t<admin>\x7f", "s3cret&-東京ｶﾅ");
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Info);
  EXPECT_EQ(Dialogs.Boxes[0].Text, "管理者アカウントを登録しました");
  EXPECT_FALSE(regist->isEnabled());
  EXPECT_TRUE(go->isEnabled());
  // Next holds the page's focus. A busy box that came up meanwhile (the
  // registration took longer than its delay, as on a loaded machine) took
  // the activation, which a window manager hands back when it closes and
  // offscreen nothing does: Next has the focus once the page is active.
  EXPECT_EQ(page.focusWidget(), go);
  ASSERT_TRUE(castra_test::Activate(&page));
  EXPECT_TRUE(go->hasFocus());
  EXPECT_TRUE(CanLogIn("plant<admin>", "s3cret&-東京ｶﾅ"));
  for (const char* other : {"s3cret&-??ｶﾅ", "s3cret&-東京??", "s3cret&-東京カナ", "s3cret&-", "other"})
    EXPECT_FALSE(CanLogIn("plant<admin>", other)) << other;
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
  EXPECT_EQ(again.Account(), setlow::TAdminAccount::Listed);
  EXPECT_EQ(page.Account(), setlow::TAdminAccount::Registered);
}

TEST_F(SetlowAdminUser, EachFieldKeepsToWhatTheServerStoresAndARefusalSaysWhy) {
  TShownPage shown;
  ASSERT_TRUE(shown.Shown);
  setlow::TAdminUserForm& page = shown.Form;
  QLineEdit *login = shown.Login, *pw1 = shown.Pw1, *pw2 = shown.Pw2;
  const QString password(92, QChar(0x30D1));  // "パ" x 92: 184 bytes in CP932

  // The server refuses what it cannot store (another session registered
  // the name meanwhile): the page's sentence, then the server's own
  // reason on a line of its own, as the server gives it.
  const castra::client::TServerLink direct("127.0.0.1", Server->Port());
  const auto encoded = castra::client::EncodeString(direct, "taken-pw");
  ASSERT_TRUE(encoded.Ok) << encoded.Error;
  const std::string taken = setlow::AdminUserDocument("taken", encoded.Value);
  ASSERT_TRUE(castra::client::CreateUser(direct, taken).Ok);
  const castra::client::TRequestOutcome again = castra::client::CreateUser(direct, taken);
  ASSERT_FALSE(again.Ok);
  ASSERT_FALSE(again.ServerError.empty());
  shown.Register("taken", "taken-pw");
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(Dialogs.Boxes[0].Text, QStringLiteral("管理者アカウントの登録に失敗しました。\n") +
                                       castra::ui::VisibleText(QString::fromStdString(again.ServerError)));
  EXPECT_TRUE(page.Registering());
  EXPECT_EQ(Users(), 1u);

  // Each field takes what the server's user index stores: a login name of
  // 255 characters, a password of 183 bytes of CP932. Nothing is cut: a
  // text past its limit is refused at "登録" with the field and the limit,
  // nothing is sent, and the page keeps it as typed until it fits. The
  // account is stored as the fields show it.
  const auto tooLong = [](const QString& Field, const QString& Holds) {
    return "「" + Field + "」が長すぎます: " + Holds +
           "。\n入力された文字列は受け付けられませんでした。\n短くしてから、もう一度操作してください。";
  };
  Dialogs.Boxes.clear();
  castra_test::Paste(login, QString(256, QChar(0x7BA1)));  // "管" x 256
  EXPECT_EQ(login->text(), QString(256, QChar(0x7BA1)));
  for (QLineEdit* pw : {pw1, pw2}) {
    castra_test::Paste(pw, password);
    EXPECT_EQ(pw->text(), password);
  }
  QTest::keyClick(pw2, Qt::Key_Return);
  castra_test::Paste(login, QString(255, QChar(0x7BA1)));
  QTest::keyClick(pw2, Qt::Key_Return);
  ASSERT_EQ(Dialogs.Boxes.size(), 2u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(Dialogs.Boxes[0].Text, tooLong(QStringLiteral("管理者ユーザー名"), QStringLiteral("255 文字までです")));
  EXPECT_EQ(Dialogs.Boxes[1].Kind, TBoxKind::Warning);
  EXPECT_EQ(Dialogs.Boxes[1].Text,
            tooLong(QStringLiteral("パスワード"), QStringLiteral("CP932 で 183 バイトまでです (全角文字は 2 バイト)")));
  EXPECT_TRUE(page.Registering());
  EXPECT_EQ(pw1->text(), password);
  EXPECT_EQ(page.focusWidget(), pw1);
  EXPECT_EQ(Users(), 1u);
  Dialogs.Boxes.clear();
  for (QLineEdit* pw : {pw1, pw2}) castra_test::Paste(pw, password.left(91) + "x");  // 183 bytes
  QTest::keyClick(pw2, Qt::Key_Return);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Text, "管理者アカウントを登録しました");
  EXPECT_TRUE(CanLogIn(login->text().toStdString(), (password.left(91) + "x").toStdString()));
  EXPECT_EQ(Users(), 2u);
}

TEST_F(SetlowAdminUser, AUserCountThatCannotBeHadSaysWhyRegistersNothingAndCountsAgain) {
  // The server holds no user, and the page cannot count them: the user
  // stops the count, no thread can be made for it, the link breaks before
  // the reply (the box says that no reply came: the server runs), no
  // server answers (the box says that it does not run), or the server
  // answers that its user service is not ready (the box says what it
  // answered). Never "already registered": the page
  // says that the users could not be counted and why, registers nothing,
  // offers "再確認" and lets the wizard go on, whose last page then says
  // that the account could not be confirmed. Once the server answers, a
  // count again finds no user and the registration opens.
  const QString sentence = QStringLiteral("サーバーに登録されているユーザーを確認できませんでした。\n");
  const QString after = QStringLiteral("\n管理者アカウントが登録されているかどうか分からないため、登録できません。\n"
                                       "[再確認] で確認しなおすか、[次へ] で登録せずに進んでください。");
  const QString notStarted = QString::fromUtf8(castra::ui::NotStartedText) + "\n" +
                             QString::fromUtf8(castra::ui::NotStartedReason);
  enum class TLoss { Stopped, NoThread, LinkCut, NoServer, NotReady };
  struct TCase {
    const char* Name;
    TLoss Loss;
    QString Box;  // the start of its one box, "" for none
    QString Why;  // the start of the page's reason
  } cases[] = {
      {"stopped", TLoss::Stopped, "", QString::fromUtf8(castra::ui::CancelledNoticeText) + after},
      {"no thread", TLoss::NoThread, sentence + notStarted, notStarted},
      {"link cut", TLoss::LinkCut, sentence + QString::fromUtf8(castra::ui::NoReplyNoticeText) + "\nKOVELClient: ",
       QString::fromUtf8(castra::ui::NoReplyNoticeText) + "\n"},
      {"no server", TLoss::NoServer, "Tarnwell Hexley が動作していません",
       QString::fromUtf8(castra::ui::NoReplyNoticeText) + "\n"},
      {"user service not ready", TLoss::NotReady, sentence + "service not ready", "service not ready"},
  };
  // A server whose user service is off: it answers "service not ready".
  CastraServer::Options offline;
  offline.Settings["Class/User/AutoOnline"] = "False";
  CastraServer notReady(offline);
  notReady.Start();
  ASSERT_TRUE(notReady.WaitModule("USER", "OFFLINE")) << notReady.StderrText();
  castra_test::ClosedTcpPort nobody;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.Boxes.clear();
    castra_test::TcpRelay relay("127.0.0.1", Server->Port());
    const int port = c.Loss == TLoss::NoServer   ? nobody.Port()
                     : c.Loss == TLoss::NotReady ? notReady.Port()
                                                 : relay.Port();
    ::setenv("CASTRA_PORT", std::to_string(port).c_str(), 1);
    std::optional<castra_test::CancelKeys> stop;
    std::optional<castra_test::RefusedWorkers> refused;
    QTimer cut;
    QObject::connect(&cut, &QTimer::timeout, [&] {
      if (relay.WaitHeld(0)) relay.CutAll();
    });
    if (c.Loss == TLoss::Stopped) {
      relay.HoldReplies(true);
      stop.emplace([&] { return relay.WaitHeld(0); });
    }
    if (c.Loss == TLoss::LinkCut) {
      relay.HoldReplies(true);
      cut.start(10);
    }
    if (c.Loss == TLoss::NoThread) refused.emplace();
    auto page = std::make_unique<setlow::TAdminUserForm>();
    refused.reset();
    cut.stop();
    stop.reset();
    relay.HoldReplies(false);
    ASSERT_TRUE(castra_test::ShowActive(page.get()));

    if (c.Box.isEmpty()) {
      EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    } else {
      ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
      EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
      EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith(c.Box)) << Dialogs.Boxes[0].Text.toStdString();
      // Said only where the request never reached a server.
      EXPECT_EQ(Dialogs.Boxes[0].Text.contains(QStringLiteral("が動作していません")), c.Loss == TLoss::NoServer)
          << Dialogs.Boxes[0].Text.toStdString();
    }
    auto* state = Child<QLabel>(page.get(), "CountStateLabel");
    auto* recount = Child<QPushButton>(page.get(), "RecountButton");
    auto* go = Child<QPushButton>(page.get(), "GoButton");
    EXPECT_TRUE(state->isVisible());
    EXPECT_TRUE(state->text().startsWith(sentence + c.Why)) << state->text().toStdString();
    EXPECT_TRUE(state->text().endsWith(after)) << state->text().toStdString();
    EXPECT_FALSE(Child<QLabel>(page.get(), "UserExistsLabel")->isVisible());
    EXPECT_TRUE(recount->isVisible());
    EXPECT_FALSE(page->Registering());
    EXPECT_FALSE(Child<QLineEdit>(page.get(), "NewPasswordEdit")->isEnabled());
    EXPECT_TRUE(go->isEnabled());
    EXPECT_TRUE(go->hasFocus());
    EXPECT_EQ(page->Account(), setlow::TAdminAccount::NotKnown);
    {
      setlow::TTopForm top(page->Account());
      const QString finish = Child<QPlainTextEdit>(&top, "FinishText")->toPlainText();
      EXPECT_FALSE(finish.contains("登録が完了")) << finish.toStdString();
      EXPECT_TRUE(finish.contains("管理者アカウントが登録されているかどうかは確認できませんでした。"))
          << finish.toStdString();
    }

    // The server answers now: counted again, it holds no user.
    Dialogs.Boxes.clear();
    ::setenv("CASTRA_PORT", std::to_string(relay.Port()).c_str(), 1);
    QTest::mouseClick(recount, Qt::LeftButton);
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(page->Registering());
    EXPECT_FALSE(state->isVisible());
    EXPECT_FALSE(recount->isVisible());
    EXPECT_FALSE(go->isEnabled());
    EXPECT_EQ(Users(), 0u);
  }
}

TEST_F(SetlowAdminUser, ACountAgainThatFindsUsersOffersOnlyNextAndTheFinishReportsThem) {
  // The first count is stopped; meanwhile another client registered a
  // user: "再確認" finds it, and the finished page may say so.
  castra_test::TcpRelay relay("127.0.0.1", Server->Port());
  ::setenv("CASTRA_PORT", std::to_string(relay.Port()).c_str(), 1);
  relay.HoldReplies(true);
  std::optional<castra_test::CancelKeys> stop(std::in_place, [&] { return relay.WaitHeld(0); });
  setlow::TAdminUserForm page;
  stop.reset();
  relay.HoldReplies(false);
  ASSERT_EQ(page.Account(), setlow::TAdminAccount::NotKnown);
  const castra::client::TServerLink direct("127.0.0.1", Server->Port());
  const auto encoded = castra::client::EncodeString(direct, "other-pw");
  ASSERT_TRUE(encoded.Ok) << encoded.Error;
  ASSERT_TRUE(castra::client::CreateUser(direct, setlow::AdminUserDocument("other", encoded.Value)).Ok);
  page.RecountButtonClick();
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  EXPECT_FALSE(page.Registering());
  EXPECT_TRUE(Child<QLabel>(&page, "UserExistsLabel")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(&page, "CountStateLabel")->isHidden());
  EXPECT_TRUE(Child<QPushButton>(&page, "GoButton")->isEnabled());
  EXPECT_EQ(page.Account(), setlow::TAdminAccount::Listed);
  setlow::TTopForm top(page.Account());
  EXPECT_TRUE(Child<QPlainTextEdit>(&top, "FinishText")->toPlainText().contains(
      "サーバーの設定と管理者アカウントの登録が完了しました。"));
}

TEST_F(SetlowAdminUser, ARegistrationWithoutItsReplyMayHaveBeenDoneAndIsNeverMadeTwice) {
  // The encoding is answered; the creation is carried out and its reply
  // kept away: the user stops the wait, the link breaks, or the server
  // stops answering. Never the failure box: the notice (with the request's
  // error when no Cancel was pressed), then the page looks for the account
  // and offers Next. When that look cannot tell either (its reply held, or
  // the server still stopped, until it runs out; or its link broken too,
  // which a box says: no reply came, never that the server does not run),
  // the page says that the users could not be counted and offers "再確認"
  // and Next, as when the first count fails, and registers nothing:
  // "再確認" then finds the account, and no second one is ever made.
  enum class TLoss { Stopped, StoppedLookRunsOut, LinkCut, LinkCutLookCut, ServerStops, ServerStopsLookRunsOut };
  struct TCase {
    const char* Name;
    TLoss Loss;
  } cases[] = {
      {"stopped", TLoss::Stopped},
      {"stopped-look-runs-out", TLoss::StoppedLookRunsOut},
      {"link-cut", TLoss::LinkCut},
      {"link-cut-look-cut", TLoss::LinkCutLookCut},
      {"server-stops", TLoss::ServerStops},
      {"server-stops-look-runs-out", TLoss::ServerStopsLookRunsOut},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartServer(c.Name));
    castra_test::TcpRelay relay("127.0.0.1", Server->Port());
    ::setenv("CASTRA_PORT", std::to_string(relay.Port()).c_str(), 1);
    Dialogs.Boxes.clear();
    setlow::TAdminUserForm page;
    ASSERT_TRUE(page.Registering());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* pw1 = Child<QLineEdit>(&page, "NewPasswordEdit");
    auto* pw2 = Child<QLineEdit>(&page, "NewPasswordEdit2");
    pw1->setText("held-1");
    pw2->setText("held-1");
    const bool stopped = c.Loss == TLoss::Stopped || c.Loss == TLoss::StoppedLookRunsOut;
    const bool lookRunsOut = c.Loss == TLoss::StoppedLookRunsOut || c.Loss == TLoss::ServerStopsLookRunsOut;
    const bool lookCut = c.Loss == TLoss::LinkCutLookCut;
    std::optional<castra_test::CancelKeys> stop;
    std::optional<castra_test::LostReply> lost;
    if (c.Loss == TLoss::Stopped) stop.emplace([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    if (c.Loss == TLoss::StoppedLookRunsOut) stop.emplace([&] { return relay.WaitHeld(0); });
    if (!stopped) lost.emplace(relay, *Server, c.Loss != TLoss::LinkCut && !lookCut);
    // The server answers again while the notice shows: the look after it
    // is answered, unless it is to run out or its link is cut as well.
    QTimer cutLook;
    QObject::connect(&cutLook, &QTimer::timeout, [&] {
      if (relay.WaitHeld(0)) relay.CutAll();
    });
    Dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) {
      if (lookCut && B.Kind == TBoxKind::Warning) {
        relay.HoldReplies(true);
        cutLook.start(10);
        return;
      }
      if (lost && !lookRunsOut && !lookCut) lost->AnswerAtWarning(B);
    };
    relay.HoldRepliesAfter(1);
    QTest::keyClick(pw2, Qt::Key_Return);
    if (stop) EXPECT_EQ(stop->Pressed(), 1) << "one Cancel, and none for the look";
    if (lost) EXPECT_TRUE(lost->Lost()) << "the creation's reply was never held";
    lost.reset();
    cutLook.stop();
    relay.HoldReplies(false);
    ASSERT_EQ(Dialogs.Boxes.size(), lookCut ? 2u : 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
    if (stopped) {
      EXPECT_EQ(Dialogs.Boxes[0].Text, QString::fromUtf8(castra::ui::MayHaveChangedText));
    } else {
      EXPECT_TRUE(castra_test::SaysNoReply(Dialogs.Boxes[0].Text));
    }
    EXPECT_TRUE(CanLogIn("admin", "held-1")) << "the registration was carried out";
    if (lookCut) {
      // The look reached the server, which runs: its box says that no
      // reply came, below the page's sentence.
      EXPECT_EQ(Dialogs.Boxes[1].Kind, TBoxKind::Error);
      EXPECT_TRUE(castra_test::LinesAre(Dialogs.Boxes[1].Text,
                                        {QStringLiteral("サーバーに登録されているユーザーを確認できませんでした。"),
                                         QString::fromUtf8(castra::ui::NoReplyNoticeText), castra_test::kRequestError}));
      Dialogs.Boxes.pop_back();
    }
    if (lookRunsOut || lookCut) {
      // Not known: the page says so, with "再確認" and Next, and takes no
      // second registration.
      auto* state = Child<QLabel>(&page, "CountStateLabel");
      auto* go = Child<QPushButton>(&page, "GoButton");
      EXPECT_FALSE(page.Registering()) << "the look could not tell";
      EXPECT_FALSE(pw2->isEnabled());
      EXPECT_TRUE(state->isVisible());
      EXPECT_TRUE(state->text().startsWith(QStringLiteral("サーバーに登録されているユーザーを確認できませんでした。\n") +
                                           QString::fromUtf8(castra::ui::NoReplyNoticeText) + "\n"))
          << state->text().toStdString();
      EXPECT_TRUE(Child<QPushButton>(&page, "RecountButton")->isVisible());
      EXPECT_TRUE(go->isEnabled());
      EXPECT_TRUE(go->isDefault());
      EXPECT_EQ(page.Account(), setlow::TAdminAccount::NotKnown);
      EXPECT_EQ(Dialogs.Boxes.size(), 1u) << "no box over the notice: " << Dialogs.Texts().join("|").toStdString();
      QTest::mouseClick(Child<QPushButton>(&page, "RecountButton"), Qt::LeftButton);
      EXPECT_TRUE(Dialogs.Boxes.size() == 1u) << Dialogs.Texts().join("|").toStdString();
      EXPECT_FALSE(state->isVisible());
    }
    EXPECT_FALSE(page.Registering());
    EXPECT_TRUE(Child<QPushButton>(&page, "GoButton")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(&page, "UserExistsLabel")->isEnabled());
    EXPECT_EQ(Users(), 1u);
  }
}
