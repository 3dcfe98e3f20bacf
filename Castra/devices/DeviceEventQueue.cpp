/*
 * Runs jobs posted by several sources on a pool of threads that grows on demand. Post puts a job
 * into its source's own queue, and workers take one job at a time from the sources in turn, so a
 * busy source cannot keep the others out. The queue object and its threads share one TState, whose
 * mutex M guards the sources and counters; Work wakes idle workers, Changed wakes callers waiting
 * for jobs or threads to end. Jobs and log calls run with M released.
 */
#include "Castra/devices/DeviceEventQueue.h"

#include <algorithm>

#include "Castra/core/SettingBounds.h"
#include "platform/sync/ThreadStart.h"

namespace castra::devices {

namespace {

std::mutex gSharedMutex;
std::weak_ptr<TDeviceEventQueue> gShared;

}  // namespace

// The weak reference lets the queue end with its last user; a later call then builds a new one.
// While one lives, the Workers and Limits of further calls have no effect.
std::shared_ptr<TDeviceEventQueue> TDeviceEventQueue::Shared(int Workers, TLimits Limits) {
  std::lock_guard<std::mutex> lk(gSharedMutex);
  std::shared_ptr<TDeviceEventQueue> q = gShared.lock();
  if (!q) {
    q = std::make_shared<TDeviceEventQueue>(Workers, Limits);
    gShared = q;
  }
  return q;
}

TDeviceEventQueue::TDeviceEventQueue(int Workers, TLimits Limits) : FState(std::make_shared<TState>()) {
  // The count comes from a setting (the script engine's state count): held
  // to what one pool of the server may have.
  FState->MaxWorkers = std::clamp(Workers, 1, PoolSizeCeiling());
  FState->Limits = Limits;
}

TDeviceEventQueue::~TDeviceEventQueue() {
  std::unique_lock<std::mutex> lk(FState->M);
  FState->Stop = true;
  for (auto& s : FState->Sources) s->FItems.clear();
  FState->Sources.clear();
  FState->Waiting = 0;
  FState->Bytes = 0;
  FState->Work.notify_all();
  bool allLeft = FState->Changed.wait_for(lk, std::chrono::seconds(10),
                                          [this] { return FState->Threads == 0; });
  lk.unlock();
  for (auto& t : FWorkers) {
    if (allLeft) {
      t.join();
    } else {
      t.detach();  // a job that does not end keeps only the shared state
    }
  }
}

std::shared_ptr<TDeviceEventQueue::TSource> TDeviceEventQueue::AddSource(const std::string& Name,
                                                                         TLogFn Log) {
  auto s = std::make_shared<TSource>();
  s->FName = Name;
  s->FLog = std::move(Log);
  std::lock_guard<std::mutex> lk(FState->M);
  FState->Sources.push_back(s);
  return s;
}

bool TDeviceEventQueue::Post(TSource& Source, std::size_t Bytes, const std::string& Label, TJob Job) {
  std::string logText;
  TLogFn log;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lk(FState->M);
    TState& st = *FState;
    if (Source.FRemoved || st.Stop) return false;
    const bool sourceFull = Source.FItems.size() >= st.Limits.PerSource;
    // Bytes counts waiting jobs only: with a limit of 1000 and 900 waiting, a job of 100 still
    // fits and one of 101 is refused.
    const bool budgetFull = st.Bytes + Bytes > st.Limits.Bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!sourceFull && !budgetFull) {
      Source.FItems.push_back({std::move(Job), Bytes});
      Source.FDropping = false;
      // A notified worker counts as idle until it gets M back, but its job also still counts as
      // waiting: with one idle worker, two quick posts make Waiting 2 against Idle 1, and another
      // thread starts.
      st.Waiting++;
      st.Bytes += Bytes;
      queued = true;
      // One more worker while jobs outnumber the idle ones.
      if (st.Waiting > static_cast<std::size_t>(st.Idle) && st.Threads < st.MaxWorkers) {
        try {
          FWorkers.push_back(platform::StartThread("a device event worker", [State = FState] { Worker(State); }));
          // The new worker first needs M, held here, so it cannot lower Threads before this raises
          // it.
          st.Threads++;
          st.Peak = std::max(st.Peak, st.Threads);
        } catch (const platform::EThreadRefused& e) {
          // The machine has no thread to spare: the workers there are take
          // the job in turn; with none, it cannot run.
          queued = st.Threads > 0;
          if (!queued) {
            // M has been held since the push, so the last item is still this job.
            Source.FItems.pop_back();
            st.Waiting--;
            st.Bytes -= Bytes;
            Source.FDropped++;
          }
          if (now - Source.FLastDropLog >= std::chrono::seconds(1)) {
            Source.FLastDropLog = now;
            logText = Source.FName + ": could not start a device event worker (" + e.Reason() + ")" +
                      (queued ? "" : "; " + Label + " dropped");
            log = Source.FLog;
          }
        }
      }
      if (queued) st.Work.notify_one();
    } else {
      Source.FDropped++;
      // The first drop after a queued job is logged at once, further ones at most once a second;
      // FDropped counts them all.
      if (!Source.FDropping || now - Source.FLastDropLog >= std::chrono::seconds(1)) {
        Source.FDropping = true;
        Source.FLastDropLog = now;
        logText = Source.FName + ": device event queue full (" +
                  (sourceFull ? std::to_string(Source.FItems.size()) + " events of this port waiting"
                              : std::to_string(st.Bytes) + " bytes waiting") +
                  "), " + Label + " dropped; " + std::to_string(Source.FDropped) + " dropped so far";
        log = Source.FLog;
      }
    }
  }
  if (log) log(logText);
  return queued;
}

