// The communicating box ("通信中....") of the radio tools: shown while an
// operation talks to a module through the server. The work is a wait of
// the window's runner (castra::ui::TRequestRunner::RunWith, with this box
// in place of the busy box): it runs on the runner's thread while the
// windows keep painting, one wait at a time in the program. The box comes
// up at the work's first step (or after the runner's delay) and shows the
// current step ("reading NodeIdentifer") and how far the work is
// ("12 / 65"); Cancel (or Esc, or closing the window) stops it: the
// request in flight is aborted and the work ends at its next step. The
// tools' flows run in it as they run in a busy box elsewhere (RunFlow).
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"

class QLabel;
class QPushButton;
class QStatusBar;

namespace kovel {
class TKOVELCancel;
}

namespace radiotools {

// What the work sees of the box (safe from the work's thread). Cancel
// reaches the work through the cancel current on its thread
// (kovel::CurrentKOVELCancel), which also aborts its request in flight.
class TProgress {
 public:
  virtual ~TProgress() = default;
  // The step text and, with Total > 0, "Done / Total".
  virtual void Step(const QString& Text, int Done = 0, int Total = 0) = 0;
};

class TConnectForm : public QDialog {
  Q_OBJECT

 public:
  explicit TConnectForm(QWidget* Parent);

  // Runs Work as the wait of the parent window's runner, the box showing
  // Label, until it ends: Done, Cancelled (the user stopped it), Busy
  // (another wait of the program was running; nothing ran) or NotStarted
  // (no thread could be made for it; nothing ran: the runner has told the
  // user, below Sentence, the window's words for what it could not do).
  // An exception of the work is raised again here.
  castra::ui::TRequestRunner::TOutcome Run(const QString& Label, const std::function<void(TProgress&)>& Work,
                                           const QString& Sentence);
  // The same for work whose caller tells a NotStarted itself (Why says
  // why).
  castra::ui::TRequestRunner::TOutcome TryRun(const QString& Label, const std::function<void(TProgress&)>& Work,
                                              std::string& Why);
  // Runs a flow of the kit as that work (castra::ui::RunFlowIn, no place):
  // Work(steps, progress) on the work's thread, its end in Out (Busy when
  // another wait ran).
  template <class TWork>
  void RunFlow(const QString& Label, castra::client::TFlowOutcome& Out, TWork Work) {
    TProgress* progress = nullptr;
    castra::ui::RunFlowIn<castra::ui::TFlowSteps>(
        castra::ui::TRequestRunner::Of(parentWidget()),
        [&](const std::function<void()>& Steps, std::string& Why) {
          return TryRun(
              Label,
              [&](TProgress& P) {
                progress = &P;
                Steps();
              },
              Why);
        },
        Out, "", [&](castra::ui::TFlowSteps& S) { Work(S, *progress); });
  }

  QString StepText() const;
  QString CountText() const;
  QPushButton* CancelButton() const { return FCancelBtn; }

 signals:
  // Each step the work reports (on the GUI thread).
  void Stepped(const QString& Text, int Done, int Total);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Cancel();
  // Run and TryRun: Wait runs the body in the runner's wait, with this box.
  castra::ui::TRequestRunner::TOutcome Wait(
      const QString& Label, const std::function<void(TProgress&)>& Work,
      const std::function<castra::ui::TRequestRunner::TOutcome(const std::function<void()>& Body)>& InWait);

  QLabel* FLabel;
  QLabel* FCount;
  QStatusBar* FStatus;
  QPushButton* FCancelBtn;
  kovel::TKOVELCancel* FCancel = nullptr;  // of the running work
};

}  // namespace radiotools
