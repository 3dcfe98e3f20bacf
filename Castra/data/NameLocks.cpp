/*
 * Locks arbitrary names within the process, serving waiters for a name in order of arrival.
 * Entries in FNames exist only while a thread holds or awaits the name, all guarded by FLock. Hold
 * enters on construction and pairs that with Leave.
 */
#include "Castra/data/NameLocks.h"

#include <chrono>

#include "kovel/NamedLockGuard.h"

namespace castra {

TNameLocks::Hold::Hold(TNameLocks* Locks, std::string Name, long long WaitMs)
    : FLocks(Locks), FName(std::move(Name)) {
  // If Enter throws, the Hold never exists, so no Leave follows.
  if (FLocks != nullptr) FLocks->Enter(FName, WaitMs);
}

void TNameLocks::Hold::Leave() noexcept {
  if (FLocks != nullptr) FLocks->Leave(FName);
  FLocks = nullptr;
}

std::size_t TNameLocks::Size() {
  std::lock_guard<std::mutex> lk(FLock);
  return FNames.size();
}

void TNameLocks::Enter(const std::string& Name, long long WaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  std::unique_lock<std::mutex> lk(FLock);
  TEntry& e = FNames[Name];
  // A nested entry raises only Depth, not Users; each needs its own Leave.
  if (FRecursive && e.Held && e.Owner == std::this_thread::get_id()) {
    ++e.Depth;
    return;
  }
  ++e.Users;
  // The entry stays in the map while this thread counts as a user, so the
  // reference holds across the waits.
  const std::uint64_t ticket = ++FNextTicket;
  e.Line.push_back(ticket);
  // With tickets 5 and 6 waiting, 6 sleeps on until 5 has left the line.
  if (FReleased.wait_until(lk, until, [&] { return !e.Held && e.Line.front() == ticket; })) {
    e.Line.pop_front();
    e.Held = true;
    e.Owner = std::this_thread::get_id();
    e.Depth = 1;
    return;
  }
  // Read now, because e may be erased below.
  const bool wasFirst = e.Line.front() == ticket;
  for (auto it = e.Line.begin(); it != e.Line.end(); ++it) {
    if (*it == ticket) {
      e.Line.erase(it);
      break;
    }
  }
  if (--e.Users == 0) FNames.erase(Name);
  // The next in line may take a free name now.
  if (wasFirst) FReleased.notify_all();
  throw kovel::ENamedLockError("WaitForSingleObject() timeout");
}

void TNameLocks::Leave(const std::string& Name) noexcept {
  {
    std::lock_guard<std::mutex> lk(FLock);
    auto it = FNames.find(Name);
    if (it == FNames.end()) return;
    if (--it->second.Depth > 0) return;
    it->second.Held = false;
    it->second.Owner = {};
    if (--it->second.Users == 0) FNames.erase(it);
  }
  // All names share one condition variable, so waking a single thread could pick the wrong one.
  FReleased.notify_all();
}

}  // namespace castra
