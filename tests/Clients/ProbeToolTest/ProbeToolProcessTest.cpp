// ProbeTool as a program of its own: one window per user whatever the
// starts (a second start, two at once, after a crash), the window's place
// on a real X server without a window manager and on a desktop with one
// (its frame right below the tool bar's, shrunk or moved above the bar
// where the room below is too low; every tool so on a small screen), and
// the start-up boxes answered with the keyboard there.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSize>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/SessionCalls.h"
#include "Clients/common/ui/SingleInstance.h"
#include "support/CastraServer.h"
#include "support/XDisplay.h"
#include "ProbeTool/ProbeToolForm.h"

using castra_test::WaitUntil;
using castra_test::XDisplay;

namespace {

// The least client size a window asks of the window manager (invalid when
// it asks none).
QSize LeastSize(const XDisplay& X, const QString& Window) {
  const QString hints = castra_test::RunTool("xprop", {"-id", Window, "WM_NORMAL_HINTS"}, X.Env());
  const QRegularExpressionMatch m = QRegularExpression("minimum size: (\\d+) by (\\d+)").match(hints);
  return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

class ProbeToolProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new castra_test::CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("SESSION", "ONLINE"));
  }
  static void TearDownTestSuite() { delete server_; }

  void TearDown() override {
    for (auto& p : tools_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
  }

  QProcessEnvironment Env(const QProcessEnvironment& Base = QProcessEnvironment::systemEnvironment()) {
    QProcessEnvironment env = Base;
    if (!env.contains("QT_QPA_PLATFORM") || env.value("QT_QPA_PLATFORM") != "xcb") {
      env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    env.insert("XDG_RUNTIME_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
    env.insert("CASTRA_LOG_PORT", QString::number(server_->Log().Port()));
    env.insert("CASTRA_DIALOG_LOG", dir_.filePath("boxes.log"));
    return env;
  }

  // Starts ProbeTool (or another tool) as the tool bar client does: "*" in place of the token,
  // the token itself in the environment.
  QProcess* Start(const QStringList& Params, const QProcessEnvironment& Env, const std::string& Token = "",
                  const QString& Program = PROBETOOL_PATH) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = Env;
    if (!Token.empty()) env.insert("CASTRA_SESSION_TOKEN", QString::fromStdString(Token));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(Program, Params);
    EXPECT_TRUE(p->waitForStarted(5000));
    tools_.push_back(std::move(p));
    return tools_.back().get();
  }

  // The parameters with this test's own UID, so that its start lines are
  // told apart from other tests'.
  QStringList ToolParams(const QStringList& Window = {}) {
    return QStringList{"127.0.0.1", QString::number(server_->Port()), Uid(), "*"} + Window;
  }
  QString Uid() const {
    return QString("U-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Waits until Count start lines of this test's UID have been logged.
  bool Started(int Count) {
    const std::string needle = "FormCreate:ProbeTool start.. UserUID = " + Uid().toStdString();
    return WaitUntil([&] {
      int n = 0;
      for (const auto& l : server_->Log().Lines()) n += l.find(needle) != std::string::npos;
      return n >= Count;
    });
  }

  std::string Token() { return session_test::NewSession(*server_, {{"LoginName", "probe"}}); }

  int Running() {
    int n = 0;
    for (auto& p : tools_) n += p->state() == QProcess::Running;
    return n;
  }

  // Waits for a process to end; its exit code (-1 when it did not).
  static int Ended(QProcess* P, int TimeoutMs = 10000) {
    if (!P->waitForFinished(TimeoutMs) || P->exitStatus() != QProcess::NormalExit) return -1;
    return P->exitCode();
  }

  QString Boxes() {
    QFile f(dir_.filePath("boxes.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  static castra_test::CastraServer* server_;
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<QProcess>> tools_;
};

castra_test::CastraServer* ProbeToolProcess::server_ = nullptr;

}  // namespace

TEST_F(ProbeToolProcess, ASecondStartBringsTheFirstForwardAndEnds) {
  QProcess* first = Start(ToolParams(), Env(), Token());
  ASSERT_TRUE(Started(1)) << "the first never started";
  QProcess* second = Start(ToolParams(), Env(), Token());
  EXPECT_EQ(Ended(second), 0);
  EXPECT_EQ(first->state(), QProcess::Running);
  // The tool bar client's "close" at its end is acknowledged and ends it.
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "close"));
  EXPECT_EQ(Ended(first), 0);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().toStdString();
}

TEST_F(ProbeToolProcess, StartsAtTheSameMomentEndWithOneWindow) {
  const std::string token = Token();
  for (int i = 0; i < 3; ++i) Start(ToolParams(), Env(), token);
  // Every start but one ends by itself, with no box.
  EXPECT_TRUE(WaitUntil([&] { return Running() == 1; }, 20000));
  // The one left holds the single-instance socket and answers on it.
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "raise"));
  EXPECT_EQ(Running(), 1);
  for (auto& p : tools_) {
    if (p->state() != QProcess::Running) EXPECT_EQ(p->exitCode(), 0);
  }
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "close"));
  EXPECT_TRUE(WaitUntil([&] { return Running() == 0; }));
}

