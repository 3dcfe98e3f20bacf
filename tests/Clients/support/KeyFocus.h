// Test support: keys typed where a user types them. A shortcut of a window
// (QAction) or of a widget (Qt::WidgetShortcut) acts only while its window
// is the active one and, for a widget's, the widget has the focus. A box
// that came up meanwhile (a busy box once a request takes longer than the
// runner's delay, as it does on a loaded machine) takes the activation;
// when it closes a window manager hands it back to the window below, and
// offscreen nothing does. Either way it comes back through the event loop,
// not at once: a key sent before then reaches no shortcut.
#pragma once

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace castra_test {

// Activates Window and waits until it is the active one. An activation a
// box asked for earlier may still come through the event loop after this
// one and take it away again, so the request is made again each time the
// window is found not active (at most every 200 ms, so a window manager is
// not flooded with requests); false when it never came.
inline bool Activate(QWidget* Window, int TimeoutMs = 10000) {
  QElapsedTimer asked;
  return QTest::qWaitFor(
      [Window, &asked] {
        if (Window->isActiveWindow()) return true;
        if (!asked.isValid() || asked.elapsed() >= 200) {
          Window->activateWindow();
          asked.start();
        }
        return false;
      },
      TimeoutMs);
}

// Shows Window and makes it the active one (Activate).
inline bool ShowActive(QWidget* Window, int TimeoutMs = 10000) {
  Window->show();
  return Activate(Window, TimeoutMs);
}

// Activates W's window as the window manager does when a box closes, gives
// W the focus, and waits until both hold; false when they did not come.
inline bool GiveFocus(QWidget* W, int TimeoutMs = 10000) {
  if (!Activate(W->window(), TimeoutMs)) return false;
  W->setFocus(Qt::OtherFocusReason);
  return QTest::qWaitFor([W] { return W->hasFocus(); }, TimeoutMs);
}

// Types Text into W one key per character (a surrogate pair is one), as
// an input method hands over what it composed: QTest::keyClicks sends
// Latin-1 only.
inline void TypeText(QWidget* W, const QString& Text) {
  for (qsizetype i = 0; i < Text.size();) {
    const qsizetype n = Text.at(i).isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Press, W, Qt::Key_unknown, Text.mid(i, n), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, W, Qt::Key_unknown, Text.mid(i, n), Qt::NoModifier);
    i += n;
  }
}

// Pastes Text into Edit through the clipboard, in place of what it held.
inline void Paste(QLineEdit* Edit, const QString& Text) {
  QGuiApplication::clipboard()->setText(Text);
  Edit->clear();
  Edit->paste();
}

}  // namespace castra_test
