// The page that restarts the server so that it reads the new settings: it
// stops the running service, starts it again once it is seen stopped
// (repeated every few seconds while it stays stopped), and enables Next
// 20 s after it is seen running again, the time the server's modules take
// to start. The state text and a progress bar show how far it is.
//
// A server that stops again right after its start (its port taken, its
// settings unreadable), before or during the modules' wait, is started no
// more than StartTries times in all: the page then stops its bar and says
// that the server did not stay up and where its log is, and
// "サーバー起動" starts it once more for each press. The poll goes on
// meanwhile, so a server started by other means is followed as before.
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
    // The starts the page asks for before it says the server does not
    // stay up (each press of "サーバー起動" then asks one more).
    int StartTries = 3;
  };

  TServiceRestartForm(platform::service::TServiceControl& Services, QWidget* Parent = nullptr);
  TServiceRestartForm(platform::service::TServiceControl& Services, TTimings Timings, QWidget* Parent = nullptr);

  void RefreshRestartState();
  bool StoppedSeen() const { return FStoppedSeen; }
  bool RunningAgain() const { return FRunningAgain; }
  // The page asked the running service to stop.
  bool StopAsked() const { return FStopAsked; }
  // The starts the page has asked for, and whether it has stopped asking
  // (the server did not stay up).
  int StartsAsked() const { return FStartsAsked; }
  bool GaveUp() const { return FGaveUp; }
  // "サーバー起動", shown once the page has stopped asking: one start.
  void ServerStartBtnClick();

  void reject() override;

 private:
  // The server's start after the user ended the page; when it does not
  // run after all, the box that says so.
  void StartAgainAfterAbort();
  void Timer1Timer();
  void ServiceStartTimerTimer();
  void ModuleStartTimerTimer();
  // The server stopped again before the modules' wait ended.
  void LeaveModuleWait();
  // The starts are used up: the page says so and waits for the user.
  void GiveUpStarting();
  // The page waits for the user (its heading, note, button and bar say
  // so), or follows the server again.
  void SetGaveUp(bool GaveUp);

  platform::service::TServiceControl& FServices;
  TTimings FTimings;
  bool FStoppedSeen = false;
  bool FRunningAgain = false;
  bool FRefusalShown = false;
  bool FStopAsked = false;
  int FStartsAsked = 0;
  // The starts the page may still ask for before it waits for the user.
  int FStartsLeft = 0;
  // The starts asked since the page last began starting the server (by
  // itself, or at the user's press), which a give-up line counts.
  int FRoundStarts = 0;
  bool FRoundByUser = false;
  bool FGaveUp = false;
  qint64 FModuleWaitStart = 0;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  QLabel* Heading;
  QLabel* ServiceStatusLabel;
  QLabel* ModuleStartLabel;
  QLabel* StartFailedLabel;  // the server did not stay up
  QPushButton* ServerStartBtn;
  QProgressBar* Progress;
  QTimer* Timer1;
  QTimer* ServiceStartTimer;
  QTimer* ModuleStartTimer;
  QTimer* ProgressTimer;
  castra::ui::TLaterBox* FEndBox;      // the box after which the page ends
  castra::ui::TLaterBox* FRefusalBox;  // the service layer's refusal
};

}  // namespace setlow
