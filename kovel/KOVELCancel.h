// Cancelling a thread's exchanges from another thread.
//
// The request functions make their TKOVELClient inside (one per request),
// so a caller cannot reach the client to call Abort on it. A TKOVELCancel
// made current on a thread (TKOVELCancelScope) collects every client that
// thread makes while the scope lasts; Cancel() aborts the one in flight
// and every later one at once, so the request functions return their
// transport failure promptly. The GUI programs run their requests on a
// worker thread under such a scope and call Cancel() from the busy box.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kovel {

class TKOVELClient;

class TKOVELCancel {
 public:
  TKOVELCancel() = default;
  TKOVELCancel(const TKOVELCancel&) = delete;
  TKOVELCancel& operator=(const TKOVELCancel&) = delete;

  // Aborts the exchanges in flight and marks every later client of the
  // scope aborted as soon as it is made. Safe from any thread.
  void Cancel() noexcept;
  bool Cancelled() const noexcept { return FCancelled.load(); }

  // Called by TKOVELClient itself.
  void Attach(TKOVELClient* Client) noexcept;
  void Detach(TKOVELClient* Client) noexcept;

 private:
  std::mutex FMutex;
  std::vector<TKOVELClient*> FClients;
  std::atomic<bool> FCancelled{false};
};

// Makes Cancel current on the calling thread for its lifetime (scopes nest;
// the innermost wins).
class TKOVELCancelScope {
 public:
  explicit TKOVELCancelScope(TKOVELCancel& Cancel) noexcept;
  ~TKOVELCancelScope();
  TKOVELCancelScope(const TKOVELCancelScope&) = delete;
  TKOVELCancelScope& operator=(const TKOVELCancelScope&) = delete;

 private:
  TKOVELCancel* FPrevious;
};

// A step that must still run after the user's Cancel (start a module
// again, release a lock): for its lifetime the calling thread's exchanges
// answer to a cancel of the scope's own, which the user's Cancel does not
// reach and which fires once Bound has passed, so the step ends in time
// even when the server never answers. A link with a cancel of its own
// (TServerLink::CancelWith) answers to that one inside the scope, so such
// a step is sent on a link without one. Where no thread can be made for
// its timer, the step runs all the same, bounded by its exchanges' own
// time-outs.
class TKOVELBoundedScope {
 public:
  explicit TKOVELBoundedScope(std::chrono::milliseconds Bound);
  ~TKOVELBoundedScope();
  TKOVELBoundedScope(const TKOVELBoundedScope&) = delete;
  TKOVELBoundedScope& operator=(const TKOVELBoundedScope&) = delete;

  // True once Bound has passed (the step's exchanges were stopped).
  bool Expired() const noexcept { return FCancel.Cancelled(); }

 private:
  TKOVELCancel FCancel;
  TKOVELCancelScope FScope;
  std::mutex FMutex;
  std::condition_variable FEnded;
  bool FDone = false;
  std::thread FTimer;
};

// The calling thread's current cancel, or nullptr.
TKOVELCancel* CurrentKOVELCancel() noexcept;
// True when the calling thread has a current cancel and it was cancelled.
bool CurrentKOVELCancelled() noexcept;
// Waits Ms on the calling thread, ending early once its current cancel is
// cancelled (checked every 20 ms).
void PauseUnlessCancelled(int Ms);

}  // namespace kovel
