// Farrow offscreen against the real server (USER on Firebird, MASTERS,
// BASIC): the login and the splash that follows it, the buttons each
// user's permissions show, the keep-alive, the information lines, the
// password change, the peer server list, and the start of a signed tool
// with the session token kept off its command line, from the bytes its
// check read. A Cancel is never shown as a failure, and neither is a write
// that reached the server and got no reply without one (the relay holds
// the reply; the link breaks or the server stops): a password store is
// read back and told, a login comes back to its dialog, a change of the
// peer list says it may have been done; the peer list ends at one Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <deque>
#include <optional>
#include <filesystem>
#include <thread>

#include "Farrow/FarrowFixture.h"
#include "Clients/Farrow/FarrowDialogs.h"
#include "Clients/Farrow/FarrowFlows.h"
#include "Clients/Farrow/HostsEquivDialog.h"
#include "Clients/Farrow/MainForm.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/MastersRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/SingleInstance.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "support/CancelKeys.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/KeyFocus.h"
#include "support/LostReply.h"
#include "support/ScriptedDialogs.h"
#include "support/SessionCalls.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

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
        {"pwstop1", {}},
        {"pwstop2", {}},
        {"pwstop3", {}},
        {"pwcut", {}},
        {"pwstops", {}},
        {"tabbed", {}},  // F9
    });
    // The program's event lines go to the catcher beside the server's.
    qputenv("CASTRA_LOG_PORT", QByteArray::number(server_->Server().Log().Port()));
    program_ = new castra::ui::TClientProgram({"Farrow program", "Farrow", false});
    ASSERT_TRUE(program_->Start());
  }
  static void TearDownTestSuite() {
    delete program_;
    delete server_;
    qunsetenv("CASTRA_LOG_PORT");
  }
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

  // Where the event lines stand now: a later Logged(Mark) gives those after it.
  std::size_t LogMark() { return Server().Log().Lines().size(); }
  // The event lines since Mark, once a line of the test's own has come after them.
  std::vector<std::string> Logged(std::size_t Mark) {
    const std::string mark = "test mark " + std::to_string(++marks_);
    farrow::Log(mark);
    EXPECT_TRUE(Server().Log().WaitFor(mark));
    std::vector<std::string> lines = Server().Log().Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(Mark, lines.size())));
    return lines;
  }
  // The "*EXCEPTION*" lines among Lines, one to a line ("" when none).
  static std::string Exceptions(const std::vector<std::string>& Lines) {
    std::string out;
    for (const std::string& l : Lines) {
      if (l.find("*EXCEPTION*") != std::string::npos) out += l + "\n";
    }
    return out;
  }
  // Every request of the form logged in after this goes through Relay.
  void Through(const castra_test::TcpRelay& Relay) {
    ::setenv("CASTRA_PORT", std::to_string(Relay.Port()).c_str(), 1);
  }

  castra_test::ScriptedDialogs dialogs;
  castra_test::TempDir data_;
  int marks_ = 0;
  static farrow_test::FarrowServer* server_;
  static castra::ui::TClientProgram* program_;
};

farrow_test::FarrowServer* Farrow::server_ = nullptr;
castra::ui::TClientProgram* Farrow::program_ = nullptr;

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
    // What the previous case's bar said at its end (its logout failed) is
    // no box of the keep-alive.
    dialogs.Boxes.clear();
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

