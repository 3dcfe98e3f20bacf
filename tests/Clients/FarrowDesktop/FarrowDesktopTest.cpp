// Farrow on a desktop (a virtual X server with openbox, support/
// QtTestMain.cpp) against the real server: the buttons each user sees on
// the screen once the window shows, and what the keys of the tools a user
// may not use do (nothing), typed through the X server. And the kit's
// message boxes there: their caption whole in the window manager's title
// bar, their lines broken only where the text has blanks. A bar whose
// permissions could not be read (a read stopped or failed) shows no tool
// that needs one; Farrow's dialogs stand centred on the screen, its busy
// box shows its caption whole; a running tool that does not answer is
// waited for with the busy box and named, never started twice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <QFontMetrics>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "Clients/Farrow/HostsEquivDialog.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/SingleInstance.h"
#include "Farrow/FarrowFixture.h"
#include "Waits/WaitProbe.h"
#include "support/CancelKeys.h"
#include "support/HungInstance.h"
#include "support/TcpRelay.h"
#include "support/XDisplay.h"

using castra_test::WaitUntil;

namespace {

bool OnDesktop() { return QGuiApplication::platformName() == "xcb" && castra_test::ProgramDisplay() != nullptr; }

// The display this program runs on, where the window manager's frames are
// read.
const castra_test::XDisplay* Screen() { return castra_test::ProgramDisplay(); }

// The width openbox needs to show Caption whole in a title bar: its title
// font (its default theme: sans, 8 points, bold), its window icon and its
// buttons beside the caption.
int TitleBarNeeds(const QString& Caption) {
  QFont title(QStringLiteral("Sans"), 8, QFont::Bold);
  return QFontMetrics(title).horizontalAdvance(Caption) + 5 * 22;
}

// Types Keys (xdotool's names, "ctrl+u") into the focused window through
// the X server, serving this program's events meanwhile.
bool TypeKeys(const QString& Keys) {
  int status = -1;
  castra_test::RunToolServing("xdotool", {"key", "--clearmodifiers", Keys}, QProcessEnvironment::systemEnvironment(),
                              &status);
  return status == 0;
}

// Closes every modal window that comes up, but the download's progress
// window, and keeps their captions: a key that reaches a hidden tool would
// open one (the peer server dialog, a box).
class ModalCatcher {
 public:
  ModalCatcher() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (w == nullptr || w->objectName() == "FetchWindow") return;
      Seen << w->objectName() + ":" + w->windowTitle();
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      else w->close();
    });
    FTimer.start(50);
  }
  QStringList Seen;

 private:
  QTimer FTimer;
};

}  // namespace

class FarrowDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!OnDesktop()) return;
    // As the demo users are: admin with the tools of its flags, user1 with
    // the script tester only.
    server_ = new farrow_test::FarrowServer({
        {"admin",
         {{"Permission/AdminTask", "Yes"}, {"Permission/AllowLogin", "Yes"}, {"Permission/Cadwin", "Yes"},
          {"Permission/Vesper", "Yes"}, {"Permission/Ortley", "Yes"}, {"Permission/Pellam", "Yes"},
          {"Permission/Mulgrave", "Yes"}, {"Permission/WebLogin", "Yes"}}},
        {"user1", {{"Permission/AllowLogin", "Yes"}, {"Permission/Mulgrave", "Yes"}}},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "no virtual X server with openbox here";
    server_->UseIn(data_.Path());
  }
  void TearDown() override { farrow_test::FarrowServer::Forget(); }

  castra_test::TempDir data_;
  static farrow_test::FarrowServer* server_;
};

farrow_test::FarrowServer* FarrowDesktop::server_ = nullptr;