TEST_F(ProbeToolProcess, AStartAfterACrashTakesOverTheSocketLeftBehind) {
  QProcess* crashed = Start(ToolParams(), Env(), Token());
  ASSERT_TRUE(Started(1));
  ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
  crashed->waitForFinished(5000);
  ASSERT_TRUE(QFile::exists(castra::ui::TSingleInstance::SocketPath("ProbeTool")));

  QProcess* next = Start(ToolParams(), Env(), Token());
  ASSERT_TRUE(Started(2));
  EXPECT_EQ(next->state(), QProcess::Running);
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "raise"));
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "close"));
  EXPECT_EQ(Ended(next), 0);
}

TEST_F(ProbeToolProcess, UnderXWithoutAWindowManagerTheWindowStandsBelowTheToolBar) {
  if (!XDisplay::Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
  XDisplay x;
  ASSERT_TRUE(x.Ok());
  QProcess* tool = Start(ToolParams({"100", "50", "800", "38"}), Env(x.Env()), Token());
  QStringList windows;
  ASSERT_TRUE(WaitUntil([&] { return !(windows = x.Windows("^ProbeTool ver")).isEmpty(); }))
      << Boxes().toStdString();
  EXPECT_EQ(windows.size(), 1);
  std::map<QString, int> g = x.Geometry(windows.first());
  EXPECT_EQ(g["X"], 50);
  EXPECT_EQ(g["Y"], 138);
  EXPECT_EQ(g["WIDTH"], 800);
  EXPECT_EQ(g["HEIGHT"], 600);

  // A second start leaves one window on the screen.
  QProcess* again = Start(ToolParams(), Env(x.Env()), Token());
  EXPECT_EQ(Ended(again), 0);
  EXPECT_EQ(x.Windows("^ProbeTool").size(), 1);
  EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "close"));
  EXPECT_EQ(Ended(tool), 0);
}

