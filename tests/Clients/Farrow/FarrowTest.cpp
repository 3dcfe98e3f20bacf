// Farrow offscreen against the real server (USER on Firebird, MASTERS,
// BASIC): the login, the buttons each user's permissions show, the
// information lines, the password change, the peer server list, and the
// start of a signed tool with the session token kept off its command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "support/UserCalls.h"
#include "Clients/Farrow/FarrowDialogs.h"
#include "Clients/Farrow/HostsEquivDialog.h"
#include "Clients/Farrow/MainForm.h"
#include "Clients/common/ClientRequests.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ui/SingleInstance.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;

namespace {

// Answers the coming modal dialogs of type T, in order, as each comes up.
template <typename T>
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(T*)> Each) : FEach(std::move(Each)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) FEach(d);
    });
    FTimer.start(20);
  }

 private:
  std::function<void(T*)> FEach;
  QTimer FTimer;
};

std::string Encoded(const std::string& Plain) {
  std::string out;
  kovel::NVEncodeString(Plain, out);
  return out;
}

}  // namespace

class Farrow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firebird_ = new castra_test::FirebirdScratch();
    CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(*firebird_, "user"));
    o.Settings["Class/User/AutoOnline"] = "True";
    server_ = new CastraServer(o);
    server_->Start();
    for (const char* m : {"USER", "SESSION", "MASTERS"})
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();
    const std::pair<const char*, user_test::Fields> users[] = {
        {"boss", {{"Permission/AdminTask", "Yes"}, {"Permission/Cadwin", "Yes"}, {"Permission/Mulgrave", "Yes"}}},
        {"almost", {{"Permission/AdminTask", "yes"}, {"Permission/Cadwin", "Yes"}}},
        {"pw", {}},
    };
    int n = 0;
    for (const auto& [login, more] : users) {
      user_test::Fields doc = more;
      doc.push_back({"Login/EncryptedPassword", Encoded(std::string(login) + "-pass")});
      kovel::Lines r = server_->Call(
          user_test::Request("CreateUser", {}, {}, user_test::UserDoc("F" + std::to_string(++n), login, doc)));
      ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::ErrorOf(r);
    }
    keys_ = new castra_test::TempDir();
    castra::client::MakeToolKeys(keys_->Path() + "/tools");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete firebird_;
    delete keys_;
  }
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
    ::setenv("CASTRA_TOOLS_KEY", (keys_->Path() + "/tools.pub").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "CASTRA_PORT", "CASTRA_TOOLS_KEY"}) ::unsetenv(v);
  }

  // The login dialog, typed into and confirmed.
  bool LogIn(const QString& Login, const QString& Password, farrow::TLogin& Out) {
    DialogDriver<farrow::TLoginDialog> driver([&](farrow::TLoginDialog* d) {
      d->Host()->setText("127.0.0.1");
      d->LoginName()->setText(Login);
      d->Password()->setText(Password);
      QTest::keyClick(d->Password(), Qt::Key_Return);
    });
    return farrow::RunLogin(Out);
  }
  std::unique_ptr<farrow::TMainForm> Started(const QString& Login) {
    farrow::TLogin login;
    EXPECT_TRUE(LogIn(Login, Login + "-pass", login)) << dialogs.Texts().join("|").toStdString();
    auto form = std::make_unique<farrow::TMainForm>(login);
    form->show();
    EXPECT_TRUE(form->FormCreate());
    return form;
  }

  castra_test::ScriptedDialogs dialogs;
  castra_test::TempDir data_;
  static castra_test::FirebirdScratch* firebird_;
  static CastraServer* server_;
  static castra_test::TempDir* keys_;
};

castra_test::FirebirdScratch* Farrow::firebird_ = nullptr;
CastraServer* Farrow::server_ = nullptr;
castra_test::TempDir* Farrow::keys_ = nullptr;

TEST_F(Farrow, AFailedLoginShowsItsBoxAndEnds) {
  farrow::TLogin login;
  EXPECT_FALSE(LogIn("boss", "wrong", login));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  // A login that holds stores its host for the next start.
  EXPECT_TRUE(LogIn("boss", "boss-pass", login));
  EXPECT_EQ(login.UID, "F1");
  EXPECT_FALSE(login.SessionToken.empty());
  EXPECT_EQ(castra::client::TIniFile::Load(farrow::SettingsPath())->ReadString("Client", "TargetHostName", ""),
            "127.0.0.1");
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
      EXPECT_EQ(!form->Button(name)->isHidden(), c.Shown.contains(name)) << name.toStdString();
    }
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("   [Server] 127.0.0.1  [User] ") + c.Login))
        << form->windowTitle().toStdString();
    EXPECT_TRUE(form->SessionTimer()->isActive());
    EXPECT_TRUE(form->Button("CadwinToolBtn")->toolTip().contains("Ctrl+U"));
  }
}

