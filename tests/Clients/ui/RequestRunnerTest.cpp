// Requests off the GUI thread: the window keeps painting, input waits, the
// busy box comes after 300 ms (never for a quick request), Cancel aborts
// the exchange in flight, and one request runs at a time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/RunRequest.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "support/NoNewThreads.h"
#include "support/RefusedWorkers.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

using castra::ui::TRequestRunner;

namespace {

void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

class RequestRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.setObjectName("MainForm");
    auto* layout = new QVBoxLayout(&window_);
    edit_ = new QLineEdit(&window_);
    layout->addWidget(edit_);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    edit_->setFocus();
  }

  // Polls while a request runs: calls Check every 10 ms on the GUI thread.
  QTimer* Every10ms(std::function<void()> Check) {
    auto* t = new QTimer(&window_);
    QObject::connect(t, &QTimer::timeout, Check);
    t->start(10);
    return t;
  }

  QWidget window_;
  QLineEdit* edit_ = nullptr;
};

}  // namespace

TEST_F(RequestRunnerTest, ASlowRequestKeepsTheWindowAliveAndShowsTheBusyBoxLate) {
  TRequestRunner runner(&window_);
  int ticks = 0;
  qint64 boxAfterMs = -1;
  QElapsedTimer clock;
  clock.start();
  QTimer* t = Every10ms([&] {
    ++ticks;
    if (boxAfterMs < 0 && runner.BusyBox() != nullptr && runner.BusyBox()->isVisible()) {
      boxAfterMs = clock.elapsed();
    }
    // Input to the window waits while the request runs.
    if (ticks == 5) QTest::keyClicks(edit_, "typed");
  });
  EXPECT_EQ(runner.Run([] { Sleep(800); }, {}), TRequestRunner::TOutcome::Done);
  t->stop();
  EXPECT_GT(ticks, 20);  // the GUI thread went on running its timers
  EXPECT_GE(boxAfterMs, TRequestRunner::BusyDelayMs);
  EXPECT_LT(boxAfterMs, 800);
  EXPECT_EQ(runner.BusyBox(), nullptr);
  EXPECT_EQ(edit_->text(), "");
  EXPECT_FALSE(runner.Running());
}

TEST_F(RequestRunnerTest, AQuickRequestShowsNoBox) {
  TRequestRunner runner(&window_);
  bool sawBox = false;
  QTimer* t = Every10ms([&] { sawBox = sawBox || runner.BusyBox() != nullptr; });
  int result = 0;
  EXPECT_EQ(runner.Run([&] {
    Sleep(50);
    result = 42;
  }, {}), TRequestRunner::TOutcome::Done);
  t->stop();
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(sawBox);
}

