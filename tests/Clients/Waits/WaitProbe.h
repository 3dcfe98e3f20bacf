// Watches the waits of a program on the desktop: when each wait's busy box
// (or the download window) comes up, whether it offers Cancel and is
// exposed, whether the program's window repaints meanwhile, and Esc typed
// into the box through the X server (xdotool), with the moment the box
// took the key and the moment it went away.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "Clients/common/ui/RequestRunner.h"

namespace waits_test {

struct TWait {
  qint64 StartMs = -1;  // the last look that saw no wait, before it was seen running
  qint64 BoxMs = -1;    // its box first seen
  bool Cancel = false;  // the box offered an enabled Cancel
  bool Exposed = false;
  int Paints = 0;       // paints of the watched window after the box came
  qint64 EscMs = -1;    // the box took Esc
  qint64 EndMs = -1;    // the box went away
  int Boxes = 0;        // boxes seen at once, at most
};

class TWaitProbe : public QObject {
 public:
  // Window: the program's window that must keep painting (nullptr: the
  // box itself is watched). PressEsc: type Esc into each box once it has
  // painted.
  explicit TWaitProbe(QWidget* Window, bool PressEsc = true) : FWindow(Window), FPressEsc(PressEsc) {
    qApp->installEventFilter(this);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FClock.start();
    FTimer.start(10);
  }
  ~TWaitProbe() override { qApp->removeEventFilter(this); }

  qint64 Now() const { return FClock.elapsed(); }
  // Takes in what happened since the last look (call once the waits are over).
  void Settle() { Poll(); }
  std::vector<TWait> Waits;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* w = qobject_cast<QWidget*>(Watched);
    if (w == nullptr || Waits.empty()) return false;
    TWait& wait = Waits.back();
    QWidget* watched = FWindow != nullptr ? FWindow.data() : FBox.data();
    if (Event->type() == QEvent::Paint && w == watched && wait.BoxMs >= 0 && wait.EndMs < 0) ++wait.Paints;
    if (!FBox.isNull() && w->window() == FBox) {
      if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape &&
          wait.EscMs < 0) {
        wait.EscMs = Now();
      }
      // Esc hides a busy box for a moment (it stays until the work ends):
      // a hide ends the wait only when the box does not come back.
      if (Event->type() == QEvent::Hide && w == FBox && wait.EndMs < 0) FHiddenMs = Now();
    }
    return false;
  }

 private:
  static bool IsBox(QWidget* W) {
    return W->isVisible() && qobject_cast<QDialog*>(W) != nullptr &&
           (W->objectName() == "BusyBox" || W->objectName() == "FetchWindow");
  }

  void Poll() {
    if (FHiddenMs >= 0 && !Waits.empty()) {
      if (!FBox.isNull() && FBox->isVisible()) {
        FHiddenMs = -1;
      } else {
        Waits.back().EndMs = FHiddenMs;
        FHiddenMs = -1;
        FBox = nullptr;
      }
    }
    const bool running = castra::ui::TRequestRunner::AnyRunning();
    if (!running) FIdleMs = Now();
    if (running && (Waits.empty() || Waits.back().EndMs >= 0 || Waits.back().StartMs < 0)) {
      // Not the moment it is first seen: the runner's delay for the box
      // starts with the wait, and a pause of this thread before the look
      // would shorten the delay seen. A wait that follows another at once
      // started after that one's box went.
      qint64 since = FIdleMs;
      if (!Waits.empty() && Waits.back().EndMs > since) since = Waits.back().EndMs;
      if (Waits.empty() || Waits.back().EndMs >= 0) {
        Waits.emplace_back();
        // Each wait's box is typed its own Esc, through the X server first.
        FEscSent = false;
        FEscDirect = false;
      }
      Waits.back().StartMs = since;
    }
    if (Waits.empty()) return;
    TWait& wait = Waits.back();
    int boxes = 0;
    QWidget* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (IsBox(w)) {
        ++boxes;
        box = w;
      }
    }
    if (boxes > wait.Boxes) wait.Boxes = boxes;
    if (box == nullptr || wait.EndMs >= 0) return;
    if (FBox.isNull()) {
      FBox = qobject_cast<QDialog*>(box);
      wait.BoxMs = Now();
      // A repaint asked now must come while the wait lasts.
      (FWindow != nullptr ? FWindow.data() : box)->update();
    }
    for (const char* name : {"BusyCancelBtn", "CancelBtn"}) {
      auto* b = box->findChild<QPushButton*>(name);
      if (b != nullptr && b->isVisible() && b->isEnabled()) wait.Cancel = true;
    }
    if (box->windowHandle() != nullptr && box->windowHandle()->isExposed()) wait.Exposed = true;
    if (FPressEsc && !FEscSent && !FEscDirect && wait.Exposed && wait.Paints > 0 && Now() - wait.BoxMs >= 100) {
      FEscSent = true;
      // Through the X server, as a user's key comes.
      QProcess::startDetached("xdotool", {"windowactivate", "--sync", QString::number(box->winId()), "key",
                                          "--clearmodifiers", "Escape"});
    }
    if (FEscSent && wait.EscMs < 0 && Now() - wait.BoxMs > 5000) {
      // The window manager did not hand the box the focus: the key goes
      // to it directly.
      FEscSent = false;
      FEscDirect = true;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
    }
  }

  QPointer<QWidget> FWindow;
  QPointer<QDialog> FBox;
  bool FPressEsc;
  bool FEscSent = false;    // xdotool was started for this wait's box
  bool FEscDirect = false;  // the key went to this wait's box directly
  qint64 FHiddenMs = -1;
  qint64 FIdleMs = 0;  // the last look that saw no wait running
  QElapsedTimer FClock;
  QTimer FTimer;
};

// What every wait against a silent server must show: the box after the
// runner's delay with Cancel, the window painting, and Esc ending the wait
// promptly. The margins are wide: these check behaviour, not speed.
inline void ExpectEscEnded(const TWait& W) {
  EXPECT_GE(W.StartMs, 0);
  ASSERT_GE(W.BoxMs, 0) << "no busy box";
  EXPECT_GE(W.BoxMs - W.StartMs, castra::ui::TRequestRunner::BusyDelayMs - 100);
  EXPECT_LT(W.BoxMs - W.StartMs, 3000);
  EXPECT_TRUE(W.Cancel);
  EXPECT_TRUE(W.Exposed);
  EXPECT_GT(W.Paints, 0) << "the window did not repaint during the wait";
  EXPECT_EQ(W.Boxes, 1);
  ASSERT_GE(W.EscMs, 0) << "Esc never reached the box";
  ASSERT_GE(W.EndMs, 0) << "the wait did not end";
  EXPECT_LT(W.EndMs - W.EscMs, 1500);
}

}  // namespace waits_test