// The loop of one pool thread. It holds S by value, so the state outlives the queue object if the
// destructor stops waiting. Jobs of one source are taken in posted order, but two workers may run
// them at the same time.
void TDeviceEventQueue::Worker(std::shared_ptr<TState> S) {
  std::unique_lock<std::mutex> lk(S->M);
  for (;;) {
    // The next source in turn with a waiting job.
    std::shared_ptr<TSource> src;
    for (auto it = S->Sources.begin(); it != S->Sources.end(); ++it) {
      if (!(*it)->FItems.empty()) {
        src = *it;
        // It goes to the end of the turn.
        S->Sources.splice(S->Sources.end(), S->Sources, it);
        break;
      }
    }
    if (!src) {
      if (S->Stop) break;
      S->Idle++;
      S->Work.wait(lk);
      S->Idle--;
      continue;
    }
    TItem item = std::move(src->FItems.front());
    src->FItems.pop_front();
    S->Waiting--;
    S->Bytes -= item.Bytes;
    // Waiting falls and Running rises under one hold of M, so WaitIdle cannot miss a job between
    // the two.
    src->FRunning++;
    S->Running++;
    lk.unlock();
    std::string failure;
    try {
      item.Job();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (!failure.empty() && src->FLog) src->FLog(src->FName + ": device event failed: " + failure);
    // Destroys what the job captured before FRunning falls, so once RemoveSource returns true
    // those objects have been released by the worker too.
    item.Job = nullptr;
    lk.lock();
    src->FRunning--;
    S->Running--;
    S->Done++;
    S->Changed.notify_all();
  }
  S->Threads--;
  S->Changed.notify_all();
}

// Refuses new posts, drops the waiting jobs and waits up to WaitMs for running ones. Called from a
// job of the same source, it waits the full time and returns false, since that job itself counts
// in FRunning. The caller must hold its own reference to the source, as the list gives up its one
// here.
bool TDeviceEventQueue::RemoveSource(TSource& Source, int WaitMs) {
  std::unique_lock<std::mutex> lk(FState->M);
  Source.FRemoved = true;
  const size_t dropped = Source.FItems.size();
  for (const auto& item : Source.FItems) FState->Bytes -= item.Bytes;
  FState->Waiting -= dropped;
  Source.FItems.clear();
  FState->Sources.remove_if([&](const std::shared_ptr<TSource>& s) { return s.get() == &Source; });
  TLogFn log = Source.FLog;
  bool idle = FState->Changed.wait_for(lk, std::chrono::milliseconds(WaitMs),
                                       [&] { return Source.FRunning == 0; });
  lk.unlock();
  if (dropped > 0 && log) {
    log(Source.FName + ": " + std::to_string(dropped) + " waiting device events dropped at stop");
  }
  if (!idle && log) log(Source.FName + ": a device event still runs; not waiting any longer");
  return idle;
}

int TDeviceEventQueue::Threads() const {
  std::lock_guard<std::mutex> lk(FState->M);
  return FState->Threads;
}

int TDeviceEventQueue::PeakThreads() const {
  std::lock_guard<std::mutex> lk(FState->M);
  return FState->Peak;
}

std::size_t TDeviceEventQueue::Waiting() const {
  std::lock_guard<std::mutex> lk(FState->M);
  return FState->Waiting;
}

std::uint64_t TDeviceEventQueue::Dropped(const TSource& Source) const {
  std::lock_guard<std::mutex> lk(FState->M);
  return Source.FDropped;
}

std::uint64_t TDeviceEventQueue::Done() const {
  std::lock_guard<std::mutex> lk(FState->M);
  return FState->Done;
}

bool TDeviceEventQueue::WaitIdle(std::chrono::milliseconds Timeout) const {
  std::unique_lock<std::mutex> lk(FState->M);
  return FState->Changed.wait_for(lk, Timeout,
                                  [this] { return FState->Waiting == 0 && FState->Running == 0; });
}

}  // namespace castra::devices
