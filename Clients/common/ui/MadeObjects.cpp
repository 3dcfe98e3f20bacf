/*
 * Keeps a live set of the QObjects one thread makes, by putting two functions of its own into Qt's
 * hook table. The first catcher to stand installs them and the last to go puts the earlier entries
 * back. In between, Added and Removed update the catchers' sets under one shared lock, then call
 * the earlier hook, and Thread searches a set under that lock.
 */
#include "Clients/common/ui/MadeObjects.h"

#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// Qt's table of hooks for tools (QtCore's private qhooks_p.h).
extern Q_CORE_EXPORT quintptr qtHookData[];

namespace castra::ui {

namespace {

// Places in Qt's table.
enum : int { HookDataVersion = 0, HookDataSize = 1, AddQObject = 3, RemoveQObject = 4 };
using THook = void (*)(QObject*);

// The catchers standing and the hooks they took the places of.
struct THooks {
  std::mutex Lock;
  std::vector<TMadeObjects*> Standing;
  quintptr NextAdd = 0;
  quintptr NextRemove = 0;
};

// Built on first use, so a catcher made during static initialization finds it ready.
THooks& Hooks() {
  static THooks hooks;
  return hooks;
}

}  // namespace

TMadeObjects::TMadeObjects() {
  // Place 4 is read below, so a size of 4 is refused and 5 passes.
  if (qtHookData[HookDataVersion] < 1 || qtHookData[HookDataSize] <= RemoveQObject) return;
  THooks& hooks = Hooks();
  std::lock_guard lock(hooks.Lock);
  // A second catcher saving the entries again would store Added as its own next hook, which would
  // then call itself without end.
  if (hooks.Standing.empty()) {
    hooks.NextAdd = qtHookData[AddQObject];
    hooks.NextRemove = qtHookData[RemoveQObject];
    qtHookData[AddQObject] = reinterpret_cast<quintptr>(&Added);
    qtHookData[RemoveQObject] = reinterpret_cast<quintptr>(&Removed);
  }
  hooks.Standing.push_back(this);
  FCatching = true;
}

TMadeObjects::~TMadeObjects() {
  if (!FCatching) return;
  THooks& hooks = Hooks();
  std::lock_guard lock(hooks.Lock);
  hooks.Standing.erase(std::remove(hooks.Standing.begin(), hooks.Standing.end(), this), hooks.Standing.end());
  if (hooks.Standing.empty()) {
    qtHookData[AddQObject] = hooks.NextAdd;
    qtHookData[RemoveQObject] = hooks.NextRemove;
  }
}

QThread* TMadeObjects::Thread(const char* ClassName) const {
  std::lock_guard lock(Hooks().Lock);
  for (QObject* o : FMade) {
    auto* thread = qobject_cast<QThread*>(o);
    // The class is asked here because an object is still under construction when Added sees it.
    // The name must match exactly; a subclass does not count.
    if (thread != nullptr && (ClassName == nullptr || std::strcmp(thread->metaObject()->className(), ClassName) == 0)) {
      return thread;
    }
  }
  return nullptr;
}

void TMadeObjects::Added(QObject* Object) {
  quintptr next = 0;
  {
    THooks& hooks = Hooks();
    std::lock_guard lock(hooks.Lock);
    const std::thread::id here = std::this_thread::get_id();
    for (TMadeObjects* c : hooks.Standing) {
      if (c->FOwner == here) c->FMade.insert(Object);
    }
    next = hooks.NextAdd;
  }
  // Called with the lock released: a hook that makes a QObject itself comes back into Added, and
  // the mutex is not recursive.
  if (next != 0) reinterpret_cast<THook>(next)(Object);
}

void TMadeObjects::Removed(QObject* Object) {
  quintptr next = 0;
  {
    THooks& hooks = Hooks();
    std::lock_guard lock(hooks.Lock);
    // No owner check: an object may be destroyed on another thread, and a pointer left behind
    // would be read by Thread.
    for (TMadeObjects* c : hooks.Standing) c->FMade.erase(Object);
    next = hooks.NextRemove;
  }
  if (next != 0) reinterpret_cast<THook>(next)(Object);
}

}  // namespace castra::ui