TEST_F(FarrowDesktop, EachUserSeesOnlyTheToolsAllowedAndTheOtherKeysDoNothing) {
  const QStringList all = {"ExitToolBtn", "CadwinToolBtn", "VesperToolBtn", "OrtleyToolBtn", "PellamToolBtn",
                           "NotesToolBtn", "FileMgrToolBtn", "BulletinBoardToolBtn", "TransferToolBtn",
                           "ScriptToolBtn", "PasswordToolBtn", "HostsEquivToolButton", "ServerInfoToolBtn"};
  struct TCase {
    const char* Login;
    QStringList Shown;
    QStringList DeadKeys;  // the keys of tools the user may not use
    QString LiveKey;       // the key of a tool the user may use
    std::string LiveTool;
  } cases[] = {
      {"user1",
       {"ExitToolBtn", "ScriptToolBtn", "PasswordToolBtn", "ServerInfoToolBtn"},
       {"ctrl+u", "ctrl+a", "ctrl+x", "ctrl+z", "ctrl+h"},
       "ctrl+s",
       "Mulgrave"},
      {"admin",
       {"ExitToolBtn", "CadwinToolBtn", "VesperToolBtn", "OrtleyToolBtn", "PellamToolBtn", "ScriptToolBtn",
        "PasswordToolBtn", "HostsEquivToolButton", "ServerInfoToolBtn"},
       {},
       "ctrl+u",
       "Cadwin"},
  };
  castra_test::TempDir ran;
  for (const char* tool : {"Cadwin", "Vesper", "Ortley", "Pellam", "Mulgrave"}) {
    server_->PublishRecordingTool(tool, ran.Path());
  }
  std::map<std::string, int> widths;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Login);
    castra_test::ScriptedDialogs dialogs;
    farrow::TLogin login;
    ASSERT_TRUE(farrow_test::LogIn(c.Login, QString(c.Login) + "-pass", login));
    std::unique_ptr<farrow::TMainForm> form = farrow::StartMainForm(login);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Screen()->TakeKeyboard(form.get()));
    // The window manager's frame, with the bar's layout done by then.
    ASSERT_TRUE(WaitUntil([&] { return Screen()->Framed(form.get()); }));

    // On the screen: the button is shown, within the window, and the
    // window is no wider than its buttons need.
    const QRect inside = form->rect();
    for (const QString& name : all) {
      QToolButton* b = form->Button(name);
      const bool expected = c.Shown.contains(name);
      EXPECT_EQ(b->isVisible(), expected) << name.toStdString();
      if (expected) {
        EXPECT_TRUE(inside.contains(QRect(b->mapTo(form.get(), QPoint(0, 0)), b->size()))) << name.toStdString();
      }
    }
    widths[c.Login] = form->width();
    // Wide enough for the title bar to show the caption whole, the server
    // and the user in it.
    EXPECT_TRUE(form->windowTitle().contains("[Server] 127.0.0.1  [User] " + QString(c.Login)));
    EXPECT_GE(Screen()->Frame(form.get()).width(), TitleBarNeeds(form->windowTitle()))
        << form->windowTitle().toStdString();

    ModalCatcher modals;
    for (const QString& key : c.DeadKeys) {
      SCOPED_TRACE(key.toStdString());
      ASSERT_TRUE(TypeKeys(key));
    }
    // The key of an allowed tool, typed after them, does reach it: the keys
    // were typed where they count, and once its tool ran the keys before it
    // had been handled.
    ASSERT_TRUE(TypeKeys(c.LiveKey));
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(ran.Path() + "/" + c.LiveTool); }))
        << dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(modals.Seen.isEmpty()) << modals.Seen.join("|").toStdString();
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    std::filesystem::remove(ran.Path() + "/" + c.LiveTool);
    // Nothing else ran.
    EXPECT_TRUE(std::filesystem::is_empty(ran.Path()));
    form->Finish();
  }
  EXPECT_LT(widths["user1"], widths["admin"]);
}

