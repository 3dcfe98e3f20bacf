// TStoreGate: lets the additions to one store table run side by side,
// while a change that reads across the table (a deletion by key prefix or
// time range) waits until no addition is in flight and holds new ones off
// until it has finished.
//
// Additions are independent of each other: each inserts a row of its own,
// so they need no order among themselves and never wait for each other's
// database round trips. A deletion must not meet an addition that is still
// uncommitted: Firebird's read-committed writers ("no record version")
// refuse to read past a row another transaction has not committed yet, so
// the deletion would fail with a lock conflict instead of waiting. A
// deletion that waits at the gate is served before additions that come
// after it, so a steady stream of additions never starves it.
//
//   TStoreGate::Hold hold(&gate, false, 3000);   // an addition
//   TStoreGate::Hold hold(&gate, true, 3000);    // a deletion
//
// Every wait has a bound; one that expires raises kovel::ENamedLockError
// "WaitForSingleObject() timeout", the text of the modules' other locks.
#pragma once

#include <condition_variable>
#include <mutex>

namespace castra {

class TStoreGate {
 public:
  // Holds Gate for one scope, shared (Exclusive false) or exclusive; a
  // null Gate holds nothing. Raises when WaitMs passes first.
  class Hold {
   public:
    Hold(TStoreGate* Gate, bool Exclusive, long long WaitMs);
    ~Hold() { Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Lets go now.
    void Leave() noexcept;

   private:
    TStoreGate* FGate;
    bool FExclusive;
  };

 private:
  void Enter(bool Exclusive, long long WaitMs);
  void Leave(bool Exclusive) noexcept;

  std::mutex FLock;
  std::condition_variable FChanged;
  int FShared = 0;            // additions in flight
  bool FExclusive = false;    // a deletion holds the gate
  int FExclusiveWaiting = 0;  // deletions waiting for it
};

}  // namespace castra
