// The page that restarts the server so that it reads the new settings: it
// stops the running service, starts it again once it is seen stopped
// (repeated every few seconds while it stays stopped), and enables Next
// 20 s after it is seen running again, the time the server's modules take
// to start. The state text and a progress bar show how far it is.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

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
  };

  TServiceRestartForm(platform::service::TServiceControl& Services, QWidget* Parent = nullptr);
  TServiceRestartForm(platform::service::TServiceControl& Services, TTimings Timings, QWidget* Parent = nullptr);

  void RefreshRestartState();
  bool StoppedSeen() const { return FStoppedSeen; }
  bool RunningAgain() const { return FRunningAgain; }

 private:
  void Timer1Timer();
  void ServiceStartTimerTimer();
  void ModuleStartTimerTimer();

  platform::service::TServiceControl& FServices;
  TTimings FTimings;
  bool FStoppedSeen = false;
  bool FRunningAgain = false;
  bool FRefusalShown = false;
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
};

}  // namespace setlow
