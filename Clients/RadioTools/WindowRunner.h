// The request runner of a window of the radio tools: one per top-level
// window, made on first use and owned by it, so that a window waits for
// one request at a time.
#pragma once

#include <QWidget>

#include "Clients/common/ui/RequestRunner.h"

namespace radiotools {

inline castra::ui::TRequestRunner& WindowRunner(QWidget* Widget) {
  QWidget* window = Widget->window();
  auto* runner = window->findChild<castra::ui::TRequestRunner*>(QStringLiteral("WindowRunner"),
                                                                 Qt::FindDirectChildrenOnly);
  if (runner == nullptr) {
    runner = new castra::ui::TRequestRunner(window);
    runner->setObjectName(QStringLiteral("WindowRunner"));
  }
  return *runner;
}

}  // namespace radiotools
