// Test support: presses the busy box's Cancel as a user does, once the box
// is up with Cancel and the test's condition holds (a reply held by the
// relay, say), and then runs the test's After on the GUI thread while the
// wait goes on (let the relay pass replies again, thaw the server). It
// looks every 10 ms from the event loop the runner's wait keeps turning,
// so it waits on states, never on a fixed time. With AtStep it presses only
// once the box shows that step: on a loaded machine the box may come up
// before the work's thread has named its step.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <utility>

namespace castra_test {

// How soon a wait that Cancel stopped must end: far below every time-out
// of the requests (a minute and more), so a wait ended by its time-out
// fails, and wide enough for a loaded machine's scheduling.
inline constexpr qint64 kCancelEndsWithinMs = 5000;

class BusyCancel : public QObject {
 public:
  explicit BusyCancel(std::function<bool()> When = {}, std::function<void()> After = {}, QString AtStep = {})
      : FWhen(std::move(When)), FAfter(std::move(After)), FAtStep(std::move(AtStep)) {
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
    FTimer.start(10);
  }

  bool Pressed() const { return FPressed; }
  // Milliseconds since the press (-1 before it).
  qint64 SincePress() const { return FClock.isValid() ? FClock.elapsed() : -1; }
  // The box's text when Cancel was pressed (the step in flight).
  const QString& Step() const { return FStep; }

 private:
  void Look() {
    if (FPressed) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "BusyBox" || !w->isVisible()) continue;
      auto* cancel = w->findChild<QPushButton*>("BusyCancelBtn");
      if (cancel == nullptr || !cancel->isVisible() || !cancel->isEnabled()) continue;
      if (FWhen && !FWhen()) return;
      auto* label = w->findChild<QLabel*>("BusyLabel");
      if (label != nullptr) FStep = label->text();
      if (!FAtStep.isEmpty() && FStep != FAtStep) return;
      FPressed = true;
      FTimer.stop();
      FClock.start();
      cancel->click();
      if (FAfter) FAfter();
      return;
    }
  }

  std::function<bool()> FWhen;
  std::function<void()> FAfter;
  QString FAtStep;
  QTimer FTimer;
  bool FPressed = false;
  QString FStep;
  QElapsedTimer FClock;
};

}  // namespace castra_test
