// The download's progress window: it comes up on a slow transfer, and
// Cancel (or Esc) ends the transfer in flight without leaving a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "Clients/common/ui/FetchWindow.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

// The same fetch runs twice, ended by the button and then by Esc. Fetch does not return until the
// transfer ends, so a timer started beforehand does the pressing from inside it.
TEST(FetchWindow, ShowsOnASlowTransferAndCancelEndsIt) {
  for (const bool useEscape : {false, true}) {
    SCOPED_TRACE(useEscape ? "Esc" : "Cancel");
    castra_test::SilentPeer peer;
    castra_test::TempDir dir;
    const std::string local = dir.Path() + "/Farrow";
    castra::client::TToolFetcher fetcher({"/srv/Norvane/Farrow", local, "127.0.0.1", peer.Port(), "none.pub", false});
    castra::ui::TFetchWindow window("Farrow");
    bool seen = false;
    QString text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Ticks before the window shows do nothing, and once seen is set no later tick presses
      // again.
      if (seen || !window.isVisible()) return;
      seen = true;
      text = window.Text();
      if (useEscape) QTest::keyClick(&window, Qt::Key_Escape);
      else QTest::mouseClick(window.findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
    });
    poll.start(50);
    const auto outcome = window.Fetch(fetcher, {});
    // If Fetch ended before a tick found the window visible, seen would be false and text still
    // empty, failing the next check too.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(text.startsWith("Farrow を受信しています")) << text.toStdString();
    EXPECT_EQ(outcome.Result, castra::client::TFetchResult::Cancelled);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_FALSE(std::filesystem::exists(local + ".part"));
  }
}
