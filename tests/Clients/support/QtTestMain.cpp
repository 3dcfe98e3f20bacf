// The main of the client test programs: one QApplication on the offscreen
// platform (CASTRA_TEST_QPA may name another, to watch a test on a screen)
// and a private runtime folder, so that the single-instance sockets of
// tests running side by side never meet.
//
// With CASTRA_TEST_DISPLAY=openbox the QApplication runs instead on a
// virtual X server of the program's own with openbox managing it, for the
// tests of what a user sees on a desktop (tests skip themselves when the
// platform is not "xcb", as on a machine without Xvfb or openbox).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

#include "QuietQt.h"
#include "XDisplay.h"

namespace {
const castra_test::XDisplay* gDisplay = nullptr;
}  // namespace

const castra_test::XDisplay* castra_test::ProgramDisplay() { return gDisplay; }

int main(int argc, char** argv) {
  qInstallMessageHandler(castra_test::QuietQtHandler);
  QByteArray platform = qgetenv("CASTRA_TEST_QPA");
  if (platform.isEmpty()) platform = "offscreen";
  // Made before the application and gone after it: the X server outlives
  // the program's connection to it.
  std::unique_ptr<castra_test::XDisplay> display;
  if (qgetenv("CASTRA_TEST_DISPLAY") == "openbox" && castra_test::XDisplay::Available(true)) {
    display = std::make_unique<castra_test::XDisplay>(true);
    if (display->Ok()) {
      qputenv("DISPLAY", display->Name().toLocal8Bit());
      qunsetenv("WAYLAND_DISPLAY");
      platform = "xcb";
      gDisplay = display.get();
    }
  }
  qputenv("QT_QPA_PLATFORM", platform);
  QTemporaryDir runtime;  // mode 0700
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  gDisplay = nullptr;
  return status;
}
