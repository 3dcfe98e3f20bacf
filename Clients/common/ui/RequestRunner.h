// A window's requests run off the GUI thread, one at a time.
//
// Run() hands the work to a thread of its own and waits for it in a local
// event loop, so the window keeps painting while the caller reads as one
// step. Input to the window is held off meanwhile; when the work takes
// longer than BusyDelayMs a small busy box comes up, with Cancel where the
// caller allows a stop. Cancel aborts the exchange in flight (every
// protocol client the work makes is cancelled with it) and Run() returns
// Cancelled once the work has ended.
//
// Work of several steps names each step with ShowStep (from the work's
// thread): the busy box comes up at once and shows the step's text.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

#include "kovel/Lines.h"

namespace kovel {
class TKOVELCancel;
}

class QWidget;

namespace castra::ui {

class TRequestRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr int BusyDelayMs = 300;

  enum class TOutcome {
    Done,       // the work ran to its end
    Cancelled,  // the user pressed Cancel; the work has ended
    Busy,       // another request of the window was running; nothing ran
  };

  explicit TRequestRunner(QWidget* Window);
  ~TRequestRunner() override;

  // Runs Work on another thread and waits for it. An exception of the work
  // is raised again here.
  TOutcome Run(const std::function<void()>& Work, bool Cancellable = true);

  bool Running() const { return FRunning; }
  // From the work's thread: Text into the busy box (shown at once), and
  // StepShown on the GUI thread.
  void ShowStep(const QString& Text);
  // The text of the last step shown ("" before any).
  QString StepText() const { return FStep; }
  // The busy box while it shows, else nullptr.
  QDialog* BusyBox() const { return FBusyBox.data(); }

 signals:
  void StepShown(const QString& Text);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QPointer<QWidget> FWindow;
  QPointer<QDialog> FBusyBox;
  bool FRunning = false;
  bool FCancellable = true;
  QString FStep;
  kovel::TKOVELCancel* FCancel = nullptr;
  void ShowBusyBox();
};

// One encrypted request ("SMG:") to Host:Port, run by a TRequestRunner on
// Window: true when the reply's Result is "Success"; else Error says why
// ("cancelled by the user" after Cancel, "busy" when the window was
// already waiting for another).
bool PerformInWindow(QWidget* Window, const std::string& Host, int Port, kovel::Lines& Request, kovel::Lines& Reply,
                     std::string& Error);

}  // namespace castra::ui
