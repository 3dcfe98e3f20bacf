// Test support for the wizard's pages: a named child widget, the modal
// dialogs of one type answered as they come up, and the busy box stopped
// once the server has answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "support/TcpRelay.h"

namespace setlow_test {

// The child widget of Parent named Name (a failure when there is none).
template <typename T>
T* Child(QObject* Parent, const char* Name) {
  T* w = Parent->findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(w, nullptr) << Name;
  return w;
}

// Runs Steps on the modal dialog of type T once it is up; each step may
// close it. Steps left over when the dialog closed are a failure.
template <typename T>
class ModalDriver {
 public:
  explicit ModalDriver(std::vector<std::function<void(T*)>> Steps) : FSteps(std::move(Steps)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
      if (d == nullptr || FNext >= FSteps.size()) return;
      FSteps[FNext++](d);
    });
    FTimer.start(20);
  }
  ~ModalDriver() { EXPECT_EQ(FNext, FSteps.size()) << "steps left"; }

 private:
  std::vector<std::function<void(T*)>> FSteps;
  std::size_t FNext = 0;
  QTimer FTimer;
};

// Presses Esc on the busy box once the relay holds a reply: the server has
// done what it was asked and the program still waits. Once per showing of
// the box: a stopped wait may take a moment to end (a loaded machine), and
// its box stays up meanwhile, its Cancel off; such a box is not pressed.
class StopWhenHeld {
 public:
  explicit StopWhenHeld(castra_test::TcpRelay& Relay) {
    QObject::connect(&FTimer, &QTimer::timeout, [&Relay, this] {
      QWidget* box = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != "BusyBox" || !w->isVisible()) continue;
        auto* cancel = w->findChild<QPushButton*>("BusyCancelBtn");
        box = w;
        if (cancel != nullptr && !cancel->isEnabled()) FPressed = true;
      }
      if (box == nullptr) FPressed = false;
      if (box == nullptr || FPressed || !Relay.WaitHeld(0)) return;
      FPressed = true;
      ++Stops;
      QTest::keyClick(box, Qt::Key_Escape);
    });
    FTimer.start(20);
  }
  int Stops = 0;

 private:
  QTimer FTimer;
  bool FPressed = false;  // Esc pressed on the box that shows now
};

}  // namespace setlow_test
