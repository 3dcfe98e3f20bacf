// The wizard's lists and the kit's boxes on a desktop (a virtual X server
// with openbox, support/QtTestMain.cpp): keys typed through the X server
// into the serial device dialog, and the lines a real box shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "Clients/Setlow/ListEditor.h"
#include "Clients/Setlow/SerialDeviceForm.h"
#include "support/RealBox.h"
#include "support/ScriptedDialogs.h"


namespace {

bool OnDesktop() { return QGuiApplication::platformName() == "xcb"; }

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
