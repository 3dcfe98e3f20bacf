#include "Clients/common/ui/FetchWindow.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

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
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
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

castra::client::TFetchOutcome TFetchWindow::Fetch(castra::client::TToolFetcher& Fetcher) {
  FFetcher = &Fetcher;
  FCancelled = false;
  castra::client::TFetchOutcome outcome;
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread worker([&] {
    outcome = Fetcher.Run();
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  QTimer tick;
  QElapsedTimer since;
  since.start();
  connect(&tick, &QTimer::timeout, this, [&] {
    if (done) return;
    if (!isVisible() && since.elapsed() >= ShowDelayMs) show();
    if (!FCancelled) {
      FLabel->setText(QStringLiteral("%1 を受信しています  %2 バイト")
                          .arg(FName, QLocale(QLocale::English).toString(static_cast<qulonglong>(Fetcher.Received()))));
    }
  });
  tick.start(100);
  if (!done) loop.exec();
  worker.join();
  tick.stop();
  hide();
  FFetcher = nullptr;
  return outcome;
}

}  // namespace castra::ui