TEST_F(Farrow, AnExpiredSessionStopsTheKeepAliveAndSaysSo) {
  auto form = Started("boss");
  form->UpdateSessionTimerTimer();
  EXPECT_TRUE(form->SessionTimer()->isActive());
  kovel::Lines del;
  kovel::BuildCmdSkel("SESSION", "DeleteSession", del, false);
  kovel::AddRequestNode("SessionToken", form->Login().SessionToken, del);
  ASSERT_EQ(castra_test::ReplyResult(server_->Call(del)), "Success");
  form->UpdateSessionTimerTimer();
  EXPECT_FALSE(form->SessionTimer()->isActive());
  EXPECT_TRUE(form->windowTitle().endsWith("[セッション切れ]"));
  EXPECT_TRUE(dialogs.Boxes.empty()) << "the user is not stopped by a box";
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
    QString Box;
  } cases[] = {
      {"wrong current", {"nope"}, "パスワードが一致しません。"},
      {"new entries differ", {"pw-pass", "new-1", "new-2"}, "新しいパスワード入力が一致しません。"},
      {"empty new", {"pw-pass", "", ""}, "空のパスワードは設定できません。"},
      {"cancelled", {"pw-pass", "-"}, ""},
      {"changed", {"pw-pass", "new-pass", "new-pass"}, "パスワードを変更しました。"},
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
    if (QString(c.Box).isEmpty()) {
      EXPECT_EQ(dialogs.Boxes.size(), 1u);
    } else {
      ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join("|").toStdString();
      EXPECT_EQ(dialogs.Boxes[1].Text, c.Box);
    }
  }
  std::string uid, name, token, at, prev;
  EXPECT_FALSE(castra::client::NVLoginUser("127.0.0.1", server_->Port(), "pw", "pw-pass", "Farrow", uid, name, token, at, prev));
  EXPECT_TRUE(castra::client::NVLoginUser("127.0.0.1", server_->Port(), "pw", "new-pass", "Farrow", uid, name, token, at, prev));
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
  // The same name again sends nothing; another case is another name.
  dialogs.Inputs = {"peer <b> & \"c\""};
  d->AddBtnClick();
  EXPECT_EQ(dialogs.Boxes.back().Text, "ホスト名は登録済みです");
  EXPECT_EQ(d->List()->count(), before + 1);
  // Removal without a selection asks nothing and sends nothing.
  dialogs.Boxes.clear();
  d->List()->clearSelection();
  d->DeleteBtnClick();
  EXPECT_TRUE(dialogs.Boxes.empty());
  d->List()->item(before)->setSelected(true);
  d->DeleteBtnClick();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "peer <b> & \"c\" をリストから削除します");
  EXPECT_EQ(d->List()->count(), before);
}

TEST_F(Farrow, AToolStartsSignedWithItsTokenInTheEnvironmentAndClosesAtTheEnd) {
  castra_test::TempDir out;
  const std::string record = out.Path() + "/started";
  const std::string tool = server_->ConfigFolder() + "/Mulgrave";
  castra_test::WriteFileBytes(tool, "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:1.2.3.4;\nprintf '%s|' \"$@\" \"$CASTRA_SESSION_TOKEN\" > '" +
                                        record + "'\n");
  castra::client::SignToolFile(tool, keys_->Path() + "/tools");
  auto form = Started("boss");
  const farrow::TTool& mulgrave = farrow::Tools().back();
  ASSERT_STREQ(mulgrave.Program, "Mulgrave");
  form->Launch(mulgrave);
  for (int i = 0; i < 100 && castra_test::ReadFileBytes(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const QStringList fields = QString::fromStdString(castra_test::ReadFileBytes(record)).split('|');
  ASSERT_GE(fields.size(), 9) << castra_test::ReadFileBytes(record);
  EXPECT_EQ(fields.mid(0, 4), (QStringList{"127.0.0.1", QString::number(server_->Port()), "F1", "*"}));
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
  running.start(MULGRAVE, {"127.0.0.1", QString::number(server_->Port()), "F1", "*"});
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
  castra_test::WriteFileBytes(server_->ConfigFolder() + "/Cadwin", "#!/bin/sh\ntouch '" + record + "'\n");
  castra_test::WriteFileBytes(server_->ConfigFolder() + "/Cadwin.sig", std::string(64, 'x'));
  form->Launch(cadwin);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists(data_.Path() + "/Norvane/Cadwin"));

  // The end closes the tools it knows and logs out.
  const std::string token = form->Login().SessionToken;
  form->Finish();
  EXPECT_TRUE(running.waitForFinished(5000));
  EXPECT_FALSE(castra::client::NVCertifySession("127.0.0.1", server_->Port(), token));
}
