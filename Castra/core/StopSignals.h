// The service stop: SIGTERM and SIGINT end the main loop.
//
// The signals are blocked in the thread that makes the object, which must
// be the program's only thread then: every thread made afterwards inherits
// the mask, so no thread of the server is ever interrupted by a stop.
// Watch hands them to one thread of their own, which waits for the first
// and quits the loop. Where the machine cannot make that thread, the
// server runs on without it: a timer of the loop takes a pending stop
// signal every kStopPollMs instead, so a stop then also waits for the
// tick that is running.
#pragma once

#include <signal.h>

#include <string>
#include <thread>

#include "Castra/core/MainLoop.h"

namespace castra {

class TStopSignals {
 public:
  // How often the loop looks for a stop signal when no thread waits for it.
  static constexpr int kStopPollMs = 100;

  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Quits Loop at the first stop signal. Returns "" when a thread of its
  // own waits for them; otherwise why that thread could not be made, and
  // a timer of Loop looks for them. Call once, before Loop runs.
  std::string Watch(TMainLoop& Loop);
  // Ends the waiting thread (a stop signal that came is taken by it).
  void End();

 private:
  sigset_t FSignals;
  std::thread FWatcher;
};

}  // namespace castra
