#include "Castra/mail/MailGatewayWorker.h"

#include <chrono>

#include "platform/sync/ThreadStart.h"

namespace castra::mail {

bool TMailGatewayWorker::Start(std::function<void()> Body) {
  std::lock_guard<std::mutex> lk(FMutex);
  if (FRunning) return false;
  // The last thread has finished its body; it ends without the lock.
  if (FThread.joinable()) FThread.join();
  // The body cannot end before the lock is left, so the flag is set once
  // the thread is there (a thread the machine cannot make raises).
  FThread = platform::StartThread("the mail scan's thread", [this, Body = std::move(Body)] {
    Body();
    std::lock_guard<std::mutex> done(FMutex);
    FRunning = false;
    FDone.notify_all();
  });
  FRunning = true;
  return true;
}

bool TMailGatewayWorker::Running() {
  std::lock_guard<std::mutex> lk(FMutex);
  return FRunning;
}

bool TMailGatewayWorker::Wait(int Ms) {
  std::unique_lock<std::mutex> lk(FMutex);
  return FDone.wait_for(lk, std::chrono::milliseconds(Ms), [this] { return !FRunning; });
}

void TMailGatewayWorker::Join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(FMutex);
    t = std::move(FThread);
  }
  if (t.joinable()) t.join();
}

}  // namespace castra::mail
