#include "Clients/common/ui/LaterBox.h"

#include <QWidget>

namespace castra::ui {

TLaterBox::TLaterBox(QWidget* Parent) : QObject(Parent), FParent(Parent) {}

bool TLaterBox::Post(TBoxKind Kind, const QString& Text, std::function<void(TAnswer)> Then) {
  if (FPending) return false;
  FPending = true;
  // Queued on this object: it runs after the current tick, and not at all
  // once the window (and with it this object) is gone.
  QMetaObject::invokeMethod(
      this,
      [this, Kind, Text, Then = std::move(Then)] {
        const TAnswer answer = Dialogs().MessageBox(FParent, Kind, Text);
        FPending = false;
        if (Then) Then(answer);
      },
      Qt::QueuedConnection);
  return true;
}

}  // namespace castra::ui
