// The objects Qt makes on one thread while a TMadeObjects stands, caught
// through Qt's exported table of hooks for tools (QtCore's qtHookData, the
// one GammaRay and the debuggers' helpers use): a function called with
// every QObject as it is made, and one as it is destroyed. Several may
// stand at once; hooks a tool set before are handed on. Where Qt's table
// is not of the form known (its first places have stood since its
// version 1), nothing is caught.
#pragma once

#include <thread>
#include <unordered_set>

class QObject;
class QThread;

namespace castra::ui {

class TMadeObjects {
 public:
  // Catches what the calling thread makes from now on.
  TMadeObjects();
  ~TMadeObjects();
  TMadeObjects(const TMadeObjects&) = delete;
  TMadeObjects& operator=(const TMadeObjects&) = delete;

  // A thread object of class ClassName (any class: nullptr) made meanwhile
  // and still standing; nullptr when there is none.
  QThread* Thread(const char* ClassName) const;

 private:
  static void Added(QObject* Object);
  static void Removed(QObject* Object);

  std::thread::id FOwner = std::this_thread::get_id();
  std::unordered_set<QObject*> FMade;
  bool FCatching = false;
};

}  // namespace castra::ui
