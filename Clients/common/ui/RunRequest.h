// One call of a request file made through a window's runner: off the GUI
// thread, with the busy box and Cancel, its outcome as the call gave it.
//
//   auto info = castra::ui::RunRequest(this, [&] { return GetServerInfo(link); },
//                                      QStringLiteral("サーバー情報取得中にエラーが発生しました。"));
//
// Cancel aborts the exchange (the call fails with CancelledText). A call
// that could not start because the program already waits for another is
// Busy, as a flow is (FlowOutcome.h): stopped before anything was sent
// (Cancelled(), never MayHaveRun()), so it says nothing and is no failure.
// So is a call for which no thread could be made, once the runner has told
// the user (TRequestRunner::Run, ShowNotStarted, below Sentence, the
// window's own words for what it could not do, as its failure box says
// them): the program's own failure box would blame the server or the
// request for it.
// A write goes through a flow (FlowRun.h), so that a write without a reply
// is told as the kit tells it.
#pragma once

#include <QWidget>

#include <utility>

#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

// Cancellable false: a wait without Cancel (a look bounded by a scope of
// its own).
template <class TCall>
auto RunRequest(TRequestRunner& Runner, TCall Call, const QString& Sentence, bool Cancellable = true)
    -> decltype(Call()) {
  decltype(Call()) result{};
  const TRequestRunner::TOutcome ran = Runner.Run([&] { result = Call(); }, Sentence, Cancellable);
  if (ran == TRequestRunner::TOutcome::Busy || ran == TRequestRunner::TOutcome::NotStarted) {
    result = decltype(Call()){};
    result.Error = castra::client::CancelledText;
  }
  return result;
}

// The same on the runner of Window's window.
template <class TCall>
auto RunRequest(QWidget* Window, TCall Call, const QString& Sentence, bool Cancellable = true)
    -> decltype(Call()) {
  return RunRequest(TRequestRunner::Of(Window), std::move(Call), Sentence, Cancellable);
}

}  // namespace castra::ui
