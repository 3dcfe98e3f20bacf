/*
 * Shows the service's state through which buttons are enabled, and passes start and stop presses
 * on to the service steps. Timer1 drives RefreshServiceState, which alone changes the buttons
 * after construction; the click handlers only make a request and leave the result to a later tick.
 * Once a tick has set the result to EndProgram, further ticks and reject do nothing until the box
 * closes the page.
 */
#include "Clients/Setlow/WelcomeForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Clients/Setlow/PageParts.h"
#include "Clients/Setlow/ServiceSteps.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/LaterBox.h"
#include "platform/service/ServiceControl.h"

namespace setlow {

namespace svc = platform::service;
using castra::ui::Dialogs;
using castra::ui::TBoxKind;

TWelcomeForm::TWelcomeForm(svc::TServiceControl& Services, QWidget* Parent) : QDialog(Parent), FServices(Services) {
  setObjectName(QStringLiteral("WelcomeForm"));
  GoButton = PageButton("GoButton", QStringLiteral("次へ"), this);
  AbortButton = PageButton("AbortButton", QStringLiteral("終了"), this);
  ServerStopBtn = PageButton("ServerStopBtn", QStringLiteral("サーバー停止"), this);
  ServerStartBtn = PageButton("ServerStartBtn", QStringLiteral("サーバー起動"), this);
  GoButton->setDefault(true);

  auto* intro = PageText({QStringLiteral("** Tarnwell Hexleyの設定 **"), QString(),
                          QStringLiteral("このウィザードでは、サーバーの設定と管理者アカウントの登録を行います。"), QString(),
                          QStringLiteral("続ける場合は [次へ] ボタンを押してください"), QString(),
                          QStringLiteral("設定作業を中止する場合は [終了] ボタンを押してください")},
                         this);
  auto* control = PageText({QStringLiteral("** Tarnwell Hexleyの起動停止 **"), QString(),
                            QStringLiteral("サーバーを停止する場合には [サーバー停止] ボタンを押してください"), QString(),
                            QStringLiteral("サーバーを開始する場合には [サーバー起動] ボタンを押してください")},
                           this);
  auto* serviceButtons = new QVBoxLayout;
  serviceButtons->addWidget(ServerStopBtn);
  serviceButtons->addWidget(ServerStartBtn);
  serviceButtons->addStretch();
  auto* serviceRow = new QHBoxLayout;
  serviceRow->addWidget(control, 1);
  serviceRow->addLayout(serviceButtons);
  auto* texts = new QVBoxLayout;
  texts->addWidget(intro, 3);
  texts->addLayout(serviceRow, 2);
  LayOutPage(this, texts, {AbortButton, GoButton});
  SetUpPage(this, QStringLiteral("Tarnwell Hexley設定"));
  setMinimumSize(640, 420);

  // RunWizard reads these results: accept goes on to the settings page, reject shows the settings
  // hint and ends the wizard.
  connect(GoButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(AbortButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ServerStartBtn, &QPushButton::clicked, this, &TWelcomeForm::ServerStartBtnClick);
  connect(ServerStopBtn, &QPushButton::clicked, this, &TWelcomeForm::ServerStopBtnClick);
  // Made before the timer starts, because RefreshServiceState dereferences it.
  FEndBox = new castra::ui::TLaterBox(this);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(2000);
  connect(Timer1, &QTimer::timeout, this, &TWelcomeForm::RefreshServiceState);
  Timer1->start();
  // The first reading once the page shows, so that its boxes have a parent.
  QTimer::singleShot(0, this, &TWelcomeForm::RefreshServiceState);
  // These run before the zero-delay reading, which waits for the event loop, so no button can be
  // pressed while the state is unknown.
  ServerStopBtn->setEnabled(false);
  ServerStartBtn->setEnabled(false);
  GoButton->setEnabled(false);
}

void TWelcomeForm::RefreshServiceState() {
  if (result() == EndProgram) return;
  const int state = PageServiceState(this, Timer1, *FEndBox, FServices);
  // The unreadable state has already posted its box; going on would post the not-installed one as
  // well.
  if (state < 0) return;
  // Both bounds are accepted states: 7 goes on to the buttons, 8 ends the program.
  if (state < svc::ServiceStopped || state > 7) {
    Timer1->stop();
    EndPageAfterBox(this, *FEndBox, TBoxKind::Warning,
                    QStringLiteral("Tarnwell Hexley がインストールされていません。\n"
                                   "セットアッププログラムを使用してインストールして下さい。\n"
                                   "サーバー設定プログラムを終了します。"));
    return;
  }
  // In a pending state all three buttons are off, which keeps a second request from being made
  // during a start or stop.
  ServerStopBtn->setEnabled(state == svc::ServiceRunning);
  ServerStartBtn->setEnabled(state == svc::ServiceStopped);
  GoButton->setEnabled(state == svc::ServiceRunning);
  // Takes the focus only when no widget of the page has it, so the poll does not pull it away from
  // the user every 2 s.
  if (GoButton->isEnabled() && !GoButton->hasFocus() && focusWidget() == nullptr) GoButton->setFocus();
}

void TWelcomeForm::reject() {
  // Closing now would overwrite EndProgram with Rejected, and RunWizard would then show the
  // settings hint.
  if (result() == EndProgram) return;  // the page ends after its box
  QDialog::reject();
}

void TWelcomeForm::ServerStartBtnClick() {
  try {
    // The state is read again here, so a press on a button up to 2 s out of date asks for nothing.
    StartIfStopped(FServices);
  } catch (const std::exception& e) {
    ShowServiceRefused(this, QString::fromUtf8(e.what()));
  }
}

void TWelcomeForm::ServerStopBtnClick() {
  try {
    StopIfRunning(FServices);
  } catch (const std::exception& e) {
    ShowServiceRefused(this, QString::fromUtf8(e.what()));
  }
}

}  // namespace setlow
