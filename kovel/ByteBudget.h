// TByteBudget and TByteLease: the memory that the payloads of one listener
// may hold at once, and the part of it that one exchange holds.
//
// A listener never allocates what a peer announces: its buffers grow as
// bytes arrive and take from the budget as they grow (TKOVELSocket's
// ReadExact calls the lease for each growth), so an announced count alone
// holds nothing. A lease gives back everything it took when it goes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace kovel {

// The bytes all leases of one listener hold together, under Limit. The
// limit may change while leases run; a lease reads it at each step. No
// lock: the sum is one atomic.
class TByteBudget {
 public:
  explicit TByteBudget(std::int64_t limit = 0) : Limit(limit) {}
  TByteBudget(const TByteBudget&) = delete;
  TByteBudget& operator=(const TByteBudget&) = delete;

  // The most all leases may hold at once; 0 or less for no limit.
  std::atomic<std::int64_t> Limit;

  // Bytes held by all leases at the moment.
  std::int64_t InFlight() const { return inFlight_.load(); }
  // The bytes there is room for at the moment (the largest value when
  // there is no limit).
  std::uint64_t Room() const {
    const std::int64_t limit = Limit.load();
    if (limit <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(limit - inFlight_.load(), 0));
  }

 private:
  friend class TByteLease;
  std::atomic<std::int64_t> inFlight_{0};
};

// Bytes one exchange holds against a budget, given back by Clear and when
// the lease goes. One lease belongs to one thread.
class TByteLease {
 public:
  explicit TByteLease(TByteBudget& budget) : budget_(budget) {}
  ~TByteLease() { Clear(); }
  TByteLease(const TByteLease&) = delete;
  TByteLease& operator=(const TByteLease&) = delete;

  // Takes n bytes more; false, with nothing taken, when they would pass
  // the limit.
  bool Take(std::uint64_t n) {
    // Far beyond any limit, yet four of them cannot overflow the sum.
    const auto add = static_cast<std::int64_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max() / 4));
    const std::int64_t limit = budget_.Limit.load();
    const std::int64_t now = budget_.inFlight_.fetch_add(add) + add;
    if (limit > 0 && now > limit) {
      budget_.inFlight_.fetch_sub(add);
      return false;
    }
    held_ += add;
    return true;
  }
  // The room the budget has at the moment, and whether n bytes fit it;
  // nothing is taken.
  std::uint64_t Room() const { return budget_.Room(); }
  bool Fits(std::uint64_t n) const { return n <= Room(); }
  // Gives back everything held.
  void Clear() {
    if (held_ > 0) budget_.inFlight_.fetch_sub(held_);
    held_ = 0;
  }
  std::int64_t Held() const { return held_; }

 private:
  TByteBudget& budget_;
  std::int64_t held_ = 0;
};

}  // namespace kovel
