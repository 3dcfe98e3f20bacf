/*
 * Aborts the remote calls of script runs that have a kill pending: scopes list their calls under a
 * shared mutex, and one thread polls that list until the destructor stops it.
 */
#include "Castra/script/RemoteCallWatch.h"

#include <chrono>

#include "Castra/core/CallAbort.h"
#include "Castra/script/LuaSessionPool.h"

namespace castra::script {

TRemoteCallWatch::~TRemoteCallWatch() {
  {
    // Set under the lock, so that Watch cannot test FStop, miss the notify and then sleep on.
    std::lock_guard<std::mutex> lk(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

TRemoteCallWatch::TScope::TScope(TRemoteCallWatch& Watch, const TLUASessionItem& Run, TCallAbort& Abort)
    : FWatch(Watch) {
  std::lock_guard<std::mutex> lk(Watch.FMutex);
  FEntry = Watch.FCalls.emplace(Watch.FCalls.end(), &Run, &Abort);
  // Started by the first scope and kept while the list is empty.
  if (!Watch.FThread.joinable()) Watch.FThread = std::thread([&Watch] { Watch.Watch(); });
  Watch.FWake.notify_all();
}

TRemoteCallWatch::TScope::~TScope() {
  std::lock_guard<std::mutex> lk(FWatch.FMutex);
  FWatch.FCalls.erase(FEntry);
}

void TRemoteCallWatch::Watch() {
  std::unique_lock<std::mutex> lk(FMutex);
  while (!FStop) {
    if (FCalls.empty()) {
      FWake.wait(lk, [this] { return FStop || !FCalls.empty(); });
      continue;
    }
    // Only FStop ends this wait early; a newly added call is looked at on the next poll.
    FWake.wait_for(lk, std::chrono::milliseconds(kPollMs), [this] { return FStop; });
    // Under the lock, so no call leaves (and frees its abort) meanwhile.
    for (auto& [run, abort] : FCalls) {
      if (run->KillPending() && !abort->Aborted()) abort->Abort();
    }
  }
}

}  // namespace castra::script
