// One call of a request file made through a window's runner: off the GUI
// thread, with the busy box and Cancel, its outcome as the call gave it.
//
//   auto info = castra::ui::RunRequest(this, [&] { return GetServerInfo(link); });
//
// Cancel aborts the exchange (the call fails with CancelledText). A call
// that could not start because the program already waits for another is
// Busy, as a flow is (FlowOutcome.h): stopped before anything was sent
// (Cancelled(), never MayHaveRun()), so it says nothing and is no failure.
// A write goes through a flow (FlowRun.h), so that a write without a reply
// is told as the kit tells it.
#pragma once

#include <QWidget>

#include <utility>

#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

template <class TCall>
auto RunRequest(TRequestRunner& Runner, TCall Call) -> decltype(Call()) {
  decltype(Call()) result{};
  if (Runner.Run([&] { result = Call(); }) == TRequestRunner::TOutcome::Busy) {
    result = decltype(Call()){};
    result.Error = castra::client::CancelledText;
  }
  return result;
}

// The same on the runner of Window's window.
template <class TCall>
auto RunRequest(QWidget* Window, TCall Call) -> decltype(Call()) {
  return RunRequest(TRequestRunner::Of(Window), std::move(Call));
}

}  // namespace castra::ui
