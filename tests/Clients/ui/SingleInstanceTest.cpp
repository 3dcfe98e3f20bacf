// The single-instance socket in one process: the first instance answers
// "raise" and "close", a second start is told apart, a socket left by a
// dead instance is taken over, a lock holder that never listens fails a
// later start rather than letting two run; a command tells a running
// instance that does not answer from one that does not run, and a close
// that comes while the program waits stops the wait and closes after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <future>
#include <thread>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/SingleInstance.h"
#include "kovel/KOVELCancel.h"
#include "support/BusyCancel.h"
#include "support/HungInstance.h"
#include "support/TestSupport.h"

using castra::ui::TSingleInstance;

namespace {

// Runs F on another thread while this one keeps serving its event loop
// (the instance under test answers from it).
template <typename F>
auto OffThread(F Fn) {
  auto future = std::async(std::launch::async, Fn);
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return future.get();
}

// A socket file as a killed instance leaves it: bound, never unlinked.
void LeaveStaleSocket(const QString& Path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const QByteArray p = Path.toLocal8Bit();
  std::memcpy(a.sun_path, p.constData(), p.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(Path));
}

}  // namespace

TEST(SingleInstance, ACommandTellsASilentInstanceFromNoneAndCancelEndsItsWait) {
  using TReach = TSingleInstance::TReach;
  const QString title = "Probe Silent";
  EXPECT_EQ(OffThread([&] { return TSingleInstance::Ask(title, "raise", 2000); }), TReach::NotRunning);
  {
    castra_test::HungInstance hung(TSingleInstance::SocketPath(title));
    ASSERT_TRUE(hung.Ok());
    EXPECT_EQ(OffThread([&] { return TSingleInstance::Ask(title, "raise", 300); }), TReach::Silent);
    // Asked from a window's runner, the wait has the busy box, and its
    // Cancel ends it long before the time is up.
    QWidget window;
    window.show();
    TSingleInstance::TReach reach = TReach::Answered;
    castra_test::BusyCancel canceller;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(castra::ui::TRequestRunner::Of(&window).Run([&] { reach = TSingleInstance::Ask(title, "raise", 60000); }, {}),
              castra::ui::TRequestRunner::TOutcome::Cancelled);
    EXPECT_TRUE(canceller.Pressed());
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(reach, TReach::Silent);
  }
  // A socket left behind by a dead instance: none runs.
  LeaveStaleSocket(TSingleInstance::SocketPath(title));
  EXPECT_EQ(OffThread([&] { return TSingleInstance::Ask(title, "raise", 2000); }), TReach::NotRunning);
  QFile::remove(TSingleInstance::SocketPath(title));
}

TEST(SingleInstance, ACloseDuringAWaitStopsTheWaitAndClosesTheWindowAfterIt) {
  const QString title = "Probe Close Wait";
  TSingleInstance instance(title);
  ASSERT_EQ(instance.Acquire(), TSingleInstance::TRole::Primary);
  castra_test::SilentPeer peer;  // takes the request, never answers
  // Closed from code (as the window manager's close comes), then by the
  // tool bar's "close" over the single-instance socket.
  for (const bool fromToolBar : {false, true}) {
    SCOPED_TRACE(fromToolBar ? "the tool bar's close" : "a close from code");
    QWidget window;
    instance.SetWindow(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool closedAtOnce = true;
    bool visibleAfterClose = false;
    std::future<bool> sent;
    QTimer::singleShot(100, &window, [&] {
      if (fromToolBar) {
        sent = std::async(std::launch::async, [&] { return TSingleInstance::Send(title, "close"); });
      } else {
        closedAtOnce = window.close();
        visibleAfterClose = window.isVisible();
      }
    });
    castra::client::TRequestResult<castra::client::TServerInfo> info;
    const auto outcome = castra::ui::TRequestRunner::Of(&window).Run(
        [&] { info = castra::client::GetServerInfo({"127.0.0.1", peer.Port()}); }, {});
    EXPECT_EQ(outcome, castra::ui::TRequestRunner::TOutcome::Cancelled);
    EXPECT_TRUE(info.Cancelled()) << info.Error;
    if (!fromToolBar) {
      EXPECT_FALSE(closedAtOnce);
      EXPECT_TRUE(visibleAfterClose) << "held while the wait runs";
    }
    // Closed from the event loop once the wait has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000));
    if (fromToolBar) {
      ASSERT_TRUE(sent.valid());
      EXPECT_TRUE(sent.get());
    }
    instance.SetWindow(nullptr);
  }
}

TEST(SingleInstance, TheFirstInstanceAnswersRaiseAndClose) {
  const QString title = "Probe Raise";  // titles may hold blanks
  TSingleInstance first(title);
  ASSERT_EQ(first.Acquire(), TSingleInstance::TRole::Primary);
  QWidget window;
  window.setWindowTitle(title);
  first.SetWindow(&window);
  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window) || window.isVisible());

  // A second start finds the first and asks it forward.
  TSingleInstance::TRole second =
      OffThread([&] { return TSingleInstance(title).Acquire(2000); });
  EXPECT_EQ(second, TSingleInstance::TRole::Raised);
  EXPECT_FALSE(window.isMinimized());

  EXPECT_FALSE(OffThread([&] { return TSingleInstance::Send(title, "dance"); }));
  EXPECT_TRUE(OffThread([&] { return TSingleInstance::Send(title, "close"); }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 3000));
}