TEST_F(FarrowDesktop, BoxesShowTheirCaptionWholeAndBreakLinesAtBlanksOnly) {
  const QString before = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("Farrow program");
  struct TSeen {
    int FrameWidth = 0;
    QString Lines;
    bool Wraps = true;
  };
  // Shows a real box, reads it once the window manager framed it, and
  // answers it with Enter. A box the window manager never frames is read
  // and answered after 20 s, so the test fails on its width, never hangs.
  auto show = [](castra::ui::TBoxKind Kind, const QString& Text) {
    TSeen seen;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) {
        if (waited.elapsed() > 20000) {
          // No box came up as the active modal widget: close whatever box shows.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* other = qobject_cast<QMessageBox*>(w); other != nullptr && other->isVisible()) other->done(0);
        }
        return;
      }
      // Framed: shown on the screen with the window manager's title bar
      // above it.
      if (!Screen()->Framed(box) && waited.elapsed() < 20000) return;
      poll.stop();
      seen.FrameWidth = Screen()->Frame(box).width();
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      seen.Lines = label->text();
      seen.Wraps = label->wordWrap();
      QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start(50);
    castra::ui::TQtDialogs().MessageBox(nullptr, Kind, Text);
    return seen;
  };
  const int needed = TitleBarNeeds("Farrow program");

  const TSeen small = show(castra::ui::TBoxKind::Warning, "ホスト名は登録済みです");
  EXPECT_GE(small.FrameWidth, needed);

  const TSeen login = show(castra::ui::TBoxKind::Stop,
                           "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  EXPECT_GE(login.FrameWidth, needed);
  // One line per sentence: the box breaks nothing itself.
  EXPECT_FALSE(login.Wraps);
  EXPECT_EQ(login.Lines, "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。\nﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  QCoreApplication::setApplicationName(before);
}

TEST_F(FarrowDesktop, ABarWhosePermissionsWereNotReadShowsNoToolThatNeedsOne) {
  castra_test::TempDir ran;
  for (const char* tool : {"Cadwin", "Vesper", "Ortley", "Pellam", "Mulgrave"}) server_->PublishRecordingTool(tool, ran.Path());
  const QString stopped = QStringLiteral(
      "キャンセルしました。\n権限を読み込んでいないため、権限の必要なツールは表示していません。"
      "使うには Farrow を起動しなおしてください。");
  castra_test::ClosedTcpPort nobody;
  struct TCase {
    const char* Name;
    std::function<void(castra_test::TcpRelay&, farrow::TLogin&)> Arrange;
    bool Esc;  // the read waits and Esc stops it
    castra::ui::TBoxKind Kind;
    QString Box;
  } cases[] = {
      {"the server's information stopped", [](castra_test::TcpRelay& R, farrow::TLogin&) { R.HoldReplies(true); }, true,
       castra::ui::TBoxKind::Warning, stopped},
      {"the user's record stopped", [](castra_test::TcpRelay& R, farrow::TLogin&) { R.HoldRepliesAfter(1); }, true,
       castra::ui::TBoxKind::Warning, stopped},
      {"the server's information failed",
       [&](castra_test::TcpRelay&, farrow::TLogin& L) { L.Port = nobody.Port(); }, false,
       castra::ui::TBoxKind::Stop, "GetCurrentServerInfo 失敗"},
      {"the user's record failed", [](castra_test::TcpRelay&, farrow::TLogin& L) { L.UID = "NO-SUCH-UID"; }, false,
       castra::ui::TBoxKind::Warning,
       "ユーザーの権限を読み込めなかったため、権限の必要なツールは表示していません。使うには Farrow を起動しなおしてください。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::ScriptedDialogs dialogs;
    // user1 may use the script tester: its button too stays off.
    castra_test::TcpRelay relay("127.0.0.1", server_->Server().Port());
    farrow::TLogin login = farrow_test::LoggedInThrough(server_->Server(), relay.Port(), "user1");
    ASSERT_FALSE(login.SessionToken.empty());
    c.Arrange(relay, login);
    farrow::TMainForm form(login);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    {
      // A stopped read is stopped with Esc typed into its busy box.
      waits_test::TWaitProbe probe(&form, c.Esc);
      form.FormCreate();
    }
    relay.HoldReplies(false);
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, c.Kind);
    EXPECT_EQ(dialogs.Boxes[0].Text, c.Box) << dialogs.Boxes[0].Text.toStdString();
    QApplication::processEvents();
    for (const char* name : {"ExitToolBtn", "CadwinToolBtn", "VesperToolBtn", "OrtleyToolBtn", "PellamToolBtn",
                             "NotesToolBtn", "FileMgrToolBtn", "BulletinBoardToolBtn", "TransferToolBtn",
                             "ScriptToolBtn", "PasswordToolBtn", "HostsEquivToolButton", "ServerInfoToolBtn"}) {
      const bool always = QString(name) == "ExitToolBtn" || QString(name) == "PasswordToolBtn" ||
                          QString(name) == "ServerInfoToolBtn";
      EXPECT_EQ(form.Button(name)->isVisible(), always) << name;
    }
    // The keys of the hidden tools reach nothing; the information's key,
    // typed after them, opens its dialog: the keys came where they count.
    ASSERT_TRUE(Screen()->TakeKeyboard(&form));
    ModalCatcher modals;
    for (const char* key : {"ctrl+h", "ctrl+s", "ctrl+u"}) ASSERT_TRUE(TypeKeys(key));
    ASSERT_TRUE(TypeKeys("ctrl+i"));
    EXPECT_TRUE(castra_test::WaitUntil([&] { return !modals.Seen.isEmpty(); }));
    EXPECT_EQ(modals.Seen, QStringList({"ServerInfoDialog:サーバー・ログイン情報"}));
    EXPECT_TRUE(std::filesystem::is_empty(ran.Path()));
    form.Finish();
  }
}

TEST_F(FarrowDesktop, FarrowsDialogsStandCentredAndItsBusyBoxShowsItsCaptionWhole) {
  castra_test::ScriptedDialogs dialogs;
  farrow::TLogin login;
  ASSERT_TRUE(farrow_test::LogIn("admin", "admin-pass", login));
  std::unique_ptr<farrow::TMainForm> form = farrow::StartMainForm(login);
  // The bar stands at the screen's top left, far from where its dialogs go.
  form->move(0, 0);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect area = form->screen()->availableGeometry();
  // Reads each dialog once it is framed and centred (or after 20 s), then
  // closes it.
  struct TSeen {
    QString Name;
    QPoint Centre;
  };
  std::vector<TSeen> seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d == nullptr || d->objectName() == "BusyBox") return;
    poll.stop();
    castra_test::WaitUntil([&] {
      return Screen()->Framed(d) && (Screen()->Frame(d).center() - area.center()).manhattanLength() <= 2;
    }, 20000);
    seen.push_back({d->objectName(), Screen()->Frame(d).center()});
    d->reject();
  });
  auto each = [&](const std::function<void()>& Show) {
    poll.start(20);
    Show();
    poll.stop();
  };
  each([&] { form->ServerInfoClick(); });
  each([&] {
    QString entry;
    form->PasswordDialog()->Ask("パスワード入力", "新しいパスワードを入力してください", entry,
                                farrow::TPasswordDialog::TEntry::New);
  });
  each([&] { form->HostsEquivClick(); });
  ASSERT_EQ(seen.size(), 3u);
  const char* names[] = {"ServerInfoDialog", "PasswordDialog", "HostsEquivDialog"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Name, names[i]);
    EXPECT_LE((seen[i].Centre - area.center()).manhattanLength(), 2) << names[i];
  }

  // The busy box, framed, is as wide as its caption needs.
  const QString before = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("Farrow program");
  int boxWidth = 0;
  std::atomic<bool> measured{false};
  QTimer boxPoll;
  QObject::connect(&boxPoll, &QTimer::timeout, [&] {
    QDialog* box = castra::ui::TRequestRunner::Of(form.get()).BusyBox();
    if (box == nullptr || !box->isVisible() || !Screen()->Framed(box)) return;
    boxPoll.stop();
    boxWidth = Screen()->Frame(box).width();
    measured = true;
  });
  boxPoll.start(20);
  castra::ui::TRequestRunner::Of(form.get()).Run([&] {
    castra::ui::TRequestRunner::Of(form.get()).ShowStep("しばらくお待ちください...");
    for (int i = 0; i < 2000 && !measured; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }, {});
  QCoreApplication::setApplicationName(before);
  EXPECT_TRUE(measured);
  EXPECT_GE(boxWidth, TitleBarNeeds("Farrow program"));
  form->Finish();
}

