// Test support: a real message box of the kit, shown, read once it shows
// and answered with Enter.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "Clients/common/ui/Dialogs.h"

namespace castra_test {

// What the box showed: its label's lines, whether the label wraps them
// again itself, the widest line against the label's width, the box's width.
struct TShownBox {
  QString Lines;
  bool Wraps = true;
  int Widest = 0;
  int LabelWidth = 0;
  int Width = 0;
};

// The box Show brings up (a call of the real dialogs, or of a kit function
// that shows one).
inline TShownBox ShowRealBoxBy(const std::function<void()>& Show) {
  TShownBox seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    seen.Lines = label->text();
    seen.Wraps = label->wordWrap();
    for (const QString& line : seen.Lines.split('\n'))
      seen.Widest = std::max(seen.Widest, label->fontMetrics().horizontalAdvance(line));
    seen.LabelWidth = label->contentsRect().width();
    seen.Width = box->width();
    QTest::keyClick(box, Qt::Key_Return);
  });
  poll.start(20);
  Show();
  return seen;
}

inline TShownBox ShowRealBox(castra::ui::TBoxKind Kind, const QString& Text) {
  return ShowRealBoxBy([&] { castra::ui::TQtDialogs().MessageBox(nullptr, Kind, Text); });
}

}  // namespace castra_test
