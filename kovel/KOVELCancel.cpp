/*
 * Lets one thread stop the exchanges another has under way, by keeping the clients each cancel
 * covers in a list and aborting them. A thread-local pointer names the cancel in force; the scopes
 * set and restore it, and a client reads it when made. The list and the flag change under one
 * mutex, so a client attached while Cancel runs is aborted by one of the two.
 */
#include "kovel/KOVELCancel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "kovel/KOVELClient.h"
#include "platform/sync/ThreadStart.h"

namespace kovel {

namespace {
thread_local TKOVELCancel* t_current = nullptr;
}  // namespace

void TKOVELCancel::Cancel() noexcept {
  std::lock_guard<std::mutex> lock(FMutex);
  FCancelled = true;
  for (TKOVELClient* c : FClients) c->Abort();
}

void TKOVELCancel::Attach(TKOVELClient* Client) noexcept {
  std::lock_guard<std::mutex> lock(FMutex);
  FClients.push_back(Client);
  // A client that connected while Cancel ran missed its loop, so it is aborted here.
  if (FCancelled) Client->Abort();
}

void TKOVELCancel::Detach(TKOVELClient* Client) noexcept {
  // Under the lock, so Cancel never reaches a client being destroyed.
  std::lock_guard<std::mutex> lock(FMutex);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), Client), FClients.end());
}

TKOVELCancelScope::TKOVELCancelScope(TKOVELCancel& Cancel) noexcept : FPrevious(t_current) {
  t_current = &Cancel;
}

TKOVELCancelScope::~TKOVELCancelScope() { t_current = FPrevious; }

TKOVELBoundedScope::TKOVELBoundedScope(std::chrono::milliseconds Bound) : FScope(FCancel) {
  try {
    FTimer = platform::StartThread("the time bound of the step", [this, Bound] {
      std::unique_lock<std::mutex> lock(FMutex);
      // FDone is tested before waiting, so a step that ends before this thread gets here does not
      // cost the whole Bound.
      if (!FEnded.wait_for(lock, Bound, [this] { return FDone; })) FCancel.Cancel();
    });
  } catch (const std::exception&) {
    // A machine out of threads or memory: the step still runs, past the
    // user's Cancel, bounded by its exchanges' own time-outs.
  }
}

TKOVELBoundedScope::~TKOVELBoundedScope() {
  if (!FTimer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FDone = true;
  }
  FEnded.notify_all();
  // The timer uses this object's members, so it must end before they are destroyed.
  FTimer.join();
}

TKOVELCancel* CurrentKOVELCancel() noexcept { return t_current; }

bool CurrentKOVELCancelled() noexcept { return t_current != nullptr && t_current->Cancelled(); }

void PauseUnlessCancelled(int Ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end && !CurrentKOVELCancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kovel
