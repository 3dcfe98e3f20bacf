#include "Clients/RadioTools/ConnectForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <exception>

#include "Clients/common/ui/Dialogs.h"
#include "kovel/KOVELCancel.h"

namespace radiotools {

namespace {

// A step brings the box up at once (the runner's ShowStep) and shows in it.
class TBoxProgress : public TProgress {
 public:
  TBoxProgress(TConnectForm* Box, castra::ui::TRequestRunner& Runner) : FBox(Box), FRunner(Runner) {}
  void Step(const QString& Text, int Done, int Total) override {
    FRunner.ShowStep(Text);
    TConnectForm* box = FBox;
    QMetaObject::invokeMethod(
        box, [box, Text, Done, Total] { emit box->Stepped(Text, Done, Total); }, Qt::QueuedConnection);
  }

 private:
  TConnectForm* FBox;
  castra::ui::TRequestRunner& FRunner;
};

}  // namespace

TConnectForm::TConnectForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ConnectForm");
  setWindowTitle(QStringLiteral("通信中...."));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  FLabel = new QLabel(QStringLiteral("XBee デバイスと通信中....."), this);
  layout->addWidget(FLabel);
  auto* row = new QHBoxLayout;
  FCount = new QLabel(this);
  FCount->setObjectName("CountLabel");
  row->addWidget(FCount, 1);
  FCancelBtn = new QPushButton(QString::fromUtf8(castra::ui::CancelButtonText), this);
  FCancelBtn->setObjectName("CancelBtn");
  row->addWidget(FCancelBtn);
  layout->addLayout(row);
  FStatus = new QStatusBar(this);
  FStatus->setSizeGripEnabled(false);
  layout->addWidget(FStatus);
  setMinimumWidth(380);
  connect(FCancelBtn, &QPushButton::clicked, this, &TConnectForm::Cancel);
  connect(this, &TConnectForm::Stepped, this, [this](const QString& Text, int Done, int Total) {
    FStatus->showMessage(Text);
    FCount->setText(Total > 0 ? QStringLiteral("%1 / %2").arg(Done).arg(Total) : QString());
  });
}

QString TConnectForm::StepText() const { return FStatus->currentMessage(); }
QString TConnectForm::CountText() const { return FCount->text(); }

void TConnectForm::Cancel() {
  if (FCancel == nullptr || FCancel->Cancelled()) return;
  FCancel->Cancel();
  FCancelBtn->setEnabled(false);
  FStatus->showMessage(QStringLiteral("中止しています..."));
}

// Esc and closing the box mean Cancel; the box stays until the work ends.
void TConnectForm::reject() { Cancel(); }

void TConnectForm::closeEvent(QCloseEvent* Event) {
  Event->ignore();
  Cancel();
}

castra::ui::TRequestRunner::TOutcome TConnectForm::Run(const QString& Label,
                                                      const std::function<void(TProgress&)>& Work,
                                                      const QString& Sentence) {
  return Wait(Label, Work, [&](const std::function<void()>& Body) {
    return castra::ui::TRequestRunner::Of(parentWidget()).RunWith(this, Body, Sentence);
  });
}

castra::ui::TRequestRunner::TOutcome TConnectForm::TryRun(const QString& Label,
                                                         const std::function<void(TProgress&)>& Work,
                                                         std::string& Why) {
  return Wait(Label, Work, [&](const std::function<void()>& Body) {
    return castra::ui::TRequestRunner::Of(parentWidget()).TryRun(Body, Why, true, this);
  });
}

castra::ui::TRequestRunner::TOutcome TConnectForm::Wait(
    const QString& Label, const std::function<void(TProgress&)>& Work,
    const std::function<castra::ui::TRequestRunner::TOutcome(const std::function<void()>& Body)>& InWait) {
  using castra::ui::TRequestRunner;
  // Another wait of the program runs: nothing runs now, the box stays as
  // that wait has it.
  if (TRequestRunner::AnyRunning()) return TRequestRunner::TOutcome::Busy;
  TRequestRunner& runner = TRequestRunner::Of(parentWidget());
  // The box stops the work through a cancel of its own, current on the
  // work's thread inside the runner's (the runner's own Cancel reaches the
  // box: closing the window stops the work as Cancel here does).
  kovel::TKOVELCancel cancel;
  FCancel = &cancel;
  FLabel->setText(Label);
  FStatus->clearMessage();
  FCount->clear();
  FCancelBtn->setEnabled(true);

  std::exception_ptr failure;
  TBoxProgress progress(this, runner);
  const auto body = [&] {
    kovel::TKOVELCancelScope scope(cancel);
    try {
      Work(progress);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  const TRequestRunner::TOutcome ran = InWait(body);
  // Steps still queued belong to this run only.
  QCoreApplication::sendPostedEvents(this);
  FCancel = nullptr;
  if (ran == TRequestRunner::TOutcome::Busy || ran == TRequestRunner::TOutcome::NotStarted) return ran;
  // A request aborted by Cancel fails like a lost connection; the user's
  // Cancel is what ended it.
  if (cancel.Cancelled()) return TRequestRunner::TOutcome::Cancelled;
  if (failure) std::rethrow_exception(failure);
  return TRequestRunner::TOutcome::Done;
}

}  // namespace radiotools
