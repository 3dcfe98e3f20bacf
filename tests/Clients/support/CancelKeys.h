// Test support: the user's Esc in each wait's busy box. Once a busy box
// of the program shows and When() holds (the relay holds the reply: the
// server has done the request), Esc is typed into it, once per box. Pressed
// counts the boxes that took it: one Cancel should end one wait, and a
// flow that starts another wait after it shows a second box. After() runs
// right after each Esc (let the relay pass replies again, say).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace castra_test {

class CancelKeys {
 public:
  explicit CancelKeys(std::function<bool()> When = [] { return true; }, std::function<void()> After = {})
      : FWhen(std::move(When)), FAfter(std::move(After)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start(10);
  }

  int Pressed() const { return FPressed; }

 private:
  void Look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QDialog*>(w);
      if (box == nullptr || box->objectName() != "BusyBox" || !box->isVisible() || box == FLast) continue;
      // A wait without Cancel (a step that must run on) takes no Esc.
      auto* cancel = box->findChild<QPushButton*>("BusyCancelBtn");
      if (cancel == nullptr || !cancel->isVisible() || !cancel->isEnabled()) continue;
      if (!FWhen()) return;
      FLast = box;
      ++FPressed;
      QTest::keyClick(box, Qt::Key_Escape);
      if (FAfter) FAfter();
    }
  }

  std::function<bool()> FWhen;
  std::function<void()> FAfter;
  QTimer FTimer;
  QPointer<QDialog> FLast;
  int FPressed = 0;
};

}  // namespace castra_test
