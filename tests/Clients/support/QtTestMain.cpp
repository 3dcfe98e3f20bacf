// The main of the client test programs: one QApplication on the offscreen
// platform (CASTRA_TEST_QPA may name another, to watch a test on a screen)
// and a private runtime folder, so that the single-instance sockets of
// tests running side by side never meet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "QuietQt.h"

int main(int argc, char** argv) {
  qInstallMessageHandler(castra_test::QuietQtHandler);
  const QByteArray platform = qgetenv("CASTRA_TEST_QPA");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  QTemporaryDir runtime;  // mode 0700
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
