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

namespace {

// The page's note once it has stopped starting the server.
QString GaveUpText(const std::string& LogPlace) {
  return EndedAtOnceText(LogPlace) + QStringLiteral("\n[サーバー起動] でもう一度起動するか、[中止] で終了してください。");
}

// The heading and the caption while the page restarts the server, and
// once it has stopped starting it and waits for the user.
QString RestartingHeading() { return QStringLiteral("Tarnwell Hexleyを再起動中です。    しばらくお待ちください"); }
QString GaveUpHeading() { return QStringLiteral("Tarnwell Hexleyを再起動できませんでした。"); }
QString RestartingCaption() { return QStringLiteral("再起動中"); }
QString GaveUpCaption() { return QStringLiteral("再起動できませんでした"); }

// The starts a give-up line counts: every start of the page's own since
// it last began asking (Starts), or the start the user asked for.
std::string StartsSaid(int Starts, bool AskedByUser) {
  if (AskedByUser) return "right after the start the user asked for";
  if (Starts == 0) return "right after it was started by other means";
  if (Starts == 1) return "right after the one start asked";
  return "right after each of the " + std::to_string(Starts) + " starts asked";
}

}  // namespace

TServiceRestartForm::TServiceRestartForm(svc::TServiceControl& Services, QWidget* Parent)
    : TServiceRestartForm(Services, TTimings{}, Parent) {}

