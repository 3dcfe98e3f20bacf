// Test support: a virtual X server of the test's own, and the X tools that
// look at its windows.
//
// Xvfb picks a free display number itself (-displayfd), so tests running
// side by side never meet; it is killed with the object. No window manager
// runs: windows stand exactly where their programs put them.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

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

class XDisplay {
 public:
  static bool Available() {
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
           !QStandardPaths::findExecutable("xdotool").isEmpty();
  }

  XDisplay() {
    FXvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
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

  ~XDisplay() {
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

  // Focuses a window and types Keys into it ("Return", "Escape").
  bool Key(const QString& Window, const QString& Keys) const {
    int status = -1;
    Tool({"windowactivate", "--sync", Window}, &status);
    if (status != 0) Tool({"windowfocus", "--sync", Window}, &status);
    Tool({"key", "--clearmodifiers", Keys}, &status);
    return status == 0;
  }

 private:
  QProcess FXvfb;
  QString FName;
};

}  // namespace castra_test
