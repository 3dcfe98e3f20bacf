/*
 * Runs timer callbacks one after another on the thread that calls Run, while other threads may
 * add, change or remove timers. The timers and flags are guarded by FMutex, and a change signals
 * FWake so that Run scans the timers again at once. Run lets go of the mutex during a callback;
 * FRunningId and FTickDone tell a waiting remover when that callback has ended.
 */
#include "Castra/core/MainLoop.h"

#include <exception>
#include <vector>

namespace castra {

TMainLoop::TimerId TMainLoop::AddTimer(int IntervalMs, std::function<void()> OnTimer,
                                       bool Enabled) {
  std::lock_guard<std::mutex> lk(FMutex);
  TimerId id = FNextId++;
  FTimers[id] = Timer{IntervalMs, std::move(OnTimer), Enabled,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(IntervalMs)};
  FWake.notify_all();
  return id;
}

void TMainLoop::SetEnabled(TimerId Id, bool Enabled) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FTimers.find(Id);
  if (it == FTimers.end()) return;
  if (Enabled && !it->second.enabled) {
    it->second.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(it->second.interval);
  }
  it->second.enabled = Enabled;
  FWake.notify_all();
}

void TMainLoop::SetInterval(TimerId Id, int IntervalMs) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FTimers.find(Id);
  if (it == FTimers.end()) return;
  it->second.interval = IntervalMs;
  it->second.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(IntervalMs);
  FWake.notify_all();
}

void TMainLoop::RemoveTimer(TimerId Id) {
  std::lock_guard<std::mutex> lk(FMutex);
  FTimers.erase(Id);
  FWake.notify_all();
}

void TMainLoop::RemoveTimerAndWait(TimerId Id) {
  std::unique_lock<std::mutex> lk(FMutex);
  FTimers.erase(Id);
  FWake.notify_all();
  // A callback that removes its own timer would otherwise wait here for itself for ever.
  if (std::this_thread::get_id() == FLoopThread) return;
  FTickDone.wait(lk, [&] { return FRunningId != Id; });
}

void TMainLoop::Run() {
  std::unique_lock<std::mutex> lk(FMutex);
  FLoopThread = std::this_thread::get_id();
  while (!FQuit) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    TimerId dueId = 0;
    for (auto& [id, t] : FTimers) {
      if (!t.enabled) continue;
      if (t.due <= now) {
        dueId = id;
        break;
      }
      if (t.due < next) next = t.due;
    }
    if (dueId == 0) {
      FWake.wait_until(lk, next);
      continue;
    }
    Timer& t = FTimers[dueId];
    // Counted from the start of the tick: at an interval of 1000 ms, a 300 ms tick leaves 700 ms
    // of rest, and a 2500 ms tick is followed by one late tick, not two.
    t.due = now + std::chrono::milliseconds(t.interval);
    // A copy, since the timer may be erased while the mutex is free, which would destroy the
    // stored function during its own call.
    auto fn = t.fn;
    FRunningId = dueId;
    lk.unlock();
    // A failing tick must not take the loop down; the callbacks log their
    // own failures.
    try {
      fn();
    } catch (const std::exception&) {
    }
    lk.lock();
    FRunningId = 0;
    FTickDone.notify_all();
  }
}

void TMainLoop::Quit() {
  std::lock_guard<std::mutex> lk(FMutex);
  FQuit = true;
  FWake.notify_all();
}

}  // namespace castra