TServiceRestartForm::TServiceRestartForm(svc::TServiceControl& Services, TTimings Timings, QWidget* Parent)
    : QDialog(Parent), FServices(Services), FTimings(Timings), FStartsLeft(Timings.StartTries) {
  setObjectName(QStringLiteral("ServiceRestartForm"));
  GoButton = PageButton("GoButton", QStringLiteral("次へ"), this);
  AbortButton = PageButton("AbortButton", QStringLiteral("中止"), this);
  GoButton->setDefault(true);
  GoButton->setEnabled(false);
  Heading = new QLabel(RestartingHeading(), this);
  Heading->setObjectName(QStringLiteral("HeadingLabel"));
  ServiceStatusLabel = new QLabel(QStringLiteral("ステータス取得中...."), this);
  ServiceStatusLabel->setObjectName(QStringLiteral("ServiceStatusLabel"));
  ModuleStartLabel = new QLabel(QStringLiteral("各サービスモジュールを順次起動しています。 20 秒お待ちください。"), this);
  ModuleStartLabel->setObjectName(QStringLiteral("ModuleStartLabel"));
  ModuleStartLabel->hide();
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setRange(0, 0);  // busy until the service runs again
  Progress->setTextVisible(false);
  StartFailedLabel = new QLabel(this);
  StartFailedLabel->setObjectName(QStringLiteral("StartFailedLabel"));
  StartFailedLabel->setWordWrap(true);
  StartFailedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ServerStartBtn = PageButton("ServerStartBtn", QStringLiteral("サーバー起動"), this);

  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(new QLabel(QStringLiteral("状態："), this));
  stateRow->addWidget(ServiceStatusLabel, 1);
  auto* texts = new QVBoxLayout;
  texts->addWidget(Heading);
  texts->addSpacing(16);
  texts->addLayout(stateRow);
  texts->addWidget(Progress);
  texts->addWidget(ModuleStartLabel);
  texts->addWidget(StartFailedLabel);
  texts->addWidget(ServerStartBtn, 0, Qt::AlignRight);
  texts->addStretch();
  LayOutPage(this, texts, {AbortButton, GoButton});
  // Room for the note of a server that does not stay up.
  StartFailedLabel->setText(GaveUpText(ServiceLogPlace(FServices)));
  SetUpPage(this, RestartingCaption());
  StartFailedLabel->hide();
  ServerStartBtn->hide();
  connect(GoButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(ServerStartBtn, &QPushButton::clicked, this, &TServiceRestartForm::ServerStartBtnClick);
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
  castra::ui::ShowCancelled(this, LeftStoppedText(started, ServiceLogPlace(FServices)));
}

void TServiceRestartForm::RefreshRestartState() {
  const int state = PageServiceState(this, Timer1, *FEndBox, FServices);
  if (state < 0) return;
  QString text;
  switch (state) {
    case 1:
      text = QStringLiteral("Tarnwell Hexley 停止中");
      FStoppedSeen = true;
      FRunningAgain = false;  // seen running, it has stopped again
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
  const bool wasRunning = FRunningAgain;
  RefreshRestartState();
  if (result() == EndProgram) return;
  if (wasRunning && !FRunningAgain) LeaveModuleWait();
  if (FStoppedSeen && !FRunningAgain && !FGaveUp && !ServiceStartTimer->isActive()) ServiceStartTimer->start();
  if (FRunningAgain && !wasRunning) {
    // The poll goes on until Next is enabled: a server that stops again
    // meanwhile did not stay up.
    ServiceStartTimer->stop();
    if (FGaveUp) {
      // Started by other means: the page follows it, and a stop again
      // counts no start of its own.
      SetGaveUp(false);
      FRoundStarts = 0;
      FRoundByUser = false;
    }
    ModuleStartTimer->start();
    ModuleStartLabel->show();
    FModuleWaitStart = QDateTime::currentMSecsSinceEpoch();
    Progress->setRange(0, FTimings.ModuleStartMs);
    Progress->setValue(0);
    ProgressTimer->start();
  }
}

void TServiceRestartForm::LeaveModuleWait() {
  Log("RestartPage:*WARNING* the server stopped again during its modules' start.");
  ModuleStartTimer->stop();
  ProgressTimer->stop();
  ModuleStartLabel->hide();
  Progress->setRange(0, 0);
}

void TServiceRestartForm::SetGaveUp(bool GaveUp) {
  FGaveUp = GaveUp;
  // No "please wait", nor "restarting" in the caption, while the page
  // waits for the user.
  Heading->setText(GaveUp ? GaveUpHeading() : RestartingHeading());
  setWindowTitle(GaveUp ? GaveUpCaption() : RestartingCaption());
  StartFailedLabel->setVisible(GaveUp);
  ServerStartBtn->setVisible(GaveUp);
  if (GaveUp) {
    Progress->setRange(0, 1);
    Progress->setValue(0);
    ServerStartBtn->setFocus();
  } else {
    Progress->setRange(0, 0);
  }
}

void TServiceRestartForm::GiveUpStarting() {
  const std::string place = ServiceLogPlace(FServices);
  Log("RestartPage:*ERROR* the server stopped " + StartsSaid(FRoundStarts, FRoundByUser) +
      "; no more starts until the user asks. Its log: " + place);
  StartFailedLabel->setText(GaveUpText(place));
  SetGaveUp(true);
}

void TServiceRestartForm::ServerStartBtnClick() {
  if (!FGaveUp || result() == EndProgram) return;
  try {
    if (!StartIfStopped(FServices)) return;  // not stopped: the poll follows it
  } catch (const std::exception& e) {
    ShowServiceRefused(this, QString::fromUtf8(e.what()));
    return;
  }
  Log("RestartPage: the server was started again by the user.");
  ++FStartsAsked;
  // This start is the last before the page says so again.
  FStartsLeft = 0;
  FRoundStarts = 1;
  FRoundByUser = true;
  SetGaveUp(false);
}

void TServiceRestartForm::ServiceStartTimerTimer() {
  if (result() == EndProgram) return;  // the page ends after its box
  try {
    if (FStartsLeft <= 0) {
      // Every start asked for has ended: no more without the user.
      if (FServices.Query(ServerServiceName) == svc::ServiceStopped) GiveUpStarting();
      return;
    }
    if (StartIfStopped(FServices)) {
      ++FStartsAsked;
      --FStartsLeft;
      ++FRoundStarts;
    }
  } catch (const std::exception& e) {
    // The same refusal comes at every try: one box per page, which opens
    // after this tick while the timers go on.
    if (FRefusalShown) return;
    FRefusalShown = true;
    FRefusalBox->Post(castra::ui::TBoxKind::Error, ServiceRefusedText(QString::fromUtf8(e.what())));
  }
}

void TServiceRestartForm::ModuleStartTimerTimer() {
  Timer1->stop();
  ProgressTimer->stop();
  Progress->setValue(Progress->maximum());
  ModuleStartLabel->hide();
  GoButton->setEnabled(true);
  GoButton->setFocus();
}

}  // namespace setlow
