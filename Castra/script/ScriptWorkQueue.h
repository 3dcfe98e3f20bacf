// A bounded queue of script work (forked runs, periodic runs, event
// scripts posted by other modules) and the fixed set of worker threads
// that take it. A job that does not fit is refused at once, so the caller
// can log the drop; nothing grows without bound and no thread is started
// per event.
//
// Stop refuses new jobs and drops the pending ones (each drop handler is
// called, so every lost job is logged). Join waits, bounded, for the
// workers to finish the jobs they hold; a worker still busy after that is
// left to end by itself, holding only the queue's own shared state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace castra::script {

class TScriptWorkQueue {
 public:
  using TJob = std::function<void()>;

  // Starts Workers threads (at least one). Raises platform::EThreadRefused
  // ("could not start script worker thread 2 of 8: ...") when the machine
  // cannot make one, with none left running.
  TScriptWorkQueue(size_t Workers, size_t Limit);
  ~TScriptWorkQueue();
  TScriptWorkQueue(const TScriptWorkQueue&) = delete;
  TScriptWorkQueue& operator=(const TScriptWorkQueue&) = delete;

  // Queues Job; OnDrop runs instead if the job is dropped at Stop. False
  // (and nothing queued) when the queue is full or stopped.
  bool Push(TJob Job, TJob OnDrop = {});
  void Stop();
  // True when every worker ended within Timeout.
  bool Join(std::chrono::milliseconds Timeout);

  size_t Pending() const;
  size_t Limit() const { return FLimit; }

 private:
  struct TShared {
    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::deque<std::pair<TJob, TJob>> Jobs;
    bool Stopped = false;
    size_t Alive = 0;
  };
  static void Work(std::shared_ptr<TShared> Shared);

  const size_t FLimit;
  std::shared_ptr<TShared> FShared;
  std::vector<std::thread> FThreads;
};

}  // namespace castra::script
