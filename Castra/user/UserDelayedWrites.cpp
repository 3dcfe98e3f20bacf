/*
 * Holds two stores, the records of open delayed writes by ticket and a queue of clean-ups sorted
 * by due time, and one thread that works off the queue. A record leaves the map through a
 * finisher's Take, or through TimedOut, Stop or a replacing Record, which queue its change if it
 * left a pending file. Each store has its own mutex and the two are never held together; the step
 * and the log are called with neither held. Start comes first, since without the thread queued
 * clean-ups wait until Stop.
 */
#include "Castra/user/UserDelayedWrites.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/sync/ThreadStart.h"

namespace castra {

namespace {

// How long one try of a clean-up waits for the user's turn, and the pauses
// between tries (doubling).
constexpr long long kCleanUpTurnWaitMs = 1000;
constexpr std::chrono::milliseconds kFirstPause{500};
constexpr std::chrono::milliseconds kLongestPause{30000};

}  // namespace

TUserDelayedWrites::TUserDelayedWrites(TCleanUpStep Step, TLog Log) : FStep(std::move(Step)), FLog(std::move(Log)) {}

TUserDelayedWrites::~TUserDelayedWrites() { EndThread(); }

void TUserDelayedWrites::Start() {
  if (FThread.joinable()) Stop();
  {
    std::lock_guard<std::mutex> lk(FRecordLock);
    FRecords.clear();
  }
  {
    std::lock_guard<std::mutex> lk(FCleanUpLock);
    FWaiting.clear();
    // Cleared before the thread is made, as Loop would otherwise return at its first check.
    FStop = false;
  }
  FThread = platform::StartThread("the clean-up thread", [this] { Loop(); });
}

void TUserDelayedWrites::Stop() {
  // The join comes first, so a step still running ends here; if it fails, Loop puts its job back
  // in FWaiting and the pass below tries it once more.
  EndThread();
  std::map<TPoolTicket, TUserDelayedChange> records;
  {
    std::lock_guard<std::mutex> lk(FRecordLock);
    records.swap(FRecords);
  }
  for (const auto& [ticket, change] : records) {
    // With the thread gone this only fills FWaiting; the limit still holds, so writes past it are
    // logged and left.
    if (change.Pending.Exists) Queue(change);
  }
  // No request runs any more: what waits is done now, once.
  std::deque<TCleanUp> left;
  {
    std::lock_guard<std::mutex> lk(FCleanUpLock);
    left.swap(FWaiting);
  }
  for (const TCleanUp& job : left) {
    try {
      FStep(job.Change, kCleanUpTurnWaitMs);
    } catch (const std::exception& e) {
      FLog("TimeOutChecker:*ERROR* the pending file of a rolled-back write stays: " + std::string(e.what()) +
           ", recordUID = " + job.Change.UID);
    }
  }
}

void TUserDelayedWrites::Record(const TUserDelayedChange& Change) {
  std::optional<TUserDelayedChange> replaced;
  {
    std::lock_guard<std::mutex> lk(FRecordLock);
    auto it = FRecords.find(Change.Ticket);
    // A ticket comes round again only after 2^31 - 1 reservations; a
    // record still kept under it is of a write long gone.
    if (it != FRecords.end()) replaced = std::move(it->second);
    FRecords[Change.Ticket] = Change;
  }
  // Called after FRecordLock is released, because Queue takes the other mutex and may log.
  if (replaced && replaced->Pending.Exists) Queue(*replaced);
}

std::optional<TUserDelayedChange> TUserDelayedWrites::On(TPoolTicket Ticket) {
  std::lock_guard<std::mutex> lk(FRecordLock);
  auto it = FRecords.find(Ticket);
  if (it == FRecords.end()) return std::nullopt;
  return it->second;
}

std::optional<TUserDelayedChange> TUserDelayedWrites::Take(TPoolTicket Ticket) {
  std::lock_guard<std::mutex> lk(FRecordLock);
  auto it = FRecords.find(Ticket);
  if (it == FRecords.end()) return std::nullopt;
  std::optional<TUserDelayedChange> taken = std::move(it->second);
  FRecords.erase(it);
  return taken;
}

void TUserDelayedWrites::TimedOut(TPoolTicket Ticket) {
  // Nothing here waits for a turn or the module mutex. None: nothing was
  // recorded under the ticket, or it was taken already.
  std::optional<TUserDelayedChange> held = Take(Ticket);
  if (held && held->Pending.Exists) Queue(*held);
}

void TUserDelayedWrites::Queue(const TUserDelayedChange& Change) {
  {
    std::lock_guard<std::mutex> lk(FCleanUpLock);
    // Only new clean-ups are counted against the limit. A job being tried is out of the queue and
    // Loop puts it back unchecked, so the queue can briefly exceed the limit.
    if (FWaiting.size() < kMaxWaiting) {
      Place({Change, 0, std::chrono::steady_clock::now()});
      FWake.notify_all();
      return;
    }
  }
  FLog("TimeOutChecker:*WARNING* too many clean-ups wait; the pending file of the rolled-back write stays. "
       "pending file = " + Change.Folder + "/_" + Change.UID + ".xml");
}

void TUserDelayedWrites::Place(TCleanUp Job) {
  // upper_bound places a job after those with the same Due, so equal times keep their order of
  // arrival.
  auto at = std::upper_bound(FWaiting.begin(), FWaiting.end(), Job.Due,
                             [](std::chrono::steady_clock::time_point Due, const TCleanUp& c) { return Due < c.Due; });
  FWaiting.insert(at, std::move(Job));
}

void TUserDelayedWrites::Loop() {
  std::unique_lock<std::mutex> lk(FCleanUpLock);
  for (;;) {
    if (FStop) return;
    if (FWaiting.empty()) {
      FWake.wait(lk);
      continue;
    }
    const auto due = FWaiting.front().Due;
    if (std::chrono::steady_clock::now() < due) {
      // An earlier job may arrive during the wait, so the loop starts over and reads the front
      // again instead of trusting this due time.
      FWake.wait_until(lk, due);
      continue;
    }
    TCleanUp job = std::move(FWaiting.front());
    FWaiting.pop_front();
    // The step may wait for a user's turn; unlocked, it does not block TimedOut on the main loop.
    lk.unlock();
    ++job.Tries;
    bool done = true;
    try {
      FStep(job.Change, kCleanUpTurnWaitMs);
      if (job.Tries > 1) {
        FLog("TimeOutChecker: the clean-up put off is done, recordUID = " + job.Change.UID + " (try " +
             std::to_string(job.Tries) + ")");
      }
    } catch (const std::exception& e) {
      done = false;
      // Logged at the first, second, fourth, eighth... try.
      if ((job.Tries & (job.Tries - 1)) == 0) {
        FLog("TimeOutChecker:*WARNING* the clean-up of the rolled-back write is put off (try " +
             std::to_string(job.Tries) + "): " + e.what() + ", recordUID = " + job.Change.UID);
      }
    }
    lk.lock();
    if (!done) {
      // Try 1 gives 500 ms, try 2 gives 1 s, try 6 gives 16 s; from try 7 the factor stays at 64,
      // and its 32 s are cut to 30 s.
      auto pause = kFirstPause * (1 << std::min(job.Tries - 1, 6));
      job.Due = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(pause, kLongestPause);
      // Behind the others due before it: one that fails does not hold them
      // back.
      Place(std::move(job));
    }
  }
}

void TUserDelayedWrites::EndThread() {
  {
    std::lock_guard<std::mutex> lk(FCleanUpLock);
    // Set under the mutex, so Loop cannot miss the wake-up between its check of FStop and its
    // wait.
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

}  // namespace castra
