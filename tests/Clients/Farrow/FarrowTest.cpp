// Farrow offscreen against the real server (USER on Firebird, MASTERS,
// BASIC): the login and the splash that follows it, the buttons each
// user's permissions show, the keep-alive, the information lines, the
// password change, the peer server list, and the start of a signed tool
// with the session token kept off its command line, from the bytes its
// check read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "Farrow/FarrowFixture.h"
#include "Clients/Farrow/FarrowDialogs.h"
#include "Clients/Farrow/HostsEquivDialog.h"
#include "Clients/Farrow/MainForm.h"
#include "Clients/common/RequestWrappers.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ui/SingleInstance.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/ScriptedDialogs.h"
#include "support/SessionCalls.h"
#include "support/TestSupport.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;

using farrow_test::DialogDriver;

class Farrow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new farrow_test::FarrowServer({
        {"boss", {{"Permission/AdminTask", "Yes"}, {"Permission/Cadwin", "Yes"}, {"Permission/Mulgrave", "Yes"}}},
        {"almost", {{"Permission/AdminTask", "yes"}, {"Permission/Cadwin", "Yes"}}},
        {"pw", {}},
    });
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { server_->UseIn(data_.Path()); }
  void TearDown() override { farrow_test::FarrowServer::Forget(); }

  static castra_test::CastraServer& Server() { return server_->Server(); }
  bool LogIn(const QString& Login, const QString& Password, farrow::TLogin& Out) {
    return farrow_test::LogIn(Login, Password, Out);
  }
  std::unique_ptr<farrow::TMainForm> Started(const QString& Login) {
    farrow::TLogin login;
    EXPECT_TRUE(LogIn(Login, Login + "-pass", login)) << dialogs.Texts().join("|").toStdString();
    auto form = farrow::StartMainForm(login);
    form->show();
    // The bar lays itself out from the event loop.
    QApplication::processEvents();
    return form;
  }

  castra_test::ScriptedDialogs dialogs;
  castra_test::TempDir data_;
  static farrow_test::FarrowServer* server_;
};

farrow_test::FarrowServer* Farrow::server_ = nullptr;

TEST_F(Farrow, AFailedLoginShowsItsBoxAndEnds) {
  farrow::TLogin login;
  EXPECT_FALSE(LogIn("boss", "wrong", login));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  EXPECT_TRUE(LogIn("boss", "boss-pass", login));
  EXPECT_EQ(login.UID, "F1");
  EXPECT_FALSE(login.SessionToken.empty());
}

TEST_F(Farrow, TheSplashShowsEachStepThenTheMainFormStands) {
  farrow::TLogin login;
  ASSERT_TRUE(LogIn("boss", "boss-pass", login));
  // What the splash shows, sampled while it stands.
  struct TSeen {
    QString Caption, Label, Status;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> seen;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* splash = qobject_cast<farrow::TSplashForm*>(w);
      if (splash == nullptr || !splash->isVisible()) continue;
      const TSeen now{splash->windowTitle(), splash->Label(), splash->Status()};
      if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
    }
  });
  sample.start(20);
  auto form = farrow::StartMainForm(login);
  sample.stop();
  const std::vector<TSeen> expected = {{"初期化中....", "Farrow 起動中.....", "ｻｰﾊﾞｰ接続中..."},
                                       {"初期化中....", "Farrow 起動中.....", "ﾌｫｰﾑ初期化中..."}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Caption, expected[i].Caption);
    EXPECT_EQ(seen[i].Label, expected[i].Label);
    EXPECT_EQ(seen[i].Status, expected[i].Status);
  }
  // Gone once the main form stands, its creation steps run; the host is
  // kept for the next start.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<farrow::TSplashForm*>(w) != nullptr && w->isVisible());
  }
  EXPECT_TRUE(form->windowTitle().contains("[User] boss"));
  EXPECT_TRUE(form->SessionTimer()->isActive());
  EXPECT_EQ(castra::client::TIniFile::Load(farrow::SettingsPath())->ReadString("Client", "TargetHostName", ""),
            "127.0.0.1");
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
}

