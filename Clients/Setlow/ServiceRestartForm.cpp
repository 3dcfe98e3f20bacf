#include "Clients/Setlow/ServiceRestartForm.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Clients/Setlow/LocalLink.h"
#include "Clients/Setlow/PageParts.h"
#include "Clients/Setlow/ServiceSteps.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/LaterBox.h"
#include "Clients/common/ui/RequestRunner.h"
#include "platform/service/ServiceControl.h"

namespace setlow {

namespace svc = platform::service;

TServiceRestartForm::TServiceRestartForm(svc::TServiceControl& Services, QWidget* Parent)
    : TServiceRestartForm(Services, TTimings{}, Parent) {}

TServiceRestartForm::TServiceRestartForm(svc::TServiceControl& Services, TTimings Timings, QWidget* Parent)
    : QDialog(Parent), FServices(Services), FTimings(Timings) {
  setObjectName(QStringLiteral("ServiceRestartForm"));
  GoButton = PageButton("GoButton", QStringLiteral("次へ"), this);
  AbortButton = PageButton("AbortButton", QStringLiteral("中止"), this);
  GoButton->setDefault(true);
  GoButton->setEnabled(false);
  auto* heading = new QLabel(QStringLiteral("Tarnwell Hexleyを再起動中です。    しばらくお待ちください"), this);
  ServiceStatusLabel = new QLabel(QStringLiteral("ステータス取得中...."), this);
  ServiceStatusLabel->setObjectName(QStringLiteral("ServiceStatusLabel"));
  ModuleStartLabel = new QLabel(QStringLiteral("各サービスモジュールを順次起動しています。 20 秒お待ちください。"), this);
  ModuleStartLabel->setObjectName(QStringLiteral("ModuleStartLabel"));
  ModuleStartLabel->hide();
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setRange(0, 0);  // busy until the service runs again
  Progress->setTextVisible(false);

  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(new QLabel(QStringLiteral("状態："), this));
  stateRow->addWidget(ServiceStatusLabel, 1);
  auto* texts = new QVBoxLayout;
  texts->addWidget(heading);
  texts->addSpacing(16);
  texts->addLayout(stateRow);
  texts->addWidget(Progress);
  texts->addWidget(ModuleStartLabel);
  texts->addStretch();
  LayOutPage(this, texts, {AbortButton, GoButton});
  SetUpPage(this, QStringLiteral("再起動中"));
  connect(GoButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(AbortButton, &QPushButton::clicked, this, &QDialog::reject);

  FEndBox = new castra::ui::TLaterBox(this);
  FRefusalBox = new castra::ui::TLaterBox(this);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(FTimings.PollMs);
  connect(Timer1, &QTimer::timeout, this, &TServiceRestartForm::Timer1Timer);
  ServiceStartTimer = new QTimer(this);
  ServiceStartTimer->setObjectName(QStringLiteral("ServiceStartTimer"));
  ServiceStartTimer->setSingleShot(true);
  ServiceStartTimer->setInterval(FTimings.StartDelayMs);
  connect(ServiceStartTimer, &QTimer::timeout, this, &TServiceRestartForm::ServiceStartTimerTimer);
  ModuleStartTimer = new QTimer(this);
  ModuleStartTimer->setSingleShot(true);
  ModuleStartTimer->setInterval(FTimings.ModuleStartMs);
  connect(ModuleStartTimer, &QTimer::timeout, this, &TServiceRestartForm::ModuleStartTimerTimer);
  ProgressTimer = new QTimer(this);
  ProgressTimer->setInterval(100);
  connect(ProgressTimer, &QTimer::timeout, this, [this] {
    Progress->setValue(static_cast<int>(QDateTime::currentMSecsSinceEpoch() - FModuleWaitStart));
  });

  // The stop request; a refusal is shown once the page is up, and the page
  // keeps polling (a service stopped by other means still goes on).
  QString refused;
  try {
    FStopAsked = StopIfRunning(FServices);
  } catch (const std::exception& e) {
    refused = QString::fromUtf8(e.what());
  }
  Timer1->start();
  if (!refused.isEmpty()) {
    FRefusalShown = true;
    FRefusalBox->Post(castra::ui::TBoxKind::Error, ServiceRefusedText(refused));
  }
}

void TServiceRestartForm::reject() {
  if (result() == EndProgram) return;  // the page ends after its box
  if (FStopAsked && !FRunningAgain) StartAgainAfterAbort();
  QDialog::reject();
}

void TServiceRestartForm::StartAgainAfterAbort() {
  for (QTimer* t : {Timer1, ServiceStartTimer, ModuleStartTimer, ProgressTimer}) t->stop();
  ServiceStatusLabel->setText(QStringLiteral("Tarnwell Hexley を起動しています"));
  auto& runner = castra::ui::TRequestRunner::Of(this);
  TStartAgainResult started;
  const TStartAgainBounds bounds = FTimings.StartAgain;
  // The one step that must follow the stop: it has no Cancel of its own.
  std::string why;
  const auto outcome = runner.TryRun(
      [&] {
        runner.ShowStep(QStringLiteral("サーバーを起動しています..."));
        started = StartAgain(FServices, LocalPort(), bounds);
      },
      why, false);
  if (outcome == castra::ui::TRequestRunner::TOutcome::Done && started.Held) {
    FRunningAgain = true;
    Log("RestartPage: ended by the user; the server was started again.");
    return;
  }
  // Either way the server was not started again: the box says how to.
  if (outcome == castra::ui::TRequestRunner::TOutcome::NotStarted) started.Reason = why;
  else if (outcome != castra::ui::TRequestRunner::TOutcome::Done) started.Reason = "another wait was running";
  Log("RestartPage:*ERROR* ended by the user; the server does not run (state " + std::to_string(started.State) +
      (started.Ended ? ", it ended right after its start" : "") + "): " + started.Reason);
  castra::ui::ShowCancelled(this, LeftStoppedText(started));
}

void TServiceRestartForm::RefreshRestartState() {
  const int state = PageServiceState(this, Timer1, *FEndBox, FServices);
  if (state < 0) return;
  QString text;
  switch (state) {
    case 1:
      text = QStringLiteral("Tarnwell Hexley 停止中");
      FStoppedSeen = true;
      break;
    case 2:
    case 3:
    case 5:
    case 6: text = QStringLiteral("Tarnwell Hexley ペンディング中"); break;
    case 4:
      text = QStringLiteral("Tarnwell Hexley 実行中");
      if (FStoppedSeen) FRunningAgain = true;
      break;
    case 7: text = QStringLiteral("Tarnwell Hexley 一時停止中"); break;
    default: text = QStringLiteral("Tarnwell Hexley がインストールされていません"); break;
  }
  ServiceStatusLabel->setText(text);
}

void TServiceRestartForm::Timer1Timer() {
  RefreshRestartState();
  if (result() == EndProgram) return;
  if (FStoppedSeen && !FRunningAgain && !ServiceStartTimer->isActive()) ServiceStartTimer->start();
  if (FRunningAgain) {
    Timer1->stop();
    ServiceStartTimer->stop();
    ModuleStartTimer->start();
    ModuleStartLabel->show();
    FModuleWaitStart = QDateTime::currentMSecsSinceEpoch();
    Progress->setRange(0, FTimings.ModuleStartMs);
    Progress->setValue(0);
    ProgressTimer->start();
  }
}

void TServiceRestartForm::ServiceStartTimerTimer() {
  if (result() == EndProgram) return;  // the page ends after its box
  try {
    StartIfStopped(FServices);
  } catch (const std::exception& e) {
    // The same refusal comes at every try: one box per page, which opens
    // after this tick while the timers go on.
    if (FRefusalShown) return;
    FRefusalShown = true;
    FRefusalBox->Post(castra::ui::TBoxKind::Error, ServiceRefusedText(QString::fromUtf8(e.what())));
  }
}

void TServiceRestartForm::ModuleStartTimerTimer() {
  ProgressTimer->stop();
  Progress->setValue(Progress->maximum());
  ModuleStartLabel->hide();
  GoButton->setEnabled(true);
  GoButton->setFocus();
}

}  // namespace setlow
