#include "Clients/Setlow/ServiceSteps.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <thread>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/LaterBox.h"
#include "platform/service/ServiceControl.h"

namespace setlow {

namespace svc = platform::service;
using castra::ui::Dialogs;
using castra::ui::TBoxKind;

bool StartIfStopped(svc::TServiceControl& Services) {
  if (Services.Query(ServerServiceName) != svc::ServiceStopped) return false;
  Services.Start(ServerServiceName);
  return true;
}

bool StopIfRunning(svc::TServiceControl& Services) {
  if (Services.Query(ServerServiceName) != svc::ServiceRunning) return false;
  Services.Stop(ServerServiceName);
  return true;
}

bool TStartAgainResult::Running() const {
  // A start under way counts: the service manager brings it up.
  return State == svc::ServiceRunning || State == svc::ServiceStartPending;
}

TStartAgainResult StartAgain(svc::TServiceControl& Services, TStartAgainBounds Bounds) {
  using Clock = std::chrono::steady_clock;
  TStartAgainResult r;
  bool started = false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Bounds.StopMs);
  try {
    for (;;) {
      r.State = Services.Query(ServerServiceName);
      if (r.State == svc::ServiceRunning) return r;
      if (r.State == svc::ServiceNotInstalled) return r;
      if (r.State == svc::ServiceStopped && !started) {
        Services.Start(ServerServiceName);
        started = true;
        deadline = Clock::now() + std::chrono::milliseconds(Bounds.StartMs);
        continue;
      }
      if (Clock::now() >= deadline) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception& e) {
    r.Reason = e.what();
    try {
      r.State = Services.Query(ServerServiceName);
    } catch (const std::exception&) {
      r.State = -1;
    }
  }
  return r;
}

QString LeftStoppedText(const TStartAgainResult& Result) {
  QString text;
  switch (Result.State) {
    case svc::ServiceStopped: text = QStringLiteral("サーバーは停止したままです。"); break;
    case svc::ServiceStopPending: text = QStringLiteral("サーバーの停止処理が終わっていません。"); break;
    case svc::ServiceNotInstalled: text = QStringLiteral("サーバーがインストールされていません。"); break;
    default: text = QStringLiteral("サーバーの状態を取得できませんでした。"); break;
  }
  if (!Result.Reason.empty()) text += QLatin1Char('\n') + QString::fromStdString(Result.Reason);
  return text + QStringLiteral("\nサーバー設定プログラムをもう一度起動し、[サーバー起動] ボタンでサーバーを起動してください。");
}

QString ServiceRefusedText(const QString& Message) {
  return Message + QStringLiteral("\nサーバーの起動と停止には castra-admin グループへの所属が必要です。");
}

void ShowServiceRefused(QWidget* Parent, const QString& Message) {
  Dialogs().MessageBox(Parent, TBoxKind::Error, ServiceRefusedText(Message));
}

void EndPageAfterBox(QDialog* Page, castra::ui::TLaterBox& Box, TBoxKind Kind, const QString& Text) {
  Page->setResult(EndProgram);
  Box.Post(Kind, Text, [Page](castra::ui::TAnswer) { Page->done(EndProgram); });
}

int PageServiceState(QDialog* Page, QTimer* Poll, castra::ui::TLaterBox& Box, svc::TServiceControl& Services) {
  try {
    return Services.Query(ServerServiceName);
  } catch (const std::exception& e) {
    Poll->stop();
    EndPageAfterBox(Page, Box, TBoxKind::Warning,
                    QStringLiteral("サーバーのサービスの状態を取得できませんでした。\n") + QString::fromUtf8(e.what()) +
                        QStringLiteral("\nサービスの操作には castra-admin グループへの所属が必要です。\n"
                                       "サーバー設定プログラムを終了します。"));
    return -1;
  }
}

void ShowSettingsHint(QWidget* Parent) {
  Dialogs().MessageBox(Parent, TBoxKind::Info,
                       QStringLiteral("サーバー設定はいつでもプログラムメニューから、\"サーバー設定\" を選択して変更できます"));
}

}  // namespace setlow
