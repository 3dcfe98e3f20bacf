// The server's main loop: one thread that runs every timer in turn, so
// timers never overlap (the module monitor, the reply cache purge, the
// modules' own timers). A timer callback must not block for long; work that
// waits belongs on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace castra {

class TMainLoop {
 public:
  using TimerId = int;

  // Adds a timer that fires every IntervalMs while enabled. Returns its id.
  TimerId AddTimer(int IntervalMs, std::function<void()> OnTimer, bool Enabled = true);
  // Enabling restarts the interval from now; disabling takes effect at
  // once (a tick already running finishes).
  void SetEnabled(TimerId Id, bool Enabled);
  void SetInterval(TimerId Id, int IntervalMs);
  void RemoveTimer(TimerId Id);
  // Removes the timer and, when its tick is running on the loop's thread
  // while another thread calls this, waits for that tick to end.
  void RemoveTimerAndWait(TimerId Id);

  // Runs ticks until Quit; call on the main thread.
  void Run();
  // Makes Run return after the tick in progress. Safe from any thread and
  // from a signal-watching thread.
  void Quit();

 private:
  struct Timer {
    int interval;
    std::function<void()> fn;
    bool enabled;
    std::chrono::steady_clock::time_point due;
  };
  std::mutex FMutex;
  std::condition_variable FWake;
  std::map<TimerId, Timer> FTimers;
  TimerId FNextId = 1;
  TimerId FRunningId = 0;  // the timer whose tick runs now
  std::thread::id FLoopThread;
  std::condition_variable FTickDone;
  bool FQuit = false;
};

}  // namespace castra
