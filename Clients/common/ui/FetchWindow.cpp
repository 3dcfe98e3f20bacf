#include "Clients/common/ui/FetchWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

TFetchWindow::TFetchWindow(const QString& Name, QWidget* Parent) : QDialog(Parent), FName(Name) {
  setObjectName(QStringLiteral("FetchWindow"));
  setWindowTitle(Name);
  setModal(true);
  FLabel = new QLabel(QStringLiteral("%1 を受信しています").arg(Name));
  FLabel->setObjectName(QStringLiteral("FetchText"));
  FLabel->setMinimumWidth(320);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);  // the size is not known ahead
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(CancelButtonText));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
  connect(buttons, &QDialogButtonBox::rejected, this, &TFetchWindow::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FLabel);
  column->addWidget(bar);
  column->addWidget(buttons);
}

QString TFetchWindow::Text() const { return FLabel->text(); }

void TFetchWindow::reject() {
  if (FFetcher == nullptr || FCancelled) return;
  FCancelled = true;
  FLabel->setText(QStringLiteral("%1 の受信を中止しています").arg(FName));
  FFetcher->Abort();
}

castra::client::TFetchOutcome TFetchWindow::Fetch(castra::client::TToolFetcher& Fetcher, const QString& Sentence) {
  FFetcher = &Fetcher;
  FCancelled = false;
  castra::client::TFetchOutcome outcome;
  QTimer tick;
  connect(&tick, &QTimer::timeout, this, [&] {
    if (!FCancelled) {
      FLabel->setText(QStringLiteral("%1 を受信しています  %2 バイト")
                          .arg(FName, QLocale(QLocale::English).toString(static_cast<qulonglong>(Fetcher.Received()))));
    }
  });
  tick.start(100);
  // The runner of the window it stands over shows it after a moment and
  // holds the program's input meanwhile; Cancel here aborts the fetcher.
  const auto ran = TRequestRunner::Of(parentWidget()).RunWith(this, [&] { outcome = Fetcher.Run(); }, Sentence);
  tick.stop();
  hide();
  FFetcher = nullptr;
  // Another wait of the program was running, or no thread could be made
  // for the fetch (the runner has said so): nothing was fetched, and there
  // is nothing more to say.
  if (ran == TRequestRunner::TOutcome::Busy || ran == TRequestRunner::TOutcome::NotStarted)
    outcome.Result = castra::client::TFetchResult::Cancelled;
  return outcome;
}

}  // namespace castra::ui