TEST_F(RequestRunnerTest, CancelAbortsTheExchangeInFlightAndAnyLaterOne) {
  castra_test::SilentPeer peer;
  TRequestRunner runner(&window_);
  QTimer* t = Every10ms([&] {
    QDialog* box = runner.BusyBox();
    if (box == nullptr || !box->isVisible()) return;
    auto* cancel = box->findChild<QPushButton*>("BusyCancelBtn");
    if (cancel != nullptr && cancel->isEnabled()) QTest::mouseClick(cancel, Qt::LeftButton);
  });
  bool first = true, second = true;
  std::string error;
  qint64 secondMs = -1;
  QElapsedTimer clock;
  clock.start();
  TRequestRunner::TOutcome outcome = runner.Run([&] {
    kovel::Lines req, reply;
    kovel::BuildCmdSkel("BASIC", "GetServerInfo", req, false);
    std::string usedDB;
    // The peer never answers: only Cancel ends this before its 60 s wait.
    first = kovel::PerformKOVELCmd(nullptr, "127.0.0.1", peer.Port(), req, reply, usedDB, error, true);
    QElapsedTimer again;
    again.start();
    std::string error2;
    second = kovel::PerformKOVELCmd(nullptr, "127.0.0.1", peer.Port(), req, reply, usedDB, error2, true);
    secondMs = again.elapsed();
  }, {});
  t->stop();
  EXPECT_EQ(outcome, TRequestRunner::TOutcome::Cancelled);
  EXPECT_FALSE(first);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(second);
  EXPECT_LT(secondMs, 1000);
  EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(RequestRunnerTest, EscOnTheBusyBoxMeansCancel) {
  TRequestRunner runner(&window_);
  std::atomic<bool> stop{false};
  QTimer* t = Every10ms([&] {
    QDialog* box = runner.BusyBox();
    if (box != nullptr && box->isVisible()) {
      QTest::keyClick(box, Qt::Key_Escape);
      QTest::keyClick(box, Qt::Key_Escape);
      stop = true;
    }
  });
  EXPECT_EQ(runner.Run([&] {
    while (!stop) Sleep(10);
    Sleep(100);  // the box stays up until the work ends
  }, {}), TRequestRunner::TOutcome::Cancelled);
  t->stop();
}

TEST_F(RequestRunnerTest, OneRequestAtATimeAndFailuresComeBackToTheCaller) {
  TRequestRunner runner(&window_);
  TRequestRunner::TOutcome nested = TRequestRunner::TOutcome::Done;
  bool nestedRan = false;
  QTimer::singleShot(50, &window_, [&] {
    nested = runner.Run([&] { nestedRan = true; }, {});
  });
  EXPECT_EQ(runner.Run([] { Sleep(300); }, {}), TRequestRunner::TOutcome::Done);
  EXPECT_EQ(nested, TRequestRunner::TOutcome::Busy);
  EXPECT_FALSE(nestedRan);

  EXPECT_THROW(runner.Run([] { throw std::runtime_error("no reply"); }, {}), std::runtime_error);
  // The runner is free again after a failure.
  EXPECT_EQ(runner.Run([] {}, {}), TRequestRunner::TOutcome::Done);
}

using castra_test::NoNewThreads;
using castra_test::RefusedWorkers;

// A machine out of threads or memory fails the work, not the program, and
// the program lets go of the wait: no busy mark stays, input reaches the
// window again, and the next wait runs. Run and RunWith tell it in the
// kit's failure box below the window's sentence each gives; TryRun, a
// request and a flow fail without a box of their own, a request as a stop
// (the runner told it, below its sentence), a flow as a failure with
// nothing sent.
TEST_F(RequestRunnerTest, AWorkWithoutAThreadFailsAndTheProgramRunsOn) {
  struct TCase {
    const char* Name;
    std::function<std::shared_ptr<void>()> Refuse;
    const char* Reason;  // in Why, after NotStartedReason ("" for any)
  } cases[] = {
      {"the system makes no thread", [] { return std::make_shared<NoNewThreads>(); }, ""},
      {"no memory for the thread's state",
       [] { return std::make_shared<RefusedWorkers>([] { throw std::bad_alloc(); }); }, "std::bad_alloc"},
      {"something else is raised", [] { return std::make_shared<RefusedWorkers>([] { throw 42; }); },
       "unknown error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::ScriptedDialogs dialogs;
    TRequestRunner runner(&window_);
    bool ran = false;
    TRequestRunner::TOutcome run = TRequestRunner::TOutcome::Done, with = run, tried = run;
    std::string why;
    castra::client::TRequestOutcome request;
    castra::ui::TFlowOutcome flow;
    QDialog progress(&window_);
    {
      const std::shared_ptr<void> refused = c.Refuse();
      run = runner.Run([&] { ran = true; }, QStringLiteral("一覧を取得できませんでした。"));
      with = runner.RunWith(&progress, [&] { ran = true; }, QStringLiteral("設定を読み込めませんでした。"));
      tried = runner.TryRun([&] { ran = true; }, why);
      request = castra::ui::RunRequest(runner, [&] {
        ran = true;
        castra::client::TRequestOutcome o;
        o.Ok = true;
        return o;
      }, QStringLiteral("名前を確認できませんでした。"));
      castra::ui::RunFlow(runner, flow, "ADD", [&](castra::ui::TFlowSteps&) { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(run, TRequestRunner::TOutcome::NotStarted);
    EXPECT_EQ(with, TRequestRunner::TOutcome::NotStarted);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(tried, TRequestRunner::TOutcome::NotStarted);
    EXPECT_EQ(why.rfind(castra::ui::NotStartedReason, 0), 0u) << why;
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    EXPECT_TRUE(request.Cancelled());
    EXPECT_FALSE(request.Sent);
    EXPECT_TRUE(flow.Failed());
    EXPECT_TRUE(flow.NotStarted);
    EXPECT_FALSE(flow.MayHaveRun);
    EXPECT_EQ(flow.Text, why);
    EXPECT_EQ(flow.LogLines, std::vector<std::string>{castra::ui::NotStartedLogLine(why)});
    // One box for each Run, RunWith and the request: its sentence, then
    // the kit's words and the reason.
    const QString told = QString::fromUtf8(castra::ui::NotStartedText) + "\n" + QString::fromStdString(why);
    const QStringList sentences{QStringLiteral("一覧を取得できませんでした。"), QStringLiteral("設定を読み込めませんでした。"),
                                QStringLiteral("名前を確認できませんでした。")};
    ASSERT_EQ(dialogs.Boxes.size(), 3u) << dialogs.Texts().join('|').toStdString();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dialogs.Boxes[i].Kind, castra::ui::TBoxKind::Error);
      EXPECT_EQ(dialogs.Boxes[i].Text, sentences[i] + "\n" + told);
    }
    // Nothing of the wait is left: the program takes input and waits again.
    EXPECT_FALSE(runner.Running());
    EXPECT_FALSE(TRequestRunner::AnyRunning());
    edit_->clear();
    edit_->setFocus();
    QTest::keyClicks(edit_, "typed");
    EXPECT_EQ(edit_->text(), "typed");
    EXPECT_EQ(runner.Run([&] { ran = true; }, {}), TRequestRunner::TOutcome::Done);
    EXPECT_TRUE(ran);
  }
}

TEST_F(RequestRunnerTest, StepsShowTheBoxAtOnceWithTheirTexts) {
  TRequestRunner runner(&window_);
  QStringList labels;
  QObject::connect(&runner, &TRequestRunner::StepShown, [&](const QString& Step) {
    ASSERT_NE(runner.BusyBox(), nullptr) << Step.toStdString();
    auto* label = runner.BusyBox()->findChild<QLabel*>("BusyLabel");
    ASSERT_NE(label, nullptr);
    labels << label->text();
  });
  EXPECT_EQ(runner.Run([&] {
    runner.ShowStep("first step");
    Sleep(50);  // well below the busy box's delay
    runner.ShowStep("second step");
    Sleep(50);
  }, {}, false), TRequestRunner::TOutcome::Done);
  EXPECT_EQ(labels, (QStringList{"first step", "second step"}));
  EXPECT_EQ(runner.StepText(), "second step");
  EXPECT_EQ(runner.BusyBox(), nullptr);
  // The next run starts without a step.
  EXPECT_EQ(runner.Run([] {}, {}), TRequestRunner::TOutcome::Done);
  EXPECT_EQ(runner.StepText(), "");
}

TEST_F(RequestRunnerTest, AStepNamedForTheBoxShowsOnceTheBoxIsDueAndIsToldOnce) {
  TRequestRunner runner(&window_);
  std::vector<std::string> told;  // each StepShown, with the box's label then
  std::atomic<int> toldCount{0};
  QObject::connect(&runner, &TRequestRunner::StepShown, [&](const QString& Step) {
    ++toldCount;
    ASSERT_NE(runner.BusyBox(), nullptr) << Step.toStdString();
    told.push_back((Step + "|" + runner.BusyBox()->findChild<QLabel*>("BusyLabel")->text()).toStdString());
  });
  QStringList labels;  // what the box showed meanwhile
  QTimer* t = Every10ms([&] {
    if (runner.BusyBox() == nullptr) return;
    const QString label = runner.BusyBox()->findChild<QLabel*>("BusyLabel")->text();
    if (labels.isEmpty() || labels.back() != label) labels << label;
  });
  const auto toldAtLeast = [&](int N) {
    for (int waited = 0; toldCount < N && waited < 30000; waited += 10) Sleep(10);
  };
  // A quick wait brings no box up for its step, and tells nothing.
  EXPECT_EQ(runner.Run([&] { runner.ShowStep("quick", false); }, {}, false), TRequestRunner::TOutcome::Done);
  EXPECT_TRUE(told.empty()) << told.front();
  EXPECT_EQ(runner.Run([&] {
    runner.ShowStep("first", false);
    runner.ShowStep("second", false);  // in the first one's place before the box is due
    toldAtLeast(1);
    runner.ShowStep("third", false);  // the box stands: shown and told at once
    toldAtLeast(2);
    runner.ShowStep("", false);  // a step without a text of its own
    Sleep(50);
  }, {}, false), TRequestRunner::TOutcome::Done);
  t->stop();
  EXPECT_EQ(told, (std::vector<std::string>{"second|second", "third|third"}));
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.back().toStdString(), "third") << "the box keeps the last text";
  for (const QString& label : labels) EXPECT_TRUE(label == "second" || label == "third") << label.toStdString();
}

TEST_F(RequestRunnerTest, EachWindowHasOneRunnerAndTheProgramWaitsForOneThingAtATime) {
  QWidget other;
  auto* inner = new QLineEdit(&window_);
  EXPECT_EQ(&TRequestRunner::Of(inner), &TRequestRunner::Of(&window_));
  EXPECT_NE(&TRequestRunner::Of(&other), &TRequestRunner::Of(&window_));
  EXPECT_EQ(&TRequestRunner::Of(nullptr), &TRequestRunner::Of(nullptr));

  // A wait that comes while another window's runner waits (a timer's
  // work) runs nothing: it would hold the first one up.
  struct TCase {
    const char* Name;
    std::function<TRequestRunner&()> Second;
  } cases[] = {
      {"another window", [&]() -> TRequestRunner& { return TRequestRunner::Of(&other); }},
      {"no window", []() -> TRequestRunner& { return TRequestRunner::Of(nullptr); }},
      {"a runner of its own", [&]() -> TRequestRunner& {
         static TRequestRunner* own = new TRequestRunner(&window_);
         return *own;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner::TOutcome nested = TRequestRunner::TOutcome::Done;
    bool nestedRan = false, sawRunning = false;
    QTimer::singleShot(50, &window_, [&] {
      sawRunning = TRequestRunner::AnyRunning();
      nested = c.Second().Run([&] { nestedRan = true; }, {});
    });
    EXPECT_EQ(TRequestRunner::Of(&window_).Run([] { Sleep(300); }, {}), TRequestRunner::TOutcome::Done);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(nested, TRequestRunner::TOutcome::Busy);
    EXPECT_FALSE(nestedRan);
    EXPECT_FALSE(TRequestRunner::AnyRunning());
  }
  // Input to every window of the program waits, not only the runner's.
  auto* otherEdit = new QLineEdit(&other);
  other.show();
  QTimer::singleShot(50, &window_, [&] { QTest::keyClicks(otherEdit, "typed"); });
  EXPECT_EQ(TRequestRunner::Of(&window_).Run([] { Sleep(200); }, {}), TRequestRunner::TOutcome::Done);
  EXPECT_EQ(otherEdit->text(), "");
}

TEST_F(RequestRunnerTest, AWindowOfTheCallersOwnStandsInForTheBusyBox) {
  QDialog progress(&window_);
  progress.setObjectName("Progress");
  auto* edit = new QLineEdit(&progress);
  bool shownEarly = false, typed = false;
  qint64 shownAfterMs = -1;
  QElapsedTimer clock;
  clock.start();
  QTimer* t = Every10ms([&] {
    if (clock.elapsed() < TRequestRunner::BusyDelayMs - 50 && progress.isVisible()) shownEarly = true;
    if (shownAfterMs < 0 && progress.isVisible()) {
      shownAfterMs = clock.elapsed();
      EXPECT_EQ(TRequestRunner::Of(&window_).BusyBox(), &progress);
    }
    // The caller's window takes input while the work runs.
    if (progress.isVisible() && !typed) {
      typed = true;
      QTest::keyClicks(edit, "ok");
    }
  });
  EXPECT_EQ(TRequestRunner::Of(&window_).RunWith(&progress, [] { Sleep(600); }, {}), TRequestRunner::TOutcome::Done);
  t->stop();
  EXPECT_FALSE(shownEarly);
  EXPECT_GE(shownAfterMs, TRequestRunner::BusyDelayMs - 50);
  EXPECT_FALSE(progress.isVisible());
  EXPECT_EQ(edit->text(), "ok");
  // The window is the caller's: it outlives the wait.
  EXPECT_EQ(TRequestRunner::Of(&window_).BusyBox(), nullptr);
}

// A pause (a splash kept up to be read) is a wait like any: another wait
// that comes meanwhile runs nothing, input waits, and no box comes up.
// A pause needs no thread either: the splash that waits with it stays up
// as long on a machine that makes none.
TEST_F(RequestRunnerTest, APauseIsTheProgramsWaitWithoutABox) {
  NoNewThreads none;
  bool nestedRan = false, sawRunning = false;
  std::optional<TRequestRunner::TOutcome> nested;
  bool boxShown = false;
  QTimer* look = Every10ms([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) boxShown |= w->objectName() == "BusyBox" && w->isVisible();
  });
  // Queued before the pause: it runs inside the pause's wait.
  QMetaObject::invokeMethod(
      &window_,
      [&] {
        sawRunning = TRequestRunner::AnyRunning();
        nested = TRequestRunner::Of(nullptr).Run([&] { nestedRan = true; }, {});
        QTest::keyClicks(edit_, "typed");
      },
      Qt::QueuedConnection);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(TRequestRunner::Of(&window_).Pause(2 * TRequestRunner::BusyDelayMs), TRequestRunner::TOutcome::Done);
  EXPECT_GE(clock.elapsed(), 2 * TRequestRunner::BusyDelayMs - 10);
  look->stop();
  EXPECT_TRUE(sawRunning);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(*nested, TRequestRunner::TOutcome::Busy);
  EXPECT_FALSE(nestedRan);
  EXPECT_EQ(edit_->text(), "");
  EXPECT_FALSE(boxShown);
  EXPECT_FALSE(TRequestRunner::AnyRunning());
}

TEST_F(RequestRunnerTest, ATipClosingDuringAWaitStopsNothing) {
  TRequestRunner runner(&window_);
  auto* tip = new QLabel("tip", &window_, Qt::ToolTip);
  tip->show();
  std::atomic<bool> closed{false};
  EXPECT_EQ(runner.Run([&] {
    // As Qt hides a tip: close() from the GUI thread while the wait runs.
    QMetaObject::invokeMethod(tip, [&] {
      tip->close();
      closed = true;
    });
    while (!closed) Sleep(10);
  }, {}), TRequestRunner::TOutcome::Done);
  EXPECT_FALSE(tip->isVisible());
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(RequestRunnerTest, AWindowClosedDuringAWaitGoesOnceTheBoxAfterTheWaitIsRead) {
  TRequestRunner runner(&window_);
  std::atomic<bool> stop{false};
  QTimer::singleShot(50, &window_, [&] {
    window_.close();
    stop = true;
  });
  EXPECT_EQ(runner.Run([&] {
    while (!stop) Sleep(10);
  }, {}), TRequestRunner::TOutcome::Cancelled);
  EXPECT_TRUE(window_.isVisible()) << "closed from the event loop, after the wait";
  // What the stopped work says after its wait: the window stays under the
  // box until the box is closed.
  QDialog box(&window_);
  bool shownUnderTheBox = false;
  QTimer::singleShot(500, &box, [&] {
    shownUnderTheBox = window_.isVisible();
    box.accept();
  });
  box.exec();
  EXPECT_TRUE(shownUnderTheBox);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_.isVisible(); }, 10000));
}
