// The page that restarts the server so that it reads the new settings: it
// stops the running service, starts it again once it is seen stopped
// (repeated every few seconds while it stays stopped), and enables Next
// 20 s after it is seen running again, the time the server's modules take
// to start. The state text and a progress bar show how far it is.
//
// Ending the page (中止, Esc, closing it) after its stop and before the
// service runs again would leave the server stopped: the page then starts
// it again first, waiting without a Cancel of its own and within bounds
// (the busy box says so). It counts as started only once it has kept
// running, its port answering, for a moment; otherwise the page says which
// state is left and how to start the server.
#pragma once

#include <QDialog>

#include "Clients/Setlow/ServiceSteps.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace castra::ui {
class TLaterBox;
}
namespace platform::service {
class TServiceControl;
}

namespace setlow {

class TServiceRestartForm : public QDialog {
  Q_OBJECT

 public:
  // The waits, in ms; tests make them short.
  struct TTimings {
    int PollMs = 2000;
    int StartDelayMs = 3000;
    int ModuleStartMs = 20000;
    TStartAgainBounds StartAgain;
  };

  TServiceRestartForm(platform::service::TServiceControl& Services, QWidget* Parent = nullptr);
  TServiceRestartForm(platform::service::TServiceControl& Services, TTimings Timings, QWidget* Parent = nullptr);

  void RefreshRestartState();
  bool StoppedSeen() const { return FStoppedSeen; }
  bool RunningAgain() const { return FRunningAgain; }
  // The page asked the running service to stop.
  bool StopAsked() const { return FStopAsked; }

  void reject() override;

 private:
  // The server's start after the user ended the page; when it does not
  // run after all, the box that says so.
  void StartAgainAfterAbort();
  void Timer1Timer();
  void ServiceStartTimerTimer();
  void ModuleStartTimerTimer();

  platform::service::TServiceControl& FServices;
  TTimings FTimings;
  bool FStoppedSeen = false;
  bool FRunningAgain = false;
  bool FRefusalShown = false;
  bool FStopAsked = false;
  qint64 FModuleWaitStart = 0;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  QLabel* ServiceStatusLabel;
  QLabel* ModuleStartLabel;
  QProgressBar* Progress;
  QTimer* Timer1;
  QTimer* ServiceStartTimer;
  QTimer* ModuleStartTimer;
  QTimer* ProgressTimer;
  castra::ui::TLaterBox* FEndBox;      // the box after which the page ends
  castra::ui::TLaterBox* FRefusalBox;  // the service layer's refusal
};

}  // namespace setlow
