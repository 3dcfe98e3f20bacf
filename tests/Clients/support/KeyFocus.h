// Test support: keys typed where a user types them. A shortcut of a window
// (QAction) or of a widget (Qt::WidgetShortcut) acts only while its window
// is the active one and, for a widget's, the widget has the focus. A box
// that came up meanwhile (a busy box once a request takes longer than the
// runner's delay, as it does on a loaded machine) takes the activation;
// when it closes a window manager hands it back to the window below, and
// offscreen nothing does. Either way it comes back through the event loop,
// not at once: a key sent before then reaches no shortcut.
#pragma once

#include <QTest>
#include <QWidget>

namespace castra_test {

// Activates W's window as the window manager does when a box closes, gives
// W the focus, and waits until both hold; false when they did not come.
inline bool GiveFocus(QWidget* W, int TimeoutMs = 10000) {
  QWidget* window = W->window();
  if (!window->isActiveWindow()) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, TimeoutMs)) return false;
  }
  W->setFocus(Qt::OtherFocusReason);
  return QTest::qWaitFor([W] { return W->hasFocus(); }, TimeoutMs);
}

}  // namespace castra_test
