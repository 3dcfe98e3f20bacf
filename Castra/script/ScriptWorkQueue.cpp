#include "Castra/script/ScriptWorkQueue.h"

#include <stdexcept>
#include <string>

#include "platform/sync/ThreadStart.h"

namespace castra::script {

TScriptWorkQueue::TScriptWorkQueue(size_t Workers, size_t Limit)
    : FLimit(Limit), FShared(std::make_shared<TShared>()) {
  if (Workers == 0) Workers = 1;
  FShared->Alive = Workers;
  FThreads.reserve(Workers);
  try {
    for (size_t i = 0; i < Workers; ++i) {
      FThreads.push_back(platform::StartThread(
          "script worker thread " + std::to_string(i + 1) + " of " + std::to_string(Workers),
          [shared = FShared] { Work(shared); }));
    }
  } catch (const platform::EThreadRefused&) {
    // The machine has no thread to spare: the workers made so far end at
    // once, and the service that wanted the queue reports the failure.
    Stop();
    for (auto& t : FThreads) t.join();
    FThreads.clear();
    throw;
  }
}

TScriptWorkQueue::~TScriptWorkQueue() {
  Stop();
  // A queue that was joined already has nothing left to wait for: a worker
  // that outlived that join was left to end by itself.
  if (!FThreads.empty()) Join(std::chrono::seconds(30));
}

void TScriptWorkQueue::Work(std::shared_ptr<TShared> Shared) {
  for (;;) {
    std::pair<TJob, TJob> job;
    {
      std::unique_lock<std::mutex> lk(Shared->Mutex);
      Shared->Wake.wait(lk, [&] { return Shared->Stopped || !Shared->Jobs.empty(); });
      if (Shared->Jobs.empty()) break;  // stopped
      job = std::move(Shared->Jobs.front());
      Shared->Jobs.pop_front();
    }
    try {
      job.first();
    } catch (...) {
      // a job logs its own failures; the worker goes on
    }
  }
  std::lock_guard<std::mutex> lk(Shared->Mutex);
  --Shared->Alive;
  Shared->Done.notify_all();
}

bool TScriptWorkQueue::Push(TJob Job, TJob OnDrop) {
  std::lock_guard<std::mutex> lk(FShared->Mutex);
  if (FShared->Stopped || FShared->Jobs.size() >= FLimit) return false;
  FShared->Jobs.emplace_back(std::move(Job), std::move(OnDrop));
  FShared->Wake.notify_one();
  return true;
}

void TScriptWorkQueue::Stop() {
  std::deque<std::pair<TJob, TJob>> dropped;
  {
    std::lock_guard<std::mutex> lk(FShared->Mutex);
    FShared->Stopped = true;
    dropped.swap(FShared->Jobs);
    FShared->Wake.notify_all();
  }
  for (auto& job : dropped) {
    if (!job.second) continue;
    try {
      job.second();
    } catch (...) {
    }
  }
}

bool TScriptWorkQueue::Join(std::chrono::milliseconds Timeout) {
  bool ended;
  {
    std::unique_lock<std::mutex> lk(FShared->Mutex);
    ended = FShared->Done.wait_for(lk, Timeout, [this] { return FShared->Alive == 0; });
  }
  for (auto& t : FThreads) {
    if (!t.joinable()) continue;
    if (ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  FThreads.clear();
  return ended;
}

size_t TScriptWorkQueue::Pending() const {
  std::lock_guard<std::mutex> lk(FShared->Mutex);
  return FShared->Jobs.size();
}

}  // namespace castra::script
