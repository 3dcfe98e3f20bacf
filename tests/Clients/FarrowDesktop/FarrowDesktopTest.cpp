// Farrow on a desktop (a virtual X server with openbox, support/
// QtTestMain.cpp) against the real server: the buttons each user sees on
// the screen once the window shows, and what the keys of the tools a user
// may not use do (nothing), typed through the X server. And the kit's
// message boxes there: their caption whole in the window manager's title
// bar, their lines broken only where the text has blanks.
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

#include <filesystem>

#include "Clients/common/ui/Dialogs.h"
#include "Farrow/FarrowFixture.h"
#include "support/XDisplay.h"

using castra_test::WaitUntil;

namespace {

bool OnDesktop() { return QGuiApplication::platformName() == "xcb"; }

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
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The window manager's frame, with the bar's layout done by then.
    ASSERT_TRUE(WaitUntil([&] { return form->frameGeometry() != form->geometry(); }));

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
      // above it (a box only just shown may not have its size yet).
      const bool framed = box->windowHandle() != nullptr && box->windowHandle()->isExposed() &&
                          box->frameGeometry().height() > box->geometry().height();
      if (!framed && waited.elapsed() < 20000) return;
      poll.stop();
      seen.FrameWidth = box->frameGeometry().width();
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      seen.Lines = label->text();
      seen.Wraps = label->wordWrap();
      QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start(50);
    castra::ui::TQtDialogs().MessageBox(nullptr, Kind, Text);
    return seen;
  };
  // openbox's title font (its default theme: sans, 8 points, bold), its
  // window icon and its buttons beside the caption.
  QFont title(QStringLiteral("Sans"), 8, QFont::Bold);
  const int needed = QFontMetrics(title).horizontalAdvance("Farrow program") + 5 * 22;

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
