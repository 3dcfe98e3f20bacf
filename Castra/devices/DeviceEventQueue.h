// The device-event queue: the one way a device link turns what it receives
// into work (event script runs). Receive threads only frame, hand replies
// over and post here; a bounded set of workers runs the jobs.
//
// - Bounded work: at most Workers threads run jobs, started as work comes;
//   device links use as many as the script engine has states, so a run
//   never finds every state taken by device events alone.
// - Bounded waiting: each source (a port, an end point) keeps at most
//   PerSource jobs waiting, and all jobs together at most Bytes of data. A
//   job that does not fit is dropped and logged through its source, with
//   the running count of drops (the first drop of a run of them at once,
//   then at most one line a second).
// - Fair: the workers take jobs from the sources in turn, so one busy port
//   cannot hold back the others; each source's jobs start in the order
//   they came.
//
// One queue is shared by every device link of the process (Shared); it
// lives while some link holds it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace castra::devices {

class TDeviceEventQueue {
 public:
  using TJob = std::function<void()>;
  using TLogFn = std::function<void(const std::string& Text)>;

  struct TLimits {
    std::size_t PerSource = 10000;
    std::size_t Bytes = 64u << 20;
  };

  class TSource;

  // The queue of the process, made by the first caller with Workers
  // workers (at least one, at most PoolSizeCeiling(), SettingBounds.h) and
  // Limits; later callers share it as it is. A worker thread the machine
  // cannot make is logged through the source that needed it; its job waits
  // for the workers there are, or is dropped when there is none.
  static std::shared_ptr<TDeviceEventQueue> Shared(int Workers, TLimits Limits);
  static std::shared_ptr<TDeviceEventQueue> Shared(int Workers) { return Shared(Workers, TLimits{}); }

  TDeviceEventQueue(int Workers, TLimits Limits);
  explicit TDeviceEventQueue(int Workers) : TDeviceEventQueue(Workers, TLimits{}) {}
  // Drops what waits, lets running jobs end (waiting for them at most 10 s;
  // workers still busy then end on their own) and stops the workers.
  ~TDeviceEventQueue();
  TDeviceEventQueue(const TDeviceEventQueue&) = delete;
  TDeviceEventQueue& operator=(const TDeviceEventQueue&) = delete;

  // A producer of jobs; Name and Log are what its drops are logged with.
  std::shared_ptr<TSource> AddSource(const std::string& Name, TLogFn Log);
  // Queues Job, whose data take Bytes. False when it was dropped (logged,
  // with Label naming what was dropped) or the source was removed.
  bool Post(TSource& Source, std::size_t Bytes, const std::string& Label, TJob Job);
  // Drops the source's waiting jobs (logging how many) and waits up to
  // WaitMs for its running ones. True when none runs any more.
  bool RemoveSource(TSource& Source, int WaitMs);

  int MaxWorkers() const { return FState->MaxWorkers; }
  // Worker threads now, and the most there ever were.
  int Threads() const;
  int PeakThreads() const;
  // Jobs waiting now (all sources), and a source's dropped jobs so far.
  std::size_t Waiting() const;
  std::uint64_t Dropped(const TSource& Source) const;
  // Jobs run to their end so far (all sources).
  std::uint64_t Done() const;
  // Waits until nothing waits or runs (at most Timeout); for tests and
  // benchmarks.
  bool WaitIdle(std::chrono::milliseconds Timeout) const;

 private:
  struct TItem {
    TJob Job;
    std::size_t Bytes;
  };

 public:
  class TSource {
   public:
    const std::string& Name() const { return FName; }

   private:
    friend class TDeviceEventQueue;
    std::string FName;
    TLogFn FLog;
    std::deque<TItem> FItems;
    int FRunning = 0;
    bool FRemoved = false;
    std::uint64_t FDropped = 0;
    bool FDropping = false;
    std::chrono::steady_clock::time_point FLastDropLog{};
  };

 private:
  struct TState {
    mutable std::mutex M;
    std::condition_variable Work;      // a job came, or stop
    mutable std::condition_variable Changed;  // a job ended, a worker left
    std::list<std::shared_ptr<TSource>> Sources;  // in turn order
    int MaxWorkers = 1;
    TLimits Limits;
    int Threads = 0;
    int Idle = 0;
    int Peak = 0;
    int Running = 0;
    std::size_t Waiting = 0;
    std::size_t Bytes = 0;
    std::uint64_t Done = 0;
    bool Stop = false;
  };
  static void Worker(std::shared_ptr<TState> S);

  std::shared_ptr<TState> FState;
  std::vector<std::thread> FWorkers;
};

}  // namespace castra::devices