TEST_F(ProbeToolProcess, OnADesktopAToolStandsRightBelowTheToolBarOrAboveItWithoutRoom) {
  if (!XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  XDisplay x(true);
  ASSERT_TRUE(x.Ok());
  // On 1280 x 1024; ProbeTool's contents take at least 480 x 320.
  struct TCase {
    const char* Name;
    QStringList Bar;     // top, left, width, height of the tool bar's frame
    int ClientWidth;     // the tool's client width
    int Top, Bottom;     // where its frame stands (-1: not asked)
  } cases[] = {
      {"room below: the frame's top is the bar's foot", {"100", "50", "800", "38"}, 800, 138, -1},
      {"a bar narrower than the tool", {"100", "50", "300", "38"}, probetool::MinimumWidth, 138, -1},
      {"too little room below: shrunk to it", {"525", "240", "800", "38"}, 800, 563, 1024},
      {"no room below even at its least: above the bar", {"900", "240", "800", "38"}, 800, -1, 900},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcess* tool = Start(ToolParams(c.Bar), Env(x.Env()), Token());
    QStringList windows;
    ASSERT_TRUE(WaitUntil([&] { return !(windows = x.Windows("^ProbeTool ver")).isEmpty(); })) << Boxes().toStdString();
    // Measured once the window manager framed it and the tool placed it
    // by that frame.
    const int left = c.Bar[1].toInt();
    std::map<QString, int> g;
    QList<int> frame;
    WaitUntil([&] {
      frame = x.FrameExtents(windows.first());
      g = x.FrameGeometry(windows.first());
      return frame[2] > 0 && g["X"] == left && (c.Top < 0 || g["Y"] == c.Top) &&
             (c.Bottom < 0 || g["Y"] + g["HEIGHT"] == c.Bottom);
    });
    EXPECT_EQ(g["X"], left);
    EXPECT_EQ(g["WIDTH"], c.ClientWidth + frame[0] + frame[1]);
    if (c.Top >= 0) EXPECT_EQ(g["Y"], c.Top);
    if (c.Bottom >= 0) EXPECT_EQ(g["Y"] + g["HEIGHT"], c.Bottom);
    const int clientHeight = g["HEIGHT"] - frame[2] - frame[3];
    EXPECT_GE(clientHeight, probetool::MinimumHeight);
    EXPECT_LE(clientHeight, 600);
    if (c.Bottom < 0 || c.Top < 0) EXPECT_EQ(clientHeight, 600) << "room enough: its full height";
    EXPECT_TRUE(castra::ui::TSingleInstance::Send("ProbeTool", "close"));
    EXPECT_EQ(Ended(tool), 0);
  }
}

TEST_F(ProbeToolProcess, OnASmallScreenEveryToolStandsRightBelowTheToolBarOrAboveItInsideTheScreen) {
  if (!XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  // 1280 x 800, the tool bar's client area at y 409-446: its frame (with
  // openbox's title bar and foot) from 389 to 451, and 348 rows below it.
  XDisplay x(true, QSize(1280, 800));
  ASSERT_TRUE(x.Ok());
  const QStringList bar = {"389", "100", "548", "63"};
  const int barTop = 389, below = 452, foot = 800;
  struct TCase {
    const char* Program;
    const char* Caption;
  } cases[] = {
      {PROBETOOL_PATH, "^ProbeTool ver"}, {MULGRAVE_PATH, "Mulgrave ver"},   {CADWIN_PATH, "Cadwin ver"},
      {VESPER_PATH, "Vesper ver"},        {JOBROSTER_PATH, "^タスク管理"}, {HADLEY_PATH, "^ログインセッション管理"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Program);
    QProcess* tool = Start(ToolParams(bar), Env(x.Env()), Token(), c.Program);
    QStringList windows;
    ASSERT_TRUE(WaitUntil([&] { return !(windows = x.Windows(c.Caption)).isEmpty(); }, 20000))
        << Boxes().toStdString();
    // Measured once the window manager framed it and the tool placed it by
    // that frame, right below the bar or right above it, inside the screen.
    std::map<QString, int> g;
    QList<int> frame;
    WaitUntil([&] {
      frame = x.FrameExtents(windows.first());
      g = x.FrameGeometry(windows.first());
      return frame[2] > 0 && g["X"] == 100 && (g["Y"] == below || g["Y"] + g["HEIGHT"] == barTop) && g["Y"] >= 0 &&
             g["Y"] + g["HEIGHT"] <= foot;
    }, 20000);
    const QSize least = LeastSize(x, windows.first());
    ASSERT_TRUE(least.isValid());
    EXPECT_EQ(g["X"], 100);
    EXPECT_EQ(g["WIDTH"], std::max(548, least.width()) + frame[0] + frame[1]);
    if (least.height() + frame[2] + frame[3] <= foot - below) {
      EXPECT_EQ(g["Y"], below) << "right below the tool bar";
    } else {
      EXPECT_EQ(g["Y"] + g["HEIGHT"], barTop) << "right above the tool bar, too high for the room below";
    }
    EXPECT_GE(g["Y"], 0);
    EXPECT_LE(g["Y"] + g["HEIGHT"], foot) << "runs off the screen's foot";
    EXPECT_GE(g["HEIGHT"] - frame[2] - frame[3], least.height());
    tool->kill();
    tool->waitForFinished(5000);
  }
}

TEST_F(ProbeToolProcess, UnderXTheStartUpBoxesShowAndEnterEndsTheProgram) {
  if (!XDisplay::Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
  XDisplay x;
  ASSERT_TRUE(x.Ok());
  struct Case {
    QStringList Params;
    QString Logged;
  };
  const Case cases[] = {
      {{}, "Stop\t単独では起動できません。Farrow から起動してください (ProbeTool-FormCreate-001)\n"},
      {{"127.0.0.1", QString::number(server_->Port()), "U-probe", "no-such-token"},
       "Stop\tログインされていません。アプリケーションを起動しなおしてください "
       "(ProbeTool-FormCreate-002)\n"},
  };
  for (const Case& c : cases) {
    QFile::remove(dir_.filePath("boxes.log"));
    QProcess* tool = Start(c.Params, Env(x.Env()));
    ASSERT_TRUE(WaitUntil([&] { return Boxes() == c.Logged; })) << Boxes().toStdString();
    // The box is a window captioned with the application title.
    QStringList boxes;
    ASSERT_TRUE(WaitUntil([&] { return !(boxes = x.Windows("^ProbeTool$")).isEmpty(); }));
    EXPECT_TRUE(x.Key(boxes.first(), "Return"));
    EXPECT_EQ(Ended(tool), 0);
  }
}