// A login dialog sends its request after it closed, so its wait's busy box
// stands alone: a second start then raises that box, and never shows the
// dialog again, which would offer fields that are not in use.
TEST(SingleInstance, ARaiseDuringAWaitLeavesTheWindowItHidesHidden) {
  const QString title = "Probe Raise Wait";
  TSingleInstance instance(title);
  ASSERT_EQ(instance.Acquire(), TSingleInstance::TRole::Primary);
  QDialog dialog;
  instance.SetWindow(&dialog);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.hide();
  castra::ui::TRequestRunner& runner = castra::ui::TRequestRunner::Of(&dialog);
  std::future<bool> raised;
  bool answered = false;
  bool shownAgain = true;
  // Asks for the raise once the busy box stands, then stops the wait once
  // the box is the active window again.
  castra_test::BusyCancel cancel([&] {
    if (!raised.valid()) {
      raised = std::async(std::launch::async, [&] { return TSingleInstance::Send(title, "raise"); });
      return false;
    }
    if (raised.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    if (!answered) answered = raised.get();
    shownAgain = dialog.isVisible();
    return runner.BusyBox() != nullptr && runner.BusyBox()->isActiveWindow();
  });
  EXPECT_EQ(runner.Run([] { kovel::PauseUnlessCancelled(60000); }, {}), castra::ui::TRequestRunner::TOutcome::Cancelled);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(shownAgain);
  EXPECT_FALSE(dialog.isVisible());
  // After the wait a raise shows it as before.
  EXPECT_TRUE(OffThread([&] { return TSingleInstance::Send(title, "raise"); }));
  EXPECT_TRUE(dialog.isVisible());
}

// A program without the rule (the radio tools): the first instance listens
// for the tool bar client, a later one runs beside it, unreachable, and
// asks nothing of the first.
TEST(SingleInstance, AReachableProgramWithoutTheRuleRunsBesideTheFirst) {
  const QString title = "Probe Reachable";
  TSingleInstance first(title);
  ASSERT_TRUE(first.ListenIfFree());
  QWidget window;
  first.SetWindow(&window);
  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window) || window.isVisible());
  TSingleInstance second(title);
  EXPECT_FALSE(second.ListenIfFree());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(OffThread([&] { return TSingleInstance::Send(title, "raise"); }));
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(OffThread([&] { return TSingleInstance::Send(title, "close"); }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 3000));
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsTakenOver) {
  const QString title = "ProbeStale";
  const QString path = TSingleInstance::SocketPath(title);
  LeaveStaleSocket(path);
  TSingleInstance instance(title);
  EXPECT_EQ(instance.Acquire(2000), TSingleInstance::TRole::Primary);
  QWidget window;
  instance.SetWindow(&window);
  EXPECT_TRUE(OffThread([&] { return TSingleInstance::Send(title, "raise"); }));
}

TEST(SingleInstance, TheLockDecidesAndGoesWithItsHolder) {
  const QString title = "ProbeLock";
  {
    TSingleInstance first(title);
    ASSERT_EQ(first.Acquire(), TSingleInstance::TRole::Primary);
    // A second object in this very process is a second start all the same.
    TSingleInstance second(title);
    EXPECT_EQ(OffThread([&] { return second.Acquire(2000); }), TSingleInstance::TRole::Raised);
  }
  // The first one ended: its socket is gone and a new start runs.
  EXPECT_FALSE(QFileInfo::exists(TSingleInstance::SocketPath(title)));
  TSingleInstance third(title);
  EXPECT_EQ(third.Acquire(2000), TSingleInstance::TRole::Primary);
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersFailsTheNextStart) {
  const QString title = "ProbeHung";
  const QByteArray lock = (TSingleInstance::SocketPath(title) + ".lock").toLocal8Bit();
  int fd = ::open(lock.constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  TSingleInstance late(title);
  EXPECT_EQ(late.Acquire(300), TSingleInstance::TRole::Failed);
  ::close(fd);
}
