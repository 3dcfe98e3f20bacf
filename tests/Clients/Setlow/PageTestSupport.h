// Test support for the wizard's pages: a named child widget, and the
// modal dialogs of one type answered as they come up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <vector>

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

}  // namespace setlow_test
