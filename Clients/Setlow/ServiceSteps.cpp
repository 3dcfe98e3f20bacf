/*
 * Asks for starts and stops of the one service ServerServiceName through the TServiceControl
 * passed in, and words the boxes shown when that goes wrong. StartIfStopped and StopIfRunning make
 * one request and do not look at the state again, so a caller has to poll for the outcome.
 * StartAgain polls by itself and turns exceptions into a TStartAgainResult, which LeftStoppedText
 * puts into words. PageServiceState ends its page through EndPageAfterBox. Nothing is kept here
 * between calls.
 */
#include "Clients/Setlow/ServiceSteps.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <optional>
#include <thread>

#include "Clients/Setlow/LocalLink.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/LaterBox.h"
#include "platform/net/TcpProbe.h"
#include "platform/service/PidFileService.h"
#include "platform/service/ServiceControl.h"

namespace setlow {

namespace svc = platform::service;
using castra::ui::Dialogs;
using castra::ui::TBoxKind;

// A pending state is not ServiceStopped, so a service still starting or stopping gives false and
// no request is made.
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

TStartAgainResult StartAgain(svc::TServiceControl& Services, int Port, TStartAgainBounds Bounds) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  TStartAgainResult r;
  bool started = false;  // this step asked for the start
  bool seenUp = false;   // the started service was seen starting or running
  Clock::time_point startedAt{};
  std::optional<Clock::time_point> answering;  // since when it runs and answers
  // Bounds the wait for a stop under way; the start below replaces it with StartMs, so the
  // defaults allow 150 s and then 30 s.
  Clock::time_point deadline = Clock::now() + milliseconds(Bounds.StopMs);
  try {
    for (;;) {
      r.State = Services.Query(ServerServiceName);
      const Clock::time_point now = Clock::now();
      if (r.State == svc::ServiceNotInstalled) return r;
      if (r.State == svc::ServiceStopped && !started) {
        Services.Start(ServerServiceName);
        started = true;
        // Read after Start returns, so the time spent inside that call does not use up StartMs.
        startedAt = Clock::now();
        deadline = startedAt + milliseconds(Bounds.StartMs);
        continue;
      }
      if (started && (r.State == svc::ServiceRunning || r.State == svc::ServiceStartPending)) seenUp = true;
      // Stopped again after its start (the service manager may take a
      // moment to take the start up): the server ended at once.
      if (r.State == svc::ServiceStopped && (seenUp || now - startedAt > milliseconds(2000))) {
        // Stopped at 300 ms without having been seen up still polls on; at 2100 ms, or at once
        // after being seen up, it ends here.
        r.Ended = true;
        return r;
      }
      if (r.State == svc::ServiceRunning && platform::net::AcceptsConnection(LocalHost(), Port, 500)) {
        // The hold counts from the first answer in an unbroken run: with HoldMs 3000, an answer at
        // 10 s holds from 13 s, but a miss at 12 s starts the count afresh.
        if (!answering) answering = now;
        if (Clock::now() - *answering >= milliseconds(Bounds.HoldMs)) {
          r.Held = true;
          return r;
        }
      } else {
        answering.reset();
      }
      // The hold has to fit within the bound too: a first answer 28 s after the start needs until
      // 31 s, so the default 30 s returns with Held false.
      if (Clock::now() >= deadline) return r;
      std::this_thread::sleep_for(milliseconds(100));
    }
  } catch (const std::exception& e) {
    // The first error is the one reported; the state is read once more, since a refused start can
    // leave it readable.
    r.Reason = e.what();
    try {
      r.State = Services.Query(ServerServiceName);
    } catch (const std::exception&) {
      r.State = -1;
    }
  }
  return r;
}

std::string ServiceLogPlace(svc::TServiceControl& Services) {
  // The cast gives null for any other back end, which then gets the journalctl command.
  if (auto* files = dynamic_cast<svc::TPidFileService*>(&Services))
    return files->Folder() + "/" + ServerServiceName + ".log";
  return std::string("journalctl -u ") + ServerServiceName;
}

QString EndedAtOnceText(const std::string& LogPlace) {
  return QStringLiteral("サーバーを起動しましたが、すぐに停止しました。"
                        "ポートがほかのプログラムに使われていないか、設定に誤りがないか、"
                        "サーバーのログで確かめてください。\nサーバーのログ: ") +
         QString::fromStdString(LogPlace);
}

// Ended matters only in the stopped state; a State of -1 falls to the default text.
QString LeftStoppedText(const TStartAgainResult& Result, const std::string& LogPlace) {
  QString text;
  switch (Result.State) {
    case svc::ServiceStopped:
      text = Result.Ended ? EndedAtOnceText(LogPlace) : QStringLiteral("サーバーは停止したままです。");
      break;
    case svc::ServiceStopPending: text = QStringLiteral("サーバーの停止処理が終わっていません。"); break;
    case svc::ServiceStartPending: text = QStringLiteral("サーバーの起動処理が終わっていません。"); break;
    case svc::ServiceRunning: text = QStringLiteral("サーバーのプロセスは動いていますが、接続を受け付けていません。"); break;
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
  // setResult only stores the code and leaves the page open; done closes it later. The callback
  // holds a bare pointer, so Page must still exist when the box is answered.
  Page->setResult(EndProgram);
  Box.Post(Kind, Text, [Page](castra::ui::TAnswer) { Page->done(EndProgram); });
}

int PageServiceState(QDialog* Page, QTimer* Poll, castra::ui::TLaterBox& Box, svc::TServiceControl& Services) {
  try {
    return Services.Query(ServerServiceName);
  } catch (const std::exception& e) {
    // Stopped before the box is posted, so that no later tick posts a second one.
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
