// The mail command worker: the thread each tick of the mail check timer
// starts to scan the mailbox, so that the scan (which talks to the mail
// servers and runs scripts) never holds up the main loop. At most one
// scan thread runs: a tick that finds the last one still at work starts
// none. The module waits for it (Wait, then Join) before it releases what
// the scan uses.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace castra::mail {

class TMailGatewayWorker {
 public:
  TMailGatewayWorker() = default;
  ~TMailGatewayWorker() { Join(); }
  TMailGatewayWorker(const TMailGatewayWorker&) = delete;
  TMailGatewayWorker& operator=(const TMailGatewayWorker&) = delete;

  // Runs Body on a thread of its own; false, starting nothing, while the
  // thread of an earlier Start still runs. Body must not raise. Raises
  // platform::EThreadRefused when the thread cannot be made.
  bool Start(std::function<void()> Body);
  bool Running();
  // Waits until no body runs, at most Ms; true when none does.
  bool Wait(int Ms);
  // Waits for the thread to end, however long that takes.
  void Join();

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FRunning = false;
  std::thread FThread;
};

}  // namespace castra::mail
