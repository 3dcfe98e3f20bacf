// Test support: a virtual X server of the test's own, and the X tools that
// look at its windows.
//
// Xvfb picks a free display number itself (-displayfd), so tests running
// side by side never meet; it is killed with the object. Without a window
// manager windows stand exactly where their programs put them; with one
// (openbox, as on a desktop) they get frames, focus and placement from it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <map>
#include <memory>

namespace castra_test {

// Runs a program to its end (at most TimeoutMs) and returns its standard
// output; Status gets its exit code (-1 when it did not end or start).
inline QString RunTool(const QString& Program, const QStringList& Args,
                       const QProcessEnvironment& Env, int* Status = nullptr, int TimeoutMs = 10000) {
  QProcess p;
  p.setProcessEnvironment(Env);
  p.start(Program, Args);
  bool ended = p.waitForStarted(TimeoutMs) && p.waitForFinished(TimeoutMs);
  if (!ended) {
    p.kill();
    p.waitForFinished(2000);
  }
  if (Status != nullptr) *Status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Polls Check until it holds or TimeoutMs has passed, serving the event
// loop meanwhile (a QProcess learns of its child's end there).
template <typename F>
bool WaitUntil(F Check, int TimeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (Check()) return true;
    if (clock.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
}

// As RunTool, serving the event loop while the program runs: for tools
// that wait on a window of this process (xdotool windowactivate --sync).
inline QString RunToolServing(const QString& Program, const QStringList& Args,
                              const QProcessEnvironment& Env, int* Status = nullptr, int TimeoutMs = 10000) {
  QProcess p;
  p.setProcessEnvironment(Env);
  p.start(Program, Args);
  bool ended = p.waitForStarted(TimeoutMs) &&
               WaitUntil([&] { return p.state() == QProcess::NotRunning; }, TimeoutMs);
  if (!ended) {
    p.kill();
    p.waitForFinished(2000);
  }
  if (Status != nullptr) *Status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

class XDisplay {
 public:
  static bool Available(bool WindowManager = false) {
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
           !QStandardPaths::findExecutable("xdotool").isEmpty() &&
           (!WindowManager || (!QStandardPaths::findExecutable("openbox").isEmpty() &&
                               !QStandardPaths::findExecutable("xprop").isEmpty() &&
                               !QStandardPaths::findExecutable("xwininfo").isEmpty()));
  }

  // WindowManager: openbox runs on the display (Ok() only once it manages
  // it). Screen: the screen's size.
  explicit XDisplay(bool WindowManager = false, QSize Screen = QSize(1280, 1024)) {
    Start(Screen);
    if (FName.isEmpty() || !WindowManager) return;
    FWm.setProcessEnvironment(Env());
    FWm.start("openbox", {"--sm-disable"});
    // openbox names itself on the root window as soon as it holds the
    // screen, then reads its settings and theme (slow on a loaded machine)
    // and only then puts up the desktop's work area and manages windows:
    // it is ready once the work area stands too.
    const bool managing = FWm.waitForStarted(5000) && WaitUntil([&] {
      if (FWm.state() != QProcess::Running) return false;
      const QString root = RunTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"}, Env());
      return root.contains("window id") && root.contains(QRegularExpression("_NET_WORKAREA\\(CARDINAL\\) = \\d"));
    }, 30000);
    if (!managing) FName.clear();
  }

 private:
  void Start(QSize Screen) {
    FXvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                         QStringLiteral("%1x%2x24").arg(Screen.width()).arg(Screen.height()), "-nolisten", "tcp",
                         "-noreset"});
    if (!FXvfb.waitForStarted(5000)) return;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 15000) {
      FXvfb.waitForReadyRead(500);
      out += FXvfb.readAllStandardOutput();
      if (FXvfb.state() != QProcess::Running) return;
    }
    bool ok = false;
    int n = out.trimmed().toInt(&ok);
    if (!ok) return;
    FName = QStringLiteral(":%1").arg(n);
  }


 public:
  ~XDisplay() {
    if (FWm.state() != QProcess::NotRunning) {
      FWm.terminate();
      if (!FWm.waitForFinished(3000)) {
        FWm.kill();
        FWm.waitForFinished(3000);
      }
    }
    if (FXvfb.state() != QProcess::NotRunning) {
      FXvfb.terminate();
      if (!FXvfb.waitForFinished(3000)) {
        FXvfb.kill();
        FXvfb.waitForFinished(3000);
      }
    }
  }

  bool Ok() const { return !FName.isEmpty(); }
  const QString& Name() const { return FName; }

  // The environment of a program that runs on this display.
  QProcessEnvironment Env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", FName);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    // A desktop session runs in a UTF-8 locale; a bare environment (a
    // fresh machine's shell, a service) may have none. Qt then writes the
    // window's WM_NAME without its Japanese, and xdotool's name search,
    // which reads it, finds no window by a Japanese caption.
    const QString ctype = !env.value("LC_ALL").isEmpty()     ? env.value("LC_ALL")
                          : !env.value("LC_CTYPE").isEmpty() ? env.value("LC_CTYPE")
                                                             : env.value("LANG");
    if (!ctype.contains("UTF-8", Qt::CaseInsensitive) && !ctype.contains("utf8", Qt::CaseInsensitive)) {
      env.remove("LC_ALL");
      env.insert("LC_CTYPE", "C.UTF-8");
    }
    return env;
  }