TEST_F(Farrow, TheSessionIsKeptAliveWhateverThePermissionReadsCameTo) {
  // The bar's reads go through a relay that drops one reply (the
  // connection cut once the server has answered) or holds it until Esc;
  // the keep-alive ticks every 200 ms here.
  struct TCase {
    const char* Name;
    int Answered;  // replies that pass before the one dropped or stopped
    bool Esc;
  } cases[] = {
      {"the server's information dropped", 0, false},
      {"the user's record dropped", 1, false},
      {"the server's information stopped", 0, true},
      {"the user's record stopped", 1, true},
  };
  auto lastUpdate = [&](const std::string& Token) {
    return castra_test::DocText(Server().Call(session_test::Request("GetSession", {{"SessionToken", Token}})),
                                "Document/Session/LastUpdate");
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    castra_test::TcpRelay relay("127.0.0.1", Server().Port());
    const farrow::TLogin login = farrow_test::LoggedInThrough(Server(), relay.Port(), "boss");
    ASSERT_FALSE(login.SessionToken.empty());
    farrow::TMainForm form(login);
    form.SessionTimer()->setInterval(200);
    relay.HoldRepliesAfter(c.Answered);
    std::optional<castra_test::CancelKeys> esc;
    std::optional<castra_test::LostReply> drop;
    if (c.Esc) {
      esc.emplace([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    } else {
      drop.emplace(relay, Server(), false);
    }
    const std::string before = lastUpdate(login.SessionToken);
    ASSERT_FALSE(before.empty());
    form.FormCreate();
    if (drop) EXPECT_TRUE(drop->Lost());
    drop.reset();
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    if (esc) EXPECT_EQ(esc->Pressed(), 1);
    // The keep-alive goes out (through the relay) and the server renews
    // the session with it.
    EXPECT_TRUE(form.SessionTimer()->isActive());
    const std::size_t accepted = relay.Accepted();
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay.Accepted() >= accepted + 3; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(login.SessionToken) != before; }, 10000));
    // Its end is marked in the caption as usual.
    const QString caption = form.windowTitle();
    ASSERT_EQ(castra_test::ReplyResult(
                  Server().Call(session_test::Request("DeleteSession", {{"SessionToken", login.SessionToken}}))),
              "Success");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.SessionTimer()->isActive(); }, 10000));
    EXPECT_EQ(form.windowTitle(), caption + "  [セッション切れ]");
    EXPECT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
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
  const QString longer(92, QChar(0x30D1));  // "パ" x 92: 184 bytes in CP932
  const QString fits = longer.left(91) + "x";  // 183 bytes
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
      // A control character, as a paste brings it (a line end copied with
      // the password), could never be typed at a login: refused, each
      // named by its code, and the dialog stays.
      {"control characters",
       {"pw-pass", QStringLiteral("new\tpa\nss") + QChar(0x01) + QChar(0x7F) + "\t", "-"},
       {"「パスワード」に使えない文字があります: U+0009 U+000A U+0001 U+007F\n"
        "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"}},
      // C1 controls are no characters of CP932 either: refused as controls.
      {"C1 control characters",
       {"pw-pass", QStringLiteral("new") + QChar(0x85) + "pass" + QChar(0x9B), "-"},
       {"「パスワード」に使えない文字があります: U+0085 U+009B\n"
        "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"}},
      {"changed", {"pw-pass", "new-pass", "new-pass"}, {"パスワードを変更しました。"}},
      // Never cut: past what the stored form holds, the entry is refused
      // with the limit and the dialog stays for one that fits.
      {"pasted past the limit",
       {"new-pass", longer, fits, fits},
       {"「パスワード」が長すぎます: CP932 で 183 バイトまでです (全角文字は 2 バイト)。\n"
        "入力された文字列は受け付けられませんでした。\n短くしてから、もう一度操作してください。",
        "パスワードを変更しました。"}},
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
      castra_test::Paste(d->Field(), entry);
      d->accept();
    });
    form->ChangeMyPassword();
    ASSERT_GE(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::WarningConfirm);
    EXPECT_EQ(dialogs.Texts().mid(1), c.Boxes);
  }
  const castra::client::TServerLink link("127.0.0.1", Server().Port());
  EXPECT_FALSE(castra::client::LoginUser(link, "pw", "pw-pass", "Farrow").Ok);
  EXPECT_TRUE(castra::client::LoginUser(link, "pw", fits.toStdString(), "Farrow").Ok);
}