TEST_F(Farrow, TheButtonsFollowThePermissions) {
  struct TCase {
    const char* Login;
    QStringList Shown;
  } cases[] = {
      {"boss", {"ExitToolBtn", "CadwinToolBtn", "ScriptToolBtn", "PasswordToolBtn", "HostsEquivToolButton", "ServerInfoToolBtn"}},
      // "yes" is not "Yes": no administrator, and no script button without its flag.
      {"almost", {"ExitToolBtn", "PasswordToolBtn", "ServerInfoToolBtn"}},
  };
  const QStringList all = {"ExitToolBtn", "CadwinToolBtn", "VesperToolBtn", "OrtleyToolBtn", "PellamToolBtn",
                           "NotesToolBtn", "FileMgrToolBtn", "BulletinBoardToolBtn", "TransferToolBtn",
                           "ScriptToolBtn", "PasswordToolBtn", "HostsEquivToolButton", "ServerInfoToolBtn"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Login);
    auto form = Started(c.Login);
    for (const QString& name : all) {
      ASSERT_NE(form->Button(name), nullptr) << name.toStdString();
      // Read from the shown window, after the bar's layout ran.
      EXPECT_EQ(form->Button(name)->isVisible(), c.Shown.contains(name)) << name.toStdString();
      EXPECT_EQ(form->Shown(name), c.Shown.contains(name)) << name.toStdString();
    }
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("   [Server] 127.0.0.1  [User] ") + c.Login))
        << form->windowTitle().toStdString();
    EXPECT_TRUE(form->SessionTimer()->isActive());
  }
  // A hidden tool is not started by any path, not by a direct call either.
  castra_test::TempDir out;
  server_->PublishRecordingTool("Cadwin", out.Path());
  auto form = Started("almost");
  EXPECT_TRUE(form->Button("CadwinToolBtn")->shortcut().isEmpty());
  form->Launch(farrow::Tools().front());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(out.Path() + "/Cadwin"));
  EXPECT_FALSE(std::filesystem::exists(data_.Path() + "/Norvane/Cadwin")) << "nothing was fetched";
}

