#include "Clients/Setlow/ServiceSteps.h"

#include <QDialog>
#include <QTimer>

#include "Clients/common/ui/Dialogs.h"
#include "platform/service/ServiceControl.h"

namespace setlow {

namespace svc = platform::service;
using castra::ui::Dialogs;
using castra::ui::TBoxKind;

void StartIfStopped(svc::TServiceControl& Services) {
  if (Services.Query(ServerServiceName) == svc::ServiceStopped) Services.Start(ServerServiceName);
}

void StopIfRunning(svc::TServiceControl& Services) {
  if (Services.Query(ServerServiceName) == svc::ServiceRunning) Services.Stop(ServerServiceName);
}

void ShowServiceRefused(QWidget* Parent, const QString& Message) {
  Dialogs().MessageBox(Parent, TBoxKind::Error,
                       Message + QStringLiteral("\nサーバーの起動と停止には castra-admin グループへの所属が必要です。"));
}

void ShowServiceUnreadable(QWidget* Parent, const QString& Message) {
  Dialogs().MessageBox(Parent, TBoxKind::Stop,
                       QStringLiteral("サーバーのサービスの状態を取得できませんでした。\n") + Message +
                           QStringLiteral("\nサービスの操作には castra-admin グループへの所属が必要です。\n"
                                          "サーバー設定プログラムを終了します。"));
}

int PageServiceState(QDialog* Page, QTimer* Poll, svc::TServiceControl& Services) {
  try {
    return Services.Query(ServerServiceName);
  } catch (const std::exception& e) {
    Poll->stop();
    ShowServiceUnreadable(Page, QString::fromUtf8(e.what()));
    Page->done(EndProgram);
    return -1;
  }
}

void ShowSettingsHint(QWidget* Parent) {
  Dialogs().MessageBox(Parent, TBoxKind::Info,
                       QStringLiteral("サーバー設定はいつでもプログラムメニューから、\"サーバー設定\" を選択して変更できます"));
}

}  // namespace setlow