TEST_F(Farrow, APasswordWithAControlCharacterMadeElsewhereStillLogsInAndIsChanged) {
  // Another program stored a password with a tab in it. The login takes it
  // as typed, so does the change's check of the current password; only
  // the new one is held to the rule.
  const castra::client::TServerLink link("127.0.0.1", Server().Port());
  const QString made = QStringLiteral("made\telsewhere");
  auto record = castra::client::GetUser(link, "F9");
  ASSERT_TRUE(record.Ok) << record.Error;
  const auto encoded = castra::client::EncodeString(link, made.toStdString());
  ASSERT_TRUE(encoded.Ok) << encoded.Error;
  record.Value.SetEncryptedPassword(encoded.Value);
  ASSERT_TRUE(castra::client::ReplaceUser(link, record.Value, "test").Ok);
  farrow::TLogin login;
  ASSERT_TRUE(LogIn("tabbed", made, login)) << dialogs.Texts().join("|").toStdString();
  auto form = farrow::StartMainForm(login);
  dialogs.Boxes.clear();
  std::deque<QString> entries = {made, QStringLiteral("next\n"), "next-pass", "next-pass"};
  DialogDriver<farrow::TPasswordDialog> driver([&](farrow::TPasswordDialog* d) {
    if (entries.empty()) return;
    castra_test::Paste(d->Field(), entries.front());
    entries.pop_front();
    d->accept();
  });
  form->ChangeMyPassword();
  EXPECT_EQ(dialogs.Texts().mid(1),
            QStringList({"「パスワード」に使えない文字があります: U+000A\n"
                         "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。",
                         "パスワードを変更しました。"}));
  EXPECT_TRUE(castra::client::LoginUser(link, "tabbed", "next-pass", "Farrow").Ok);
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

TEST_F(Farrow, APeerRemovedElsewhereIsSaidToBeGoneAndLeavesTheList) {
  // Another client removes a peer the list still shows: its removal here
  // says that it is gone, never that the removal failed, and the list
  // shows what the server holds.
  auto form = Started("boss");
  farrow::THostsEquivDialog* d = form->HostsEquiv();
  d->ReadHostsEquivMaster();  // makes the master when missing
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  ASSERT_TRUE(castra::client::AddMasterItem(direct, "HostsEquiv", {{{"HostName", "peer-elsewhere"}}}).Ok);
  d->ReadHostsEquivMaster();
  const QList<QListWidgetItem*> shown = d->List()->findItems("peer-elsewhere", Qt::MatchExactly);
  ASSERT_EQ(shown.size(), 1);
  ASSERT_TRUE(castra::client::DeleteMasterItem(direct, "HostsEquiv", "peer-elsewhere").Ok);
  dialogs.Boxes.clear();
  shown.first()->setSelected(true);
  d->DeleteBtnClick();
  ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Info);
  EXPECT_EQ(dialogs.Boxes[1].Text, "peer-elsewhere は既にリストから削除されています");
  EXPECT_TRUE(d->List()->findItems("peer-elsewhere", Qt::MatchExactly).isEmpty());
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

TEST_F(Farrow, APeerHostNameIsTypedTextKeptToAHostNameAndNamedWhereItIsAsked) {
  auto form = Started("boss");
  farrow::THostsEquivDialog* d = form->HostsEquiv();
  d->ReadHostsEquivMaster();  // makes the master when missing
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  auto stored = [&] {
    QStringList names;
    for (const auto& item : castra::client::GetMaster(direct, "HostsEquiv").Value.Items)
      for (const auto& [field, text] : item.Fields) names << QString::fromStdString(text);
    return names;
  };
  const QString tooLong = QStringLiteral(
      "「ホスト名」が長すぎます: CP932 で 255 バイトまでです (全角文字は 2 バイト)。\n"
      "入力された文字列は受け付けられませんでした。\n短くしてから、もう一度操作してください。");
  struct TCase {
    const char* Name;
    QStringList Typed;  // one for each OK of the one input box
    QString Stored;     // "": nothing is sent
    QStringList Boxes;  // after the input box
  } cases[] = {
      {"control characters go, as from every typed text", {QStringLiteral("peer\tone\x7f\n")}, "peerone", {}},
      {"a name of a host name's 255 bytes", {QString(255, 'h')}, QString(255, 'h'), {}},
      {"a double-byte character counts two",
       {QString(127, QChar(0x6F22)) + "x"},
       QString(127, QChar(0x6F22)) + "x",
       {}},
      // Never cut: refused with the limit, and the box stays for another
      // name (here none: it is closed).
      {"a pasted name past 255 bytes", {QString(300, 'g')}, "", {tooLong}},
      {"one double-byte character past it", {QString(128, QChar(0x5B57))}, "", {tooLong}},
      // Control characters do not count: they go before the name is used.
      {"a name that fits once its control characters go", {QString(255, 'k') + "\t"}, QString(255, 'k'), {}},
      {"refused, then put right in the same box", {QString(256, 'm'), "peer-two"}, "peer-two", {tooLong}},
      {"nothing left of it sends nothing", {QStringLiteral("\t\t")}, "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QStringList before = stored();
    dialogs.Boxes.clear();
    dialogs.Inputs = std::deque<QString>(c.Typed.begin(), c.Typed.end());
    d->AddBtnClick();
    QStringList after = before;
    if (!c.Stored.isEmpty()) after << c.Stored;
    EXPECT_EQ(stored(), after);
    EXPECT_TRUE(dialogs.Inputs.empty());
    EXPECT_EQ(dialogs.Texts().mid(1), c.Boxes);
  }
  // A name another client stored with a tab and DEL in it: the question
  // names both.
  ASSERT_TRUE(castra::client::AddMasterItem(direct, "HostsEquiv", {{{"HostName", "tab\tpeer\x7f"}}}).Ok);
  d->ReadHostsEquivMaster();
  const QList<QListWidgetItem*> found = d->List()->findItems(QStringLiteral("tab\tpeer\x7f"), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  found.front()->setSelected(true);
  dialogs.Boxes.clear();
  d->DeleteBtnClick();
  ASSERT_FALSE(dialogs.Boxes.empty());
  EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("tabU+0009peerU+007F をリストから削除します"));
  EXPECT_FALSE(stored().contains(QStringLiteral("tab\tpeer\x7f"))) << "removed by its own name";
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
  // A download that did not come ("NVCheckAndDownLoad 失敗") has no cause
  // in this test but a server that does not serve: say what became of it.
  auto server = [&] {
    const std::string err = Server().StderrText();
    return std::string(Server().Running() ? "the server runs" : "the server ended, status " +
                                                                    std::to_string(Server().ExitStatus())) +
           "; its last words: " + err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  };
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop) << dialogs.Boxes[0].Text.toStdString() << "\n" << server();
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
  EXPECT_FALSE(castra::client::CertifySession({"127.0.0.1", Server().Port()}, token).Ok);
}

TEST_F(Farrow, ALogoutNotDoneAtTheEndSaysTheSessionMayStayOpen) {
  // Whatever kept the logout from being done, the one box of the end says
  // the session may stay open until it runs out: stopped in its wait, held
  // by a server stopped with SIGSTOP until the wait runs out, refused.
  const QString open = QString::fromUtf8(farrow::SessionMayStayOpenText);
  enum class TEnd { Stopped, Frozen, Refused };
  struct TCase {
    const char* Name;
    TEnd End;
    TBoxKind Kind;
    QString First;   // the box's first line
    QString Second;  // its second line starts so
  } cases[] = {
      {"stopped", TEnd::Stopped, TBoxKind::Warning, QString::fromUtf8(castra::ui::CancelledNoticeText), open},
      {"the server holds the connection and never answers", TEnd::Frozen, TBoxKind::Error,
       QStringLiteral("ログアウトできませんでした。"), QStringLiteral("KOVELClient: SendMessage() error")},
      {"the server refuses it", TEnd::Refused, TBoxKind::Error, QStringLiteral("ログアウトできませんでした。"),
       QStringLiteral("Command failed, ")},
  };
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = Started("boss");
    const std::string token = form->Login().SessionToken;
    dialogs.Boxes.clear();
    const kovel::TKOVELClientWaits waits = kovel::GetKOVELClientWaits();
    if (c.End == TEnd::Refused) ASSERT_TRUE(castra::client::LockUser(direct, "someone-else", "F1", "").Ok);
    if (c.End != TEnd::Refused) Server().Freeze();
    {
      std::optional<castra_test::CancelKeys> esc;
      if (c.End == TEnd::Stopped) esc.emplace();
      if (c.End == TEnd::Frozen) {
        // The answer is waited for a few seconds, not a minute.
        kovel::TKOVELClientWaits shorter = waits;
        shorter.AnswerWaitMs = 2000;
        kovel::SetKOVELClientWaits(shorter);
      }
      form->Finish();
      kovel::SetKOVELClientWaits(waits);
      Server().Thaw();
      if (esc) EXPECT_EQ(esc->Pressed(), 1);
    }
    if (c.End == TEnd::Refused) EXPECT_TRUE(castra::client::UnlockUser(direct, "someone-else", "F1", "", true).Ok);
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, c.Kind);
    const QStringList lines = dialogs.Boxes[0].Text.split('\n');
    EXPECT_EQ(lines.first(), c.First) << dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(lines.value(1).startsWith(c.Second)) << dialogs.Boxes[0].Text.toStdString();
    EXPECT_EQ(lines.last(), open);
    EXPECT_TRUE(castra::client::CertifySession(direct, token).Ok) << "the session was ended";
    castra::client::LogoutUser(direct, "boss", token);
  }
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

