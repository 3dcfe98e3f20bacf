#include "Castra/core/StopSignals.h"

#include <pthread.h>
#include <time.h>

#include "platform/sync/ThreadStart.h"

namespace castra {

TStopSignals::TStopSignals() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGTERM);
  sigaddset(&FSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
}

TStopSignals::~TStopSignals() { End(); }

std::string TStopSignals::Watch(TMainLoop& Loop) {
  try {
    FWatcher = platform::StartThread("the thread that waits for the stop signals", [this, &Loop] {
      int sig = 0;
      sigwait(&FSignals, &sig);
      Loop.Quit();
    });
    return "";
  } catch (const platform::EThreadRefused& e) {
    // A signal that is pending waits for the next tick: the signals stay
    // blocked, so none is lost and none interrupts a thread.
    Loop.AddTimer(kStopPollMs, [this, &Loop] {
      const timespec now{0, 0};
      if (sigtimedwait(&FSignals, nullptr, &now) > 0) Loop.Quit();
    });
    return e.Reason();
  }
}

void TStopSignals::End() {
  if (!FWatcher.joinable()) return;
  // Wakes the thread when the loop ended for another reason.
  pthread_kill(FWatcher.native_handle(), SIGTERM);
  FWatcher.join();
}

}  // namespace castra
