/*
 * Joins the cancel sentence and State into one warning, shown through whichever TDialogs is
 * currently set.
 */
#include "Clients/common/ui/CancelNotice.h"

#include "Clients/common/ui/Dialogs.h"

namespace castra::ui {

void ShowCancelled(QWidget* Parent, const QString& State) {
  if (State.isEmpty()) return;
  Dialogs().MessageBox(Parent, TBoxKind::Warning, QString::fromUtf8(CancelledNoticeText) + QLatin1Char('\n') + State);
}

}  // namespace castra::ui