TEST_F(Farrow, APasswordStoreWithoutItsReplyIsNeverCalledFailedAndIsReadBack) {
  // The store is carried out and its reply kept away: the user stops the
  // wait, the link breaks, or the server stops. Cancel or not, what the
  // server holds is read back (bounded, without a Cancel of its own) and
  // told; when that cannot be known, the notice says it may have changed.
  const QString mayHaveChanged = QString::fromUtf8(castra::ui::MayHaveChangedText);
  const QString noReply = QString::fromUtf8(castra::ui::NoReplyText);
  const QString stored = "新しいパスワードはサーバーに保存されています。次回から新しいパスワードでログインしてください。";
  const QString left = "今までのパスワードでログインできない場合は、新しいパスワードを使ってください。";
  enum class TLoss {
    Stopped,        // Esc once the store's reply is held
    StoppedFrozen,  // and the server stops then, so the read-back waits too
    CheckStopped,   // Esc in the check against a stopped server
    LinkCut,        // the link breaks once the store's reply is held
    ServerStops,    // the server stops then; the reply wait and the read-back run out
  };
  struct TCase {
    const char* Name;
    const char* Login;
    TLoss Loss;
    int Cancels;                     // busy boxes stopped
    std::vector<QStringList> Boxes;  // the lines of each box after the question
    bool NewPassword;                // the new password logs in afterwards
  } cases[] = {
      {"stopped while its reply was held: read back and told", "pwstop1", TLoss::Stopped, 1,
       {{"キャンセルしましたが、" + stored}}, true},
      {"the read-back runs out against a frozen server, without a second Esc: it may have changed", "pwstop2",
       TLoss::StoppedFrozen, 1, {{mayHaveChanged, left}}, true},
      {"stopped in the check (a frozen server): a read, nothing to say", "pwstop3", TLoss::CheckStopped, 1, {}, false},
      {"the link broke once it went out: read back and told, with the error", "pwcut", TLoss::LinkCut, 0,
       {{"サーバーから応答がありませんでしたが、" + stored, castra_test::kRequestError}}, true},
      {"the server stopped once it went out: the read-back runs out, it may have changed", "pwstops",
       TLoss::ServerStops, 0, {{noReply, castra_test::kRequestError, left}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::TcpRelay relay("127.0.0.1", Server().Port());
    Through(relay);
    auto form = Started(c.Login);
    dialogs.Boxes.clear();
    const std::size_t mark = LogMark();
    const QString login = c.Login;
    const bool holdStore = c.Loss != TLoss::CheckStopped;
    std::deque<QString> entries = {login + "-pass", login + "-new", login + "-new"};
    DialogDriver<farrow::TPasswordDialog> driver([&](farrow::TPasswordDialog* d) {
      if (entries.empty()) return;
      // The check is answered; the store's encoding too, its write is held.
      if (entries.size() == 1 && holdStore) relay.HoldRepliesAfter(1);
      if (entries.size() == 3 && !holdStore) Server().Freeze();
      d->Field()->setText(entries.front());
      entries.pop_front();
      d->accept();
    });
    std::optional<castra_test::LostReply> lost;
    if (c.Loss == TLoss::LinkCut || c.Loss == TLoss::ServerStops) lost.emplace(relay, Server(), c.Loss == TLoss::ServerStops);
    bool frozen = !holdStore;
    castra_test::CancelKeys cancel(
        [&] { return !lost && (!holdStore || frozen || relay.WaitHeld(0)); },
        [&] {
          if (c.Loss == TLoss::StoppedFrozen && !frozen) {
            // The server has stored it: it stops now, the read-back hangs.
            Server().Freeze();
            frozen = true;
          } else if (c.Loss == TLoss::Stopped) {
            relay.HoldReplies(false);
          }
        });
    form->ChangeMyPassword();
    if (lost) {
      EXPECT_TRUE(lost->Lost()) << "the store's reply was never held";
      lost.reset();
    }
    if (frozen) Server().Thaw();
    relay.HoldReplies(false);
    EXPECT_EQ(cancel.Pressed(), c.Cancels);
    ASSERT_EQ(dialogs.Boxes.size(), c.Boxes.size() + 1) << dialogs.Texts().join("|").toStdString();
    for (std::size_t i = 0; i < c.Boxes.size(); ++i) {
      EXPECT_TRUE(castra_test::LinesAre(dialogs.Boxes[i + 1].Text, c.Boxes[i]));
      EXPECT_NE(dialogs.Boxes[i + 1].Kind, TBoxKind::Error);
    }
    EXPECT_EQ(Exceptions(Logged(mark)), "");
    const castra::client::TServerLink direct("127.0.0.1", Server().Port());
    EXPECT_EQ(castra::client::LoginUser(direct, c.Login, c.Login + std::string("-new"), "Farrow").Ok, c.NewPassword);
    form->Finish();
  }
}

TEST_F(Farrow, ALoginWithoutItsReplyIsNoFailureAndItsDialogComesBack) {
  // The login is carried out and its reply kept away: the user stops the
  // wait, or the link breaks. The session it may have opened is named (it
  // ends by itself), never a change; the second try goes through.
  const QString session = "サーバーにログインのセッションが開かれた可能性があります。"
                          "そのセッションは使われないまま、有効期限が過ぎると自動的に終了します。";
  struct TCase {
    const char* Name;
    bool Esc;
    QStringList Box;
  } cases[] = {
      {"stopped", true, {QString::fromUtf8(castra::ui::CancelledNoticeText), session}},
      {"the link broke", false,
       {QString::fromUtf8(castra::ui::NoReplyNoticeText), castra_test::kRequestError, session}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    castra_test::TcpRelay relay("127.0.0.1", Server().Port());
    Through(relay);
    int shown = 0;
    DialogDriver<farrow::TLoginDialog> driver([&](farrow::TLoginDialog* d) {
      ++shown;
      d->Host()->setText("127.0.0.1");
      d->LoginName()->setText("boss");
      d->Password()->setText("boss-pass");
      QTest::keyClick(d->Password(), Qt::Key_Return);
    });
    std::optional<castra_test::CancelKeys> cancel;
    std::optional<castra_test::LostReply> lost;
    if (c.Esc) {
      // Stopped once the server has answered, then the replies pass again.
      cancel.emplace([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    } else {
      lost.emplace(relay, Server(), false);
    }
    relay.HoldReplies(true);
    farrow::TLogin login;
    EXPECT_TRUE(farrow::RunLogin(login));
    EXPECT_EQ(shown, 2);
    if (cancel) EXPECT_EQ(cancel->Pressed(), 1);
    if (lost) EXPECT_TRUE(lost->Lost());
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_TRUE(castra_test::LinesAre(dialogs.Boxes[0].Text, c.Box));
    EXPECT_FALSE(login.SessionToken.empty());
    EXPECT_TRUE(login.Bar.User.Ok);
  }
}

TEST_F(Farrow, ThePeerListEndsAtOneCancelAndNeverPassesForTheMasters) {
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  auto hosts = [&] {
    QStringList out;
    const auto master = castra::client::GetMaster(direct, "HostsEquiv");
    for (const auto& item : master.Value.Items) out << QString::fromStdString(item["HostName"]);
    return out;
  };
  if (!castra::client::MasterExist(direct, "HostsEquiv").Ok) {
    ASSERT_TRUE(castra::client::CreateMaster(direct, "HostsEquiv", "Equivalent hosts list").Ok);
  }
  ASSERT_TRUE(castra::client::AddMasterItem(direct, "HostsEquiv", {{{"HostName", "peer-kept"}}}).Ok);
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  Through(relay);
  auto form = Started("boss");
  farrow::THostsEquivDialog* d = form->HostsEquiv();
  const std::size_t mark = LogMark();

  struct TCase {
    const char* Name;
    std::function<void()> Hold;
    std::function<void()> Act;
    QStringList Boxes;
    QString State;  // what the list says of itself
  } cases[] = {
      {"the server's name stopped: nothing opens", [&] { relay.HoldReplies(true); },
       [&] { EXPECT_FALSE(d->ShowFor()); }, {}, ""},
      {"the list's read stopped: nothing opens, no master is made",
       [&] { relay.HoldRepliesAfter(1); }, [&] { EXPECT_FALSE(d->ShowFor()); }, {},
       "キャンセルしました。一覧は読み込んでいません。閉じてから開きなおしてください。"},
      // The list is read again after the notice: it shows what the master holds.
      {"an addition stopped after it reached the server: said, and the list read again",
       [&] {
         d->ReadHostsEquivMaster();
         dialogs.Inputs = {"peer-added"};
         relay.HoldReplies(true);
       },
       [&] { d->AddBtnClick(); },
       {"Hexley ホスト名|アクセス可能にする Hexley を指定してください", QString::fromUtf8(castra::ui::MayHaveChangedText)},
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Hold();
    dialogs.Boxes.clear();
    castra_test::CancelKeys cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    c.Act();
    EXPECT_EQ(cancel.Pressed(), 1) << "one Cancel ends it all";
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(dialogs.Texts(), c.Boxes);
    if (!c.State.isEmpty()) {
      EXPECT_FALSE(d->ListRead());
      EXPECT_EQ(d->State(), c.State);
      EXPECT_EQ(d->List()->count(), 0) << "no list passes for the master's";
      EXPECT_FALSE(d->AddButton()->isEnabled());
    }
    relay.HoldReplies(false);
  }
  // The master kept its entries (and took the stopped addition), as the list shows.
  EXPECT_EQ(hosts(), QStringList({"peer-kept", "peer-added"}));
  EXPECT_TRUE(d->ListRead()) << d->State().toStdString();
  QStringList listed;
  for (int i = 0; i < d->List()->count(); ++i) listed << d->List()->item(i)->text();
  EXPECT_EQ(listed, hosts());
  EXPECT_EQ(Exceptions(Logged(mark)), "");

  // A read that fails without the server's "no such master" makes nothing.
  farrow::TLogin gone = form->Login();
  castra_test::ClosedTcpPort nobody;
  gone.Port = nobody.Port();
  farrow::THostsEquivDialog lost(gone);
  dialogs.Boxes.clear();
  lost.ReadHostsEquivMaster();
  EXPECT_EQ(dialogs.Texts(), QStringList({"HostsEquiv マスタ操作中にエラーが発生しました。 GetMaster failed"}));
  EXPECT_FALSE(lost.ListRead());
  for (const char* item : {"peer-kept", "peer-added"}) {
    ASSERT_TRUE(castra::client::DeleteMasterItem(direct, "HostsEquiv", item).Ok);
  }
}

TEST_F(Farrow, APeerListChangeWithoutItsReplyMayHaveBeenDoneAndTheListIsReadAgain) {
  // An addition, a removal and the master's making, carried out by the
  // server with their reply kept away (the link breaks, or the server
  // stops): never the failure box, but the notice with the request's own
  // error; the server answers again meanwhile, and the list read after the
  // notice shows what the master holds.
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  auto hosts = [](const castra::client::TServerLink& Link) {
    QStringList out;
    for (const auto& item : castra::client::GetMaster(Link, "HostsEquiv").Value.Items)
      out << QString::fromStdString(item["HostName"]);
    return out;
  };
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  Through(relay);
  auto form = Started("boss");
  farrow::THostsEquivDialog* d = form->HostsEquiv();
  d->ReadHostsEquivMaster();  // makes the master when missing
  ASSERT_TRUE(d->ListRead());
  const std::size_t mark = LogMark();
  auto shown = [&] {
    QStringList out;
    for (int i = 0; i < d->List()->count(); ++i) out << d->List()->item(i)->text();
    return out;
  };
  auto select = [&](const QString& Name) {
    for (int i = 0; i < d->List()->count(); ++i) d->List()->item(i)->setSelected(d->List()->item(i)->text() == Name);
  };
  struct TCase {
    const char* Name;
    bool ServerStops;
    std::function<void()> Act;
    QString Host;
    bool Listed;  // the host is in the master afterwards
  } cases[] = {
      {"an addition, the link broke", false, [&] { dialogs.Inputs = {"peer-cut"}; d->AddBtnClick(); }, "peer-cut", true},
      {"an addition, the server stopped", true, [&] { dialogs.Inputs = {"peer-stops"}; d->AddBtnClick(); }, "peer-stops",
       true},
      {"a removal, the link broke", false, [&] { select("peer-cut"); d->DeleteBtnClick(); }, "peer-cut", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    {
      castra_test::LostReply lost(relay, Server(), c.ServerStops);
      dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) { lost.AnswerAtWarning(B); };
      relay.HoldReplies(true);
      c.Act();
      EXPECT_TRUE(lost.Lost()) << "the change's reply was never held";
    }
    dialogs.WhileShown = nullptr;
    ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
    EXPECT_TRUE(castra_test::SaysNoReply(dialogs.Boxes[1].Text));
    EXPECT_EQ(hosts(direct).contains(c.Host), c.Listed);
    EXPECT_TRUE(d->ListRead()) << d->State().toStdString();
    EXPECT_EQ(shown(), hosts(direct)) << "the list is the master's, read again";
  }
  EXPECT_EQ(Exceptions(Logged(mark)), "");
  ASSERT_TRUE(castra::client::DeleteMasterItem(direct, "HostsEquiv", "peer-stops").Ok);

  // The master's making, on a server that has none yet.
  castra_test::CastraServer bare;
  bare.Start();
  ASSERT_TRUE(bare.WaitModule("MASTERS", "ONLINE")) << bare.StderrText();
  castra_test::TcpRelay bareRelay("127.0.0.1", bare.Port());
  farrow::TLogin login = form->Login();
  login.Port = bareRelay.Port();
  farrow::THostsEquivDialog fresh(login);
  dialogs.Boxes.clear();
  {
    castra_test::LostReply lost(bareRelay, bare, false);
    dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box&) { lost.Answer(); };
    bareRelay.HoldRepliesAfter(1);  // the server's "no such master" passes
    EXPECT_TRUE(fresh.ReadHostsEquivMaster());
    EXPECT_TRUE(lost.Lost()) << "the making's reply was never held";
  }
  dialogs.WhileShown = nullptr;
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
  EXPECT_TRUE(castra_test::SaysNoReply(dialogs.Boxes[0].Text));
  EXPECT_TRUE(castra::client::MasterExist({"127.0.0.1", bare.Port()}, "HostsEquiv").Ok);
  EXPECT_TRUE(fresh.ListRead());
  EXPECT_EQ(fresh.List()->count(), 0);
}

namespace {

// Farrow programs on a desktop of their own (Xvfb with openbox), with the
// test's data folder, a runtime folder for their single-instance socket,
// the server's log catcher and the boxes they show written to a file.
class FarrowOnDesktop {
 public:
  FarrowOnDesktop(const std::string& Data, int LogPort) : X(true) {
    Env = X.Env();
    Env.insert("XDG_RUNTIME_DIR", QString::fromStdString(FRuntime.Path()));
    Env.insert("XDG_DATA_HOME", QString::fromStdString(Data));
    Env.insert("CASTRA_LOG_PORT", QString::number(LogPort));
    Env.insert("CASTRA_DIALOG_LOG", QString::fromStdString(FRuntime.Path() + "/boxes"));
  }
  ~FarrowOnDesktop() {
    for (QProcess* p : {&First, &Second}) {
      p->kill();
      p->waitForFinished(3000);
    }
  }
  bool Start(QProcess& P) {
    P.setProcessEnvironment(Env);
    P.start(FARROW, {});
    return P.waitForStarted(5000);
  }
  // A second start that raised the first and ended at once.
  bool StartedSecond() {
    return Start(Second) && Second.waitForFinished(20000) && Second.exitStatus() == QProcess::NormalExit &&
           Second.exitCode() == 0;
  }
  // The visible windows with a caption matching Pattern, once there are.
  QStringList Shown(const QString& Pattern) {
    QStringList found;
    castra_test::WaitUntil([&] { return !(found = X.Windows(Pattern)).isEmpty(); }, 20000);
    return found;
  }
  bool Active(const QString& Window) {
    return castra_test::WaitUntil([&] { return X.Tool({"getactivewindow"}).trimmed() == Window; });
  }
  // The boxes shown so far, a line each ("Warning\t<text>").
  QStringList Boxes() const {
    QFile f(QString::fromStdString(FRuntime.Path() + "/boxes"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  castra_test::XDisplay X;
  QProcessEnvironment Env;
  QProcess First, Second;

 private:
  castra_test::TempDir FRuntime;
};

const QString kLoginCaption = "^Hexley ﾕｰｻﾞｰ認証$";

}  // namespace

TEST_F(Farrow, OnADesktopASecondStartBringsBackAMinimisedLoginDialog) {
  if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  FarrowOnDesktop desk(data_.Path(), Server().Log().Port());
  ASSERT_TRUE(desk.X.Ok());
  ASSERT_TRUE(desk.Start(desk.First));
  const QStringList windows = desk.Shown(kLoginCaption);
  ASSERT_FALSE(windows.isEmpty());
  desk.X.Tool({"windowminimize", "--sync", windows.first()});
  ASSERT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(kLoginCaption).isEmpty(); }));
  ASSERT_TRUE(desk.StartedSecond());
  // Shown again and active: the user can type into it at once.
  EXPECT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(kLoginCaption) == windows; }));
  EXPECT_TRUE(desk.Active(windows.first()));
  EXPECT_EQ(desk.First.state(), QProcess::Running);
}

TEST_F(Farrow, OnADesktopASecondStartDuringTheLoginsWaitRaisesItsBusyBox) {
  if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  // The login's reply is held: the wait lasts until the user stops it.
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  castra::client::TIniFile::WriteString(farrow::SettingsPath(), "Client", "TargetHostName", "127.0.0.1");
  FarrowOnDesktop desk(data_.Path(), Server().Log().Port());
  ASSERT_TRUE(desk.X.Ok());
  desk.Env.insert("CASTRA_PORT", QString::number(relay.Port()));
  ASSERT_TRUE(desk.Start(desk.First));
  const QStringList dialog = desk.Shown(kLoginCaption);
  ASSERT_FALSE(dialog.isEmpty());
  ASSERT_TRUE(desk.Active(dialog.first()));
  // The login name has the focus: the name, Tab, the password, Enter.
  desk.X.Tool({"type", "--delay", "20", "boss"});
  desk.X.Tool({"key", "--clearmodifiers", "Tab"});
  desk.X.Tool({"type", "--delay", "20", "boss-pass"});
  relay.HoldReplies(true);
  desk.X.Tool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(relay.WaitHeld(20000)) << "the login never reached the server";
  const QStringList busy = desk.Shown("^Farrow program$");
  ASSERT_EQ(busy.size(), 1);
  ASSERT_TRUE(desk.Active(busy.first()));
  // The user works elsewhere meanwhile; a second start brings the busy
  // box forward, never the dialog whose login runs.
  desk.X.Tool({"windowminimize", "--sync", busy.first()});
  ASSERT_TRUE(desk.StartedSecond());
  EXPECT_TRUE(desk.Active(busy.first())) << "the busy box is not the active window";
  EXPECT_TRUE(desk.X.Windows(kLoginCaption).isEmpty()) << "the login dialog showed during its wait";
  // Its Cancel takes the user's key: the login stops, and says a session
  // may have been opened.
  desk.X.Tool({"key", "--clearmodifiers", "Escape"});
  ASSERT_TRUE(castra_test::WaitUntil([&] { return !desk.Boxes().isEmpty(); }, 20000)) << "the wait did not stop";
  relay.HoldReplies(false);
  EXPECT_TRUE(desk.Boxes().first().startsWith(QStringLiteral("Warning\t") +
                                              QString::fromUtf8(castra::ui::CancelledNoticeText)))
      << desk.Boxes().join('|').toStdString();
  // A second start while that box stands raises the box.
  const QStringList box = desk.Shown("^Farrow program$");
  ASSERT_EQ(box.size(), 1);
  ASSERT_TRUE(desk.StartedSecond());
  EXPECT_TRUE(desk.Active(box.first()));
  EXPECT_TRUE(desk.X.Windows(kLoginCaption).isEmpty());
  // Once it is read the dialog comes back, and a second start raises it.
  desk.X.Tool({"key", "--clearmodifiers", "Return"});
  const QStringList back = desk.Shown(kLoginCaption);
  ASSERT_EQ(back.size(), 1);
  desk.X.Tool({"windowminimize", "--sync", back.first()});
  ASSERT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(kLoginCaption).isEmpty(); }));
  ASSERT_TRUE(desk.StartedSecond());
  EXPECT_TRUE(desk.Active(back.first()));
  EXPECT_EQ(desk.First.state(), QProcess::Running);
}