TEST_F(Farrow, TheKeepAliveTellsAnExpiredSessionFromALostServer) {
  // The server's "no such session" is an expired session; a server that
  // does not answer says nothing of the session. Either stops the timer.
  struct TCase {
    const char* Name;
    QString Mark;
  } cases[] = {{"session deleted", "  [セッション切れ]"}, {"server stopped", "  [接続エラー]"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A server of its own, which this case may stop.
    auto server = std::make_unique<castra_test::CastraServer>();
    server->Start();
    ASSERT_TRUE(server->WaitModule("SESSION", "ONLINE"));
    farrow::TLogin login;
    login.Host = "127.0.0.1";
    login.Port = server->Port();
    login.LoginName = "keeper";
    login.SessionToken = session_test::NewSession(*server, {{"LoginName", "keeper"}});
    farrow::TMainForm form(login);
    const QString caption = form.windowTitle();
    form.SessionTimer()->start();
    form.UpdateSessionTimerTimer();
    EXPECT_TRUE(form.SessionTimer()->isActive());
    EXPECT_EQ(form.windowTitle(), caption);
    if (QString(c.Name) == "session deleted") {
      ASSERT_EQ(castra_test::ReplyResult(
                    server->Call(session_test::Request("DeleteSession", {{"SessionToken", login.SessionToken}}))),
                "Success");
    } else {
      server.reset();
    }
    form.UpdateSessionTimerTimer();
    EXPECT_FALSE(form.SessionTimer()->isActive());
    EXPECT_EQ(form.windowTitle(), caption + c.Mark);
    EXPECT_TRUE(dialogs.Boxes.empty()) << "the user is not stopped by a box";
  }
}

TEST_F(Farrow, TheInformationDialogShowsWhatTheStartRead) {
  auto form = Started("boss");
  QTimer::singleShot(50, [&] { form->InfoDialog()->accept(); });
  form->ServerInfoClick();
  const QStringList server = form->InfoDialog()->ServerLines();
  ASSERT_GE(server.size(), 3);
  EXPECT_EQ(server[0], "** Tarnwell Hexley情報 **");
  // "接続先CPU" is 9 bytes of Shift_JIS: 21 blanks make 30.
  EXPECT_EQ(server[2], "接続先CPU" + QString(21, ' ') + "127.0.0.1");
  EXPECT_TRUE(form->InfoDialog()->LoginLines().contains("UID" + QString(27, ' ') + "F1"));
}

TEST_F(Farrow, ThePasswordChangeChecksEachEntryAndStoresTheNewOne) {
  auto form = Started("pw");
  struct TCase {
    const char* Name;
    std::deque<QString> Entries;  // "" in the queue: an empty entry; "-" cancels
    QStringList Boxes;            // after the question
  } cases[] = {
      {"wrong current", {"nope"}, {"パスワードが一致しません。"}},
      {"new entries differ", {"pw-pass", "new-1", "new-2"}, {"新しいパスワード入力が一致しません。"}},
      {"empty new", {"pw-pass", "", ""}, {"空のパスワードは設定できません。"}},
      {"cancelled", {"pw-pass", "-"}, {}},
      // A character the request's CP932 cannot hold is refused where it
      // is typed; the dialog stays for another entry.
      {"outside CP932",
       {"pw-pass", "pässword", "-"},
       {"「パスワード」に使えない文字があります: ä\nこの文字はサーバーに保存できません。\n"
        "取り除いてから、もう一度操作してください。"}},
      {"changed", {"pw-pass", "new-pass", "new-pass"}, {"パスワードを変更しました。"}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    DialogDriver<farrow::TPasswordDialog> driver([&](farrow::TPasswordDialog* d) {
      if (c.Entries.empty()) return;
      const QString entry = c.Entries.front();
      c.Entries.pop_front();
      if (entry == "-") {
        d->reject();
        return;
      }
      d->Field()->setText(entry);
      d->accept();
    });
    form->ChangeMyPassword();
    ASSERT_GE(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Confirm);
    EXPECT_EQ(dialogs.Texts().mid(1), c.Boxes);
  }
  std::string uid, name, token, at, prev;
  EXPECT_FALSE(castra::client::NVLoginUser("127.0.0.1", Server().Port(), "pw", "pw-pass", "Farrow", uid, name, token, at, prev));
  EXPECT_TRUE(castra::client::NVLoginUser("127.0.0.1", Server().Port(), "pw", "new-pass", "Farrow", uid, name, token, at, prev));
}

TEST_F(Farrow, APasswordTheServerRefusesToStoreShowsTheCodeOfItsStep) {
  // The record is locked by someone else between the check and the store:
  // the box names the store's step, and the old password stays.
  auto form = Started("almost");
  const castra::client::TServerLink link("127.0.0.1", Server().Port());
  std::deque<QString> entries = {"almost-pass", "next-pass", "next-pass"};
  DialogDriver<farrow::TPasswordDialog> driver([&](farrow::TPasswordDialog* d) {
    if (entries.empty()) return;
    if (entries.size() == 2) EXPECT_TRUE(castra::client::LockUser(link, "someone-else", "F2", "").Ok);
    d->Field()->setText(entries.front());
    entries.pop_front();
    d->accept();
  });
  form->ChangeMyPassword();
  EXPECT_TRUE(castra::client::UnlockUser(link, "someone-else", "F2", "", true).Ok);
  EXPECT_EQ(dialogs.Texts().mid(1),
            QStringList({"パスワード変更中にエラーが発生しました。  (Farrow-ChangeMyPassword-004)"}));
  EXPECT_TRUE(castra::client::LoginUser(link, "almost", "almost-pass", "Farrow").Ok);
}

TEST_F(Farrow, ThePeerServerListKeepsMarkupAsText) {
  auto form = Started("boss");
  farrow::THostsEquivDialog* d = form->HostsEquiv();
  d->ReadHostsEquivMaster();  // makes the master when missing
  const int before = d->List()->count();
  dialogs.Inputs = {"peer <b> & \"c\""};
  d->AddBtnClick();
  ASSERT_EQ(d->List()->count(), before + 1) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(d->List()->item(before)->text(), "peer <b> & \"c\"");
  // The same name again sends nothing: a warning says why.
  dialogs.Inputs = {"peer <b> & \"c\""};
  d->AddBtnClick();
  EXPECT_EQ(dialogs.Boxes.back().Kind, TBoxKind::Warning);
  EXPECT_EQ(dialogs.Boxes.back().Text, "ホスト名は登録済みです");
  EXPECT_EQ(d->List()->count(), before + 1);
  // A name CP932 cannot hold is refused, not stored with "?" in it.
  dialogs.Inputs = {"tower-é-あ"};
  d->AddBtnClick();
  EXPECT_EQ(dialogs.Boxes.back().Kind, TBoxKind::Warning);
  EXPECT_TRUE(dialogs.Boxes.back().Text.startsWith("「ホスト名」に使えない文字があります: é"))
      << dialogs.Boxes.back().Text.toStdString();
  EXPECT_EQ(d->List()->count(), before + 1);
  // "削除" is off until an entry is selected, and again after a reload.
  d->List()->clearSelection();
  EXPECT_FALSE(d->DeleteButton()->isEnabled());
  d->List()->setCurrentRow(before);
  EXPECT_TRUE(d->DeleteButton()->isEnabled());
  d->ReadHostsEquivMaster();
  EXPECT_FALSE(d->DeleteButton()->isEnabled());
  dialogs.Boxes.clear();
  d->List()->item(before)->setSelected(true);
  d->DeleteBtnClick();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "peer <b> & \"c\" をリストから削除します");
  EXPECT_EQ(d->List()->count(), before);
}

TEST_F(Farrow, AToolStartsSignedWithItsTokenInTheEnvironmentAndClosesAtTheEnd) {
  castra_test::TempDir out;
  const std::string record = out.Path() + "/started";
  const std::string tool = Server().ConfigFolder() + "/Mulgrave";
  castra_test::WriteFileBytes(tool, "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:1.2.3.4;\nprintf '%s|' \"$@\" \"$CASTRA_SESSION_TOKEN\" > '" +
                                        record + "'\n");
  castra::client::SignToolFile(tool, server_->PrivateKey());
  auto form = Started("boss");
  const farrow::TTool& mulgrave = farrow::Tools().back();
  ASSERT_STREQ(mulgrave.Program, "Mulgrave");
  form->Launch(mulgrave);
  for (int i = 0; i < 100 && castra_test::ReadFileBytes(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const QStringList fields = QString::fromStdString(castra_test::ReadFileBytes(record)).split('|');
  ASSERT_GE(fields.size(), 9) << castra_test::ReadFileBytes(record);
  EXPECT_EQ(fields.mid(0, 4), (QStringList{"127.0.0.1", QString::number(Server().Port()), "F1", "*"}));
  EXPECT_EQ(fields[8].toStdString(), form->Login().SessionToken);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();

  // A tool already running comes forward: nothing is fetched or started.
  // The real Mulgrave, offscreen, on the same session.
  std::filesystem::remove(record);
  QProcess running;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("CASTRA_SESSION_TOKEN", QString::fromStdString(form->Login().SessionToken));
  running.setProcessEnvironment(env);
  running.start(MULGRAVE, {"127.0.0.1", QString::number(Server().Port()), "F1", "*"});
  ASSERT_TRUE(running.waitForStarted());
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = std::filesystem::exists(castra::ui::TSingleInstance::SocketPath("Mulgrave").toStdString()) &&
                castra::ui::TSingleInstance::Send("Mulgrave", "raise", 500);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening) << running.readAllStandardError().toStdString();
  form->Launch(mulgrave);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(record));

  // A tool whose signature does not hold is refused and not started.
  const farrow::TTool& cadwin = farrow::Tools().front();
  castra_test::WriteFileBytes(Server().ConfigFolder() + "/Cadwin", "#!/bin/sh\ntouch '" + record + "'\n");
  castra_test::WriteFileBytes(Server().ConfigFolder() + "/Cadwin.sig", std::string(64, 'x'));
  form->Launch(cadwin);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith("サーバーから受信した Cadwin の署名が一致しません。"))
      << dialogs.Boxes[0].Text.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists(data_.Path() + "/Norvane/Cadwin"));

  // The end closes the tools it knows and logs out.
  const std::string token = form->Login().SessionToken;
  form->Finish();
  // The logout waits in an event loop, where the tool's end may already
  // have been seen.
  EXPECT_TRUE(running.state() == QProcess::NotRunning || running.waitForFinished(5000));
  EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
  EXPECT_FALSE(castra::client::NVCertifySession("127.0.0.1", Server().Port(), token));
}