TEST_F(FarrowDesktop, ARunningToolThatDoesNotAnswerIsWaitedForNamedAndNeverStartedTwice) {
  castra_test::TempDir ran;
  server_->PublishRecordingTool("Cadwin", ran.Path());
  castra_test::ScriptedDialogs dialogs;
  farrow::TLogin login;
  ASSERT_TRUE(farrow_test::LogIn("admin", "admin-pass", login));
  std::unique_ptr<farrow::TMainForm> form = farrow::StartMainForm(login);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const farrow::TTool& tool = farrow::Tools().front();
  ASSERT_STREQ(tool.Program, "Cadwin");
  // Cadwin's socket takes the question and never answers.
  auto cadwin = std::make_unique<castra_test::HungInstance>(castra::ui::TSingleInstance::SocketPath("Cadwin"));
  ASSERT_TRUE(cadwin->Ok());
  {
    // Waited for with the busy box, the bar painting: Esc ends it, quietly.
    waits_test::TWaitProbe probe(form.get());
    form->Launch(tool);
    probe.Settle();
    ASSERT_EQ(probe.Waits.size(), 1u);
    waits_test::ExpectEscEnded(probe.Waits[0]);
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  }
  {
    // Waited out: named in a box.
    waits_test::TWaitProbe probe(form.get(), false);
    form->Launch(tool);
    probe.Settle();
    ASSERT_EQ(probe.Waits.size(), 1u);
    EXPECT_GE(probe.Waits[0].BoxMs, 0);
    EXPECT_TRUE(probe.Waits[0].Cancel);
    EXPECT_GT(probe.Waits[0].Paints, 0);
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Warning);
    EXPECT_EQ(dialogs.Boxes[0].Text,
              "Cadwin は起動していますが、応答しません。しばらく待ってから、もう一度操作してください。");
  }
  // Nothing was fetched or started.
  EXPECT_FALSE(std::filesystem::exists(data_.Path() + "/Norvane/Cadwin"));
  EXPECT_TRUE(std::filesystem::is_empty(ran.Path()));
  cadwin.reset();

  // At the end the silent tool is waited for in the same way and named;
  // the session is ended all the same.
  castra_test::HungInstance mulgrave(castra::ui::TSingleInstance::SocketPath("Mulgrave"));
  ASSERT_TRUE(mulgrave.Ok());
  dialogs.Boxes.clear();
  {
    waits_test::TWaitProbe probe(form.get(), false);
    form->Finish();
    probe.Settle();
    ASSERT_GE(probe.Waits.size(), 1u);
    EXPECT_GT(probe.Waits[0].Paints, 0) << "the bar did not paint while the tools were closed";
  }
  EXPECT_EQ(dialogs.Texts(), QStringList({"次のツールが応答しないため、閉じられませんでした: Mulgrave\n"
                                          "それぞれのウィンドウから終了してください。"}));
  EXPECT_FALSE(castra::client::CertifySession({"127.0.0.1", server_->Server().Port()}, login.SessionToken).Ok);
}

