#include "Clients/common/ui/CancelNotice.h"

#include "Clients/common/ui/Dialogs.h"

namespace castra::ui {

void ShowCancelled(QWidget* Parent, bool MayHaveChanged, const QString& State, const QString& Changed) {
  if (!MayHaveChanged && State.isEmpty()) return;
  QString text = QString::fromUtf8(CancelledNoticeText);
  if (MayHaveChanged) text += Changed;
  if (!State.isEmpty()) text += QLatin1Char('\n') + State;
  Dialogs().MessageBox(Parent, TBoxKind::Warning, text);
}

}  // namespace castra::ui
