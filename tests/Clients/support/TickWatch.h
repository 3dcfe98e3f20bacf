// Test support: watches a timer's ticks and the message boxes that open
// inside them. Timer work never opens a box within its tick (a box's event
// loop would run the timers again inside it): the box is posted and opens
// after the tick has returned.
#pragma once

#include <QEvent>
#include <QTimer>

#include "support/ScriptedDialogs.h"

namespace castra_test {

class TickWatch : public QObject {
 public:
  TickWatch(QTimer* Timer, const ScriptedDialogs& Dialogs) : QObject(Timer), FDialogs(Dialogs) {
    Timer->installEventFilter(this);
  }

  int Ticks = 0;             // ticks that have returned
  int BoxesInsideTicks = 0;  // message boxes opened before their tick returned

 protected:
  // Runs the tick itself, so that what it opened before returning is seen.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::Timer) return false;
    const std::size_t before = FDialogs.Boxes.size();
    Watched->event(Event);
    BoxesInsideTicks += static_cast<int>(FDialogs.Boxes.size() - before);
    ++Ticks;
    return true;
  }

 private:
  const ScriptedDialogs& FDialogs;
};

}  // namespace castra_test
