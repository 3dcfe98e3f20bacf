// The kit's busy box on a desktop (a virtual X server with openbox,
// support/QtTestMain.cpp): every step of a wait shows whole in the box as
// the window manager frames it, a step longer than the last one too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <vector>

#include "Clients/common/ui/RequestRunner.h"
#include "support/XDisplay.h"

TEST(BusyBoxDesktop, EveryStepShowsWholeInTheFramedBox) {
  if (castra_test::ProgramDisplay() == nullptr) GTEST_SKIP() << "no Xvfb with openbox";
  const QString before = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("Vesper");
  QWidget window;
  window.resize(500, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QStringList steps{
      // Shorter than the box's caption: the caption decides the width.
      QStringLiteral("接続中..."),
      // Longer than the step before it, as Vesper's restart follows its store.
      QStringLiteral("モジュールを再起動中です。しばらくお待ちください..."),
      QStringLiteral("デバイスリストを保存しています。デバイスの数が多いときは時間がかかります。しばらくお待ちください..."),
  };
  struct TSeen {
    QString Text;
    int TextWidth = 0;   // the step's text in the label's font
    int LabelWidth = 0;  // the room the label has
    int Right = 0;       // the label's right edge in the box
    int BoxWidth = 0;
  };
  std::vector<TSeen> seen;
  std::atomic<int> read{-1};  // the last step read from the screen

  castra::ui::TRequestRunner& runner = castra::ui::TRequestRunner::Of(&window);
  // Reads each step once the box shows it and has settled: framed by the
  // window manager, as wide as its layout asks. A box that never settles
  // is read after 20 s, so the test fails on its width, never hangs.
  QTimer poll;
  QElapsedTimer since;
  since.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const int next = read + 1;
    QDialog* box = runner.BusyBox();
    if (next >= steps.size() || box == nullptr) return;
    auto* label = box->findChild<QLabel*>("BusyLabel");
    if (label == nullptr || label->text() != steps[next]) return;
    const bool settled = castra_test::ProgramDisplay()->Framed(box) && box->width() >= box->minimumSizeHint().width();
    if (!settled && since.elapsed() < 20000) return;
    TSeen s;
    s.Text = label->text();
    s.TextWidth = label->fontMetrics().horizontalAdvance(s.Text);
    s.LabelWidth = label->contentsRect().width();
    s.Right = label->geometry().right();
    s.BoxWidth = box->width();
    seen.push_back(s);
    since.restart();
    read = next;
  });
  poll.start(50);
  const auto outcome = runner.Run([&] {
    for (int i = 0; i < steps.size(); ++i) {
      runner.ShowStep(steps[i]);
      for (int waited = 0; read < i && waited < 60000; waited += 10) QThread::msleep(10);
    }
  }, {});
  poll.stop();
  QCoreApplication::setApplicationName(before);
  EXPECT_EQ(outcome, castra::ui::TRequestRunner::TOutcome::Done);
  ASSERT_EQ(seen.size(), steps.size());
  for (const TSeen& s : seen) {
    SCOPED_TRACE(s.Text.toStdString());
    EXPECT_GE(s.LabelWidth, s.TextWidth);
    EXPECT_LT(s.Right, s.BoxWidth);
  }
}
