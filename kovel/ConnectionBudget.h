// TConnectionBudget: the connections that all the listeners of a process
// hold together. Each listener keeps to limits of its own
// (TConnectionGate); a gate given a budget takes a place in it as well for
// each connection it lets in, so that the listeners together keep to one
// count however the peers spread over them:
//  - Limit connections at once, all listeners together (0 or less: no
//    limit);
//  - of those, ReservedLocal only connections known to be from this host
//    may take (a listener that cannot tell never has its peers judged
//    this host's);
//  - one address, this host's included, holds at most three quarters of
//    Limit (PeerShareOf), so that a flood from one address leaves room for
//    everyone else.
// The limits may change while connections run; each admission reads them
// as they are then.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "kovel/PeerCounts.h"

namespace kovel {

class TConnectionBudget {
 public:
  explicit TConnectionBudget(int Limit = 0, int ReservedLocal = 0) : Limit(Limit), ReservedLocal(ReservedLocal) {}
  TConnectionBudget(const TConnectionBudget&) = delete;
  TConnectionBudget& operator=(const TConnectionBudget&) = delete;

  std::atomic<int> Limit;
  std::atomic<int> ReservedLocal;

  // Connections holding a place at the moment.
  int Held() const { return held_.load(); }

  enum class TTake { Taken, AllTaken, PeerFull };

  // Takes a place for a connection from Address (IPv4, network order);
  // IsLocal() says whether it is this host's, asked only when the answer
  // matters. Anything but Taken takes nothing.
  template <class F>
  TTake Take(std::uint32_t Address, F&& IsLocal) {
    const int limit = Limit.load(std::memory_order_relaxed);
    const int held = held_.fetch_add(1) + 1;
    if (limit > 0 && (held > limit || (held > limit - ReservedLocal.load(std::memory_order_relaxed) && !IsLocal()))) {
      held_.fetch_sub(1);
      return TTake::AllTaken;
    }
    if (!peers_.TryCount(Address, limit > 0 ? PeerShareOf(limit) : INT_MAX)) {
      held_.fetch_sub(1);
      return TTake::PeerFull;
    }
    return TTake::Taken;
  }

  // Gives back the place taken for a connection from Address.
  void Give(std::uint32_t Address) {
    peers_.Uncount(Address);
    held_.fetch_sub(1);
  }

 private:
  std::atomic<int> held_{0};
  TPeerCounts peers_;
};

}  // namespace kovel
