// TNameLocks: one lock per name (a string list's channel), made when a
// command first waits for it and dropped when the last holder and waiter
// are gone, so that commands on different names run side by side while
// commands on the same name take turns.
//
//   TNameLocks::Hold hold(&locks, channel, 3000);
//
// Every wait has a bound; one that expires raises kovel::ENamedLockError
// "WaitForSingleObject() timeout", the text of the modules' other locks.
// The waiters of a name are served in the order they came, so a wait is
// bounded by the holds before it, however many threads press on: one that
// gives up leaves the line and holds back nobody behind it.
// The locks are not recursive unless made so: a thread that holds a name
// waits for it like any other. Recursive locks let the holder take its own
// name again (a request it runs nested on the same thread); the name is
// free once its outermost hold ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace castra {

class TNameLocks {
 public:
  explicit TNameLocks(bool Recursive = false) : FRecursive(Recursive) {}

  // Holds the lock of Name for one scope; a null Locks holds nothing.
  // Raises when WaitMs passes first.
  class Hold {
   public:
    Hold(TNameLocks* Locks, std::string Name, long long WaitMs);
    ~Hold() { Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Lets go now.
    void Leave() noexcept;

   private:
    TNameLocks* FLocks;
    std::string FName;
  };

  // Names with a holder or a waiter right now.
  std::size_t Size();

 private:
  struct TEntry {
    bool Held = false;
    int Users = 0;  // the holder and the waiters
    std::thread::id Owner;
    int Depth = 0;  // the holder's holds (recursive locks)
    std::deque<std::uint64_t> Line;  // the waiters' tickets, first come first
  };

  void Enter(const std::string& Name, long long WaitMs);
  void Leave(const std::string& Name) noexcept;

  const bool FRecursive;
  std::mutex FLock;
  std::condition_variable FReleased;
  std::unordered_map<std::string, TEntry> FNames;
  std::uint64_t FNextTicket = 0;
};

}  // namespace castra
