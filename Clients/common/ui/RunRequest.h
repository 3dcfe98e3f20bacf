// One call of a request file made through a window's runner: off the GUI
// thread, with the busy box and Cancel, its outcome as the call gave it.
//
//   auto info = castra::ui::RunRequest(this, [&] { return GetServerInfo(link); });
//
// Cancel aborts the exchange (the call fails with CancelledText); a call
// that could not start because the program already waits for another
// fails with "busy".
#pragma once

#include <QWidget>

#include <utility>

#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

// The failure text of a request that did not start: the program waited
// for another.
inline constexpr const char* BusyText = "busy";

template <class TCall>
auto RunRequest(TRequestRunner& Runner, TCall Call) -> decltype(Call()) {
  decltype(Call()) result{};
  if (Runner.Run([&] { result = Call(); }) == TRequestRunner::TOutcome::Busy) {
    result = decltype(Call()){};
    result.Error = BusyText;
  }
  return result;
}

// The same on the runner of Window's window.
template <class TCall>
auto RunRequest(QWidget* Window, TCall Call) -> decltype(Call()) {
  return RunRequest(TRequestRunner::Of(Window), std::move(Call));
}

}  // namespace castra::ui
