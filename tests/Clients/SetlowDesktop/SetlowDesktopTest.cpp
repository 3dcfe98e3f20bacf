// The wizard's lists and the kit's boxes on a desktop (a virtual X server
// with openbox, support/QtTestMain.cpp): keys typed through the X server
// into the serial device dialog, the lines a real box shows, and the notes
// of the fixed-size pages shown whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <optional>

#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/Setlow/ListEditor.h"
#include "Clients/Setlow/SerialDeviceForm.h"
#include "Clients/Setlow/ServiceRestartForm.h"
#include "platform/service/PidFileService.h"
#include "support/CastraServer.h"
#include "support/RealBox.h"
#include "support/RefusedWorkers.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"


namespace {

bool OnDesktop() { return QGuiApplication::platformName() == "xcb"; }

// Label and Button lie inside Page, and Label is as tall as its text needs
// at its width: nothing of the note is cut off.
void ExpectShownWhole(QWidget* Page, QLabel* Label, QPushButton* Button) {
  ASSERT_TRUE(Label->isVisible());
  ASSERT_TRUE(Button->isVisible());
  EXPECT_GE(Label->height(), Label->heightForWidth(Label->width())) << Label->text().toStdString();
  for (QWidget* w : {static_cast<QWidget*>(Label), static_cast<QWidget*>(Button)}) {
    const QRect on(w->mapTo(Page, QPoint(0, 0)), w->size());
    EXPECT_TRUE(Page->rect().contains(on)) << w->objectName().toStdString();
  }
}

}  // namespace

TEST(SetlowDesktop, EnterInTheSerialPortListKeepsThePortShown) {
  if (!OnDesktop()) GTEST_SKIP() << "no Xvfb with openbox";
  castra_test::ScriptedDialogs dialogs;  // the questions, answered OK
  setlow::TListEditor editor(setlow::TListKind::Serial, "SerialDeviceListView");
  editor.SetPortNames({"COM1", "COM2", "COM3"});
  const setlow::TRow first = {"COM1", "STRING", "False", "9600", "8", "1", "NONE", "NONE", "one"};
  const setlow::TRow second = {"COM2", "STRING", "False", "9600", "8", "1", "NONE", "NONE", "two"};
  editor.SetRows({first, second});
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

  // Once the dialog shows the second device with the focus on its port:
  // Tab to the title, back to the port (its text all selected), Enter.
  QProcess typing;
  bool typed = false;
  bool stillOpen = false;
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [&] {
    auto* d = qobject_cast<setlow::TSerialDeviceForm*>(QApplication::activeModalWidget());
    if (d == nullptr) return;
    auto* port = d->findChild<QComboBox*>("ComComboBox1");
    if (!typed) {
      if (!d->isActiveWindow() || !port->hasFocus()) return;
      typed = true;
      typing.start("xdotool", {"key", "--clearmodifiers", "Tab", "shift+Tab", "Return"});
      return;
    }
    // Keys typed and the dialog still there: Enter did not go on.
    if (typing.state() == QProcess::NotRunning && typing.exitCode() == 0 && d->isVisible()) {
      stillOpen = true;
      d->reject();
    }
  });
  drive.start(50);
  editor.View()->setCurrentItem(editor.View()->topLevelItem(1));
  editor.ModClick();
  drive.stop();
  typing.waitForFinished(10000);
  ASSERT_TRUE(typed) << "the dialog never took the focus";
  EXPECT_FALSE(stillOpen) << "the first Enter did not close the dialog";
  const std::vector<setlow::TRow> rows = editor.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "COM1");
  EXPECT_EQ(rows[1][0], "COM2") << "two devices on one port";
}

TEST(SetlowDesktop, BoxLinesBreakBetweenWordsAndNameInvisibleCharacters) {
  if (!OnDesktop()) GTEST_SKIP() << "no Xvfb with openbox";
  const QString refusal = QString::fromUtf8(
      "「起動時に購読するトピックの QoS」に使えない文字があります: é \u2028\n"
      "この文字はサーバーに保存できません。取り除いてから、もう一度操作してください。");
  const castra_test::TShownBox seen = castra_test::ShowRealBox(castra::ui::TBoxKind::Warning, refusal);
  EXPECT_FALSE(seen.Wraps) << "the box would break lines inside words";
  EXPECT_LE(seen.Widest, seen.LabelWidth);
  EXPECT_TRUE(seen.Lines.contains("é U+2028")) << seen.Lines.toStdString();
  EXPECT_TRUE(seen.Lines.contains("ください。")) << seen.Lines.toStdString();
}

TEST(SetlowDesktop, TheNotesOfACountAndOfAServerThatDidNotStayUpShowWhole) {
  if (!OnDesktop()) GTEST_SKIP() << "no Xvfb with openbox";
  castra_test::ScriptedDialogs dialogs;
  {
    // The longest reason: no thread for the count.
    castra_test::ClosedTcpPort nobody;
    ::setenv("CASTRA_PORT", std::to_string(nobody.Port()).c_str(), 1);
    std::optional<castra_test::RefusedWorkers> refused(std::in_place);
    setlow::TAdminUserForm page;
    refused.reset();
    ::unsetenv("CASTRA_PORT");
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ExpectShownWhole(&page, page.findChild<QLabel*>("CountStateLabel"), page.findChild<QPushButton*>("RecountButton"));
  }
  {
    // A server that ends at once, under the pid-file layer.
    QTemporaryDir dir;
    const std::string services = dir.path().toStdString() + "/services";
    QDir().mkpath(QString::fromStdString(services));
    castra_test::WriteFileBytes(services + "/NVAppService.service", "[Service]\nExecStart=/bin/false\n");
    platform::service::TPidFileService control(services);
    setlow::TServiceRestartForm page(control, {100, 100, 600000});
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.GaveUp(); }, 30000));
    ExpectShownWhole(&page, page.findChild<QLabel*>("StartFailedLabel"), page.findChild<QPushButton*>("ServerStartBtn"));
  }
  EXPECT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
}