TEST_F(FarrowDesktop, ThePeerListsStateLineBreaksOnlyBetweenSentences) {
  castra_test::ScriptedDialogs dialogs;
  castra_test::TcpRelay relay("127.0.0.1", server_->Server().Port());
  const farrow::TLogin login = farrow_test::LoggedInThrough(server_->Server(), relay.Port(), "admin");
  ASSERT_FALSE(login.SessionToken.empty());
  farrow::THostsEquivDialog d(login);
  // The list's read stopped: the line says it was not read.
  relay.HoldReplies(true);
  {
    castra_test::CancelKeys esc([&] { return relay.WaitHeld(0); });
    EXPECT_FALSE(d.ReadHostsEquivMaster());
    EXPECT_EQ(esc.Pressed(), 1);
  }
  relay.HoldReplies(false);
  ASSERT_FALSE(d.State().isEmpty());
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QLabel* line = d.StateLabel();
  ASSERT_TRUE(line->isVisible());
  EXPECT_FALSE(line->wordWrap()) << "Qt would break the Japanese anywhere";
  const QStringList lines = line->text().split('\n');
  EXPECT_GT(lines.size(), 1) << "the text is longer than the dialog is wide";
  EXPECT_EQ(lines.join(QString()), d.State());
  for (const QString& l : lines) {
    EXPECT_TRUE(l.endsWith(QStringLiteral("。"))) << l.toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(l), line->contentsRect().width()) << l.toStdString();
  }
  d.close();
}