  // xdotool with Args on this display; its output.
  QString Tool(const QStringList& Args, int* Status = nullptr) const {
    return RunTool("xdotool", Args, Env(), Status);
  }

  // The visible windows whose name matches Pattern (a regular expression).
  QStringList Windows(const QString& Pattern) const {
    return Tool({"search", "--onlyvisible", "--name", Pattern}).split('\n', Qt::SkipEmptyParts);
  }

  // X, Y, WIDTH and HEIGHT of a window, as xdotool reports them.
  std::map<QString, int> Geometry(const QString& Window) const {
    std::map<QString, int> out;
    const QString text = Tool({"getwindowgeometry", "--shell", Window});
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
      const QStringList kv = line.split('=');
      if (kv.size() == 2) out[kv[0]] = kv[1].toInt();
    }
    return out;
  }

  // Whether the X server sends the keys to Window now: it holds the input
  // focus, where xdotool's keys go. The window manager gives the focus in
  // events of its own, and Qt may call a window active before they came (a
  // box that closed hands the activation back at once inside Qt).
  bool HasKeyboard(const QWidget* Window) const {
    return Tool({"getwindowfocus"}).trimmed() == QString::number(Window->winId());
  }

  // Activates Window and waits until it is the active one and has the
  // keyboard, asking again at most every 200 ms (an activation asked for
  // earlier, a box's, may still come and take it away); false when that
  // never came.
  bool TakeKeyboard(QWidget* Window, int TimeoutMs = 10000) const {
    QElapsedTimer asked;
    return WaitUntil(
        [&] {
          if (Window->isActiveWindow() && HasKeyboard(Window)) return true;
          if (!asked.isValid() || asked.elapsed() >= 200) {
            Window->activateWindow();
            asked.start();
          }
          return false;
        },
        TimeoutMs);
  }

  // Focuses a window and types Keys into it ("Return", "Escape").
  bool Key(const QString& Window, const QString& Keys) const {
    int status = -1;
    Tool({"windowactivate", "--sync", Window}, &status);
    if (status != 0) Tool({"windowfocus", "--sync", Window}, &status);
    Tool({"key", "--clearmodifiers", Keys}, &status);
    return status == 0;
  }

  // The frame a window manager put around a window: left, right, top and
  // bottom, from _NET_FRAME_EXTENTS (all 0 when there is none).
  QList<int> FrameExtents(const QString& Window) const {
    const QString text = RunTool("xprop", {"-id", Window, "_NET_FRAME_EXTENTS"}, Env());
    const QRegularExpressionMatch m =
        QRegularExpression("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)").match(text);
    if (!m.hasMatch()) return {0, 0, 0, 0};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
  }

  // Whether the window manager has framed a shown window of this program
  // (one on this display), and its outer rectangle then, both read from
  // the X server. Qt's QWidget::frameGeometry() keeps the frame Qt learnt
  // of at the window's last move or resize: under load that may be no
  // frame yet, or the window manager's frame before it got its size (one
  // pixel wide), and it stays so until the window moves again.
  bool Framed(const QWidget* Window) const {
    return Window->windowHandle() != nullptr && Window->windowHandle()->isExposed() &&
           FrameExtents(QString::number(Window->winId()))[2] > 0;
  }
  QRect Frame(const QWidget* Window) const {
    std::map<QString, int> g = FrameGeometry(QString::number(Window->winId()));
    return QRect(g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]);
  }

  // A window's outer rectangle, frame included: X, Y, WIDTH and HEIGHT.
  // (xwininfo's absolute place: xdotool counts a frame's offset twice.)
  std::map<QString, int> FrameGeometry(const QString& Window) const {
    std::map<QString, int> g;
    const QString text = RunTool("xwininfo", {"-id", Window}, Env());
    const std::pair<const char*, const char*> keys[] = {
        {"X", "Absolute upper-left X:"}, {"Y", "Absolute upper-left Y:"}, {"WIDTH", "Width:"}, {"HEIGHT", "Height:"}};
    for (const auto& [key, label] : keys) {
      const QRegularExpressionMatch m =
          QRegularExpression(QRegularExpression::escape(label) + "\\s*(-?\\d+)").match(text);
      g[key] = m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    const QList<int> f = FrameExtents(Window);
    return {{"X", g["X"] - f[0]}, {"Y", g["Y"] - f[2]}, {"WIDTH", g["WIDTH"] + f[0] + f[1]},
            {"HEIGHT", g["HEIGHT"] + f[2] + f[3]}};
  }

 private:
  QProcess FXvfb;
  QProcess FWm;
  QString FName;
};

// The display the test program itself runs on, with openbox
// (support/QtTestMain.cpp, CASTRA_TEST_DISPLAY=openbox); nullptr offscreen.
const XDisplay* ProgramDisplay();

}  // namespace castra_test
