// A box asked for by timer work. A tick never opens a modal box itself: the
// box's own event loop would run the timers again inside the tick (a second
// tick would stack a second box, or find the window half-way through the
// first). TLaterBox posts the box instead; it opens from the event loop
// once the tick has returned, and what must follow it (ending a page,
// closing the window) runs after it is closed.
//
// One box at a time: while a box of this object is posted or shows, a
// further Post is dropped, so a timer that keeps ticking meanwhile (or its
// next failure) opens no second box. Give each source of boxes its own
// object; the timer that asked stays stopped, or its tick guarded, for as
// long as the box's outcome is pending.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "Clients/common/ui/Dialogs.h"

class QWidget;

namespace castra::ui {

class TLaterBox : public QObject {
 public:
  // Boxes over Parent, which owns this object.
  explicit TLaterBox(QWidget* Parent);

  // Posts a box of Kind with Text (through Dialogs()). Then, when given,
  // runs with the answer once the box is closed. False, and nothing posted,
  // while an earlier box of this object is posted or shows.
  bool Post(TBoxKind Kind, const QString& Text, std::function<void(TAnswer)> Then = {});

  // A box is posted or shows.
  bool Pending() const { return FPending; }

 private:
  QPointer<QWidget> FParent;
  bool FPending = false;
};

}  // namespace castra::ui
