#include "Clients/RadioTools/ConnectForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>
#include <thread>

#include "kovel/KOVELCancel.h"

namespace radiotools {

namespace {

class TBoxProgress : public TProgress {
 public:
  explicit TBoxProgress(TConnectForm* Box) : FBox(Box) {}
  void Step(const QString& Text, int Done, int Total) override {
    TConnectForm* box = FBox;
    QMetaObject::invokeMethod(
        box, [box, Text, Done, Total] { emit box->Stepped(Text, Done, Total); }, Qt::QueuedConnection);
  }

 private:
  TConnectForm* FBox;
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
  FCancelBtn = new QPushButton(QStringLiteral("キャンセル"), this);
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

bool TConnectForm::Run(const QString& Label, const std::function<void(TProgress&)>& Work) {
  if (FRunning) throw std::logic_error("the communicating box is busy");
  FRunning = true;
  kovel::TKOVELCancel cancel;
  FCancel = &cancel;
  FLabel->setText(Label);
  FStatus->clearMessage();
  FCount->clear();
  FCancelBtn->setEnabled(true);
  show();
  raise();

  std::exception_ptr failure;
  QEventLoop loop;
  TBoxProgress progress(this);
  std::thread worker([&] {
    {
      kovel::TKOVELCancelScope scope(cancel);
      try {
        Work(progress);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  // Steps still queued belong to this run only.
  QCoreApplication::sendPostedEvents(this);
  hide();
  FCancel = nullptr;
  FRunning = false;
  // A request aborted by Cancel fails like a lost connection; the user's
  // Cancel is what ended it.
  if (cancel.Cancelled()) return false;
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace radiotools
