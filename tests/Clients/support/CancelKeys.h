// Test support: the user's Esc in each wait's busy box. Once a busy box
// of the program shows and When() holds (the relay holds the reply: the
// server has done the request), Esc is typed into it, once per box. Pressed
// counts the boxes that took it: one Cancel should end one wait, and a
// flow that starts another wait after it shows a second box.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace castra_test {

class CancelKeys {
 public:
  explicit CancelKeys(std::function<bool()> When = [] { return true; }) : FWhen(std::move(When)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start(10);
  }

  int Pressed() const { return FPressed; }

 private:
  void Look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QDialog*>(w);
      if (box == nullptr || box->objectName() != "BusyBox" || !box->isVisible() || box == FLast) continue;
      if (!FWhen()) return;
      FLast = box;
      ++FPressed;
      QTest::keyClick(box, Qt::Key_Escape);
    }
  }

  std::function<bool()> FWhen;
  QTimer FTimer;
  QPointer<QDialog> FLast;
  int FPressed = 0;
};

}  // namespace castra_test
