// Test support: the user's Cancel on a busy box. The box comes up after the
// runner's delay, or later on a loaded machine; the canceller looks for it
// from the event loop (the runner's wait serves it) until it stands and
// then presses its Cancel, never at a fixed moment.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace castra_test {

// How soon a wait that Cancel stopped must end: far below every time-out
// of the requests (a minute and more), so a wait ended by its time-out
// fails, and wide enough for a loaded machine's scheduling.
inline constexpr qint64 kCancelEndsWithinMs = 5000;

class TBusyCanceller {
 public:
  // Presses Cancel of the first busy box that shows (with Step on it, when
  // Step is given), then runs Then (e.g. lets a frozen server go on).
  explicit TBusyCanceller(QString Step = {}, std::function<void()> Then = {})
      : FWanted(std::move(Step)), FThen(std::move(Then)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start(20);
  }

  bool Pressed() const { return FClock.isValid(); }
  // Milliseconds since the press (-1 before it).
  qint64 SincePress() const { return FClock.isValid() ? FClock.elapsed() : -1; }
  // What the box said when Cancel was pressed.
  const QString& Step() const { return FStep; }

 private:
  void Look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QLatin1String("BusyBox") || !w->isVisible()) continue;
      auto* label = w->findChild<QLabel*>(QStringLiteral("BusyLabel"));
      auto* cancel = w->findChild<QPushButton*>(QStringLiteral("BusyCancelBtn"));
      if (cancel == nullptr || !cancel->isEnabled()) continue;
      const QString said = label != nullptr ? label->text() : QString();
      if (!FWanted.isEmpty() && said != FWanted) continue;
      FTimer.stop();
      FStep = said;
      FClock.start();
      cancel->click();
      if (FThen) FThen();
      return;
    }
  }

  QString FWanted;
  std::function<void()> FThen;
  QString FStep;
  QElapsedTimer FClock;
  QTimer FTimer;
};

}  // namespace castra_test