TEST_F(Farrow, AToolRewrittenInPlaceWhileItStartsRunsOnlyAsChecked) {
  // A writer keeps changing the bytes of the tool's copy here, in place,
  // while the tool bar fetches, checks and starts it: each start runs the
  // signed bytes, or the tool is refused with its box.
  castra_test::TempDir out;
  const std::string record = out.Path() + "/runs";
  auto body = [&](const std::string& Word) {
    return "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:1.2.3.7;\nprintf '" + Word + "\\n' >> '" + record + "'\n";
  };
  const std::string tool = Server().ConfigFolder() + "/Mulgrave";
  castra_test::WriteFileBytes(tool, body("checked"));
  castra::client::SignToolFile(tool, server_->PrivateKey());
  auto form = Started("boss");
  const farrow::TTool& mulgrave = farrow::Tools().back();
  ASSERT_STREQ(mulgrave.Program, "Mulgrave");
  const std::string local = data_.Path() + "/Norvane/Mulgrave";
  int starts = 0;
  {
    castra_test::FileRewriter writer(local, {body("swapped"), body("checked")});
    for (int i = 0; i < 12 && starts < 2; ++i) {
      const std::size_t boxes = dialogs.Boxes.size();
      form->Launch(mulgrave);
      if (dialogs.Boxes.size() == boxes) {
        ++starts;
      } else {
        EXPECT_EQ(dialogs.Boxes.back().Kind, TBoxKind::Stop) << dialogs.Boxes.back().Text.toStdString();
      }
    }
  }
  ASSERT_GT(starts, 0) << dialogs.Texts().join("|").toStdString();
  std::string expected;
  for (int i = 0; i < starts; ++i) expected += "checked\n";
  std::string runs;
  for (int i = 0; i < 200 && runs.size() < expected.size(); ++i) {
    runs = castra_test::ReadFileBytes(record);
    if (runs.size() < expected.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(runs, expected);
}
