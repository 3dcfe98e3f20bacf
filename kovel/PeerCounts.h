// TPeerCounts: how many connections each peer address holds, against a
// cap given at each count. Many threads count at once: the addresses live
// in stripes of their own, so no lock is shared by all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kovel {

// The per-peer cap of a limit that gives one address three quarters of
// its slots: never all of them, and at least one.
inline int PeerShareOf(int MaxConnections) {
  return MaxConnections - MaxConnections / 4 > 1 ? MaxConnections - MaxConnections / 4 : 1;
}

class TPeerCounts {
 public:
  // Counts one more connection of Address (IPv4, network order) when it
  // holds fewer than Max; false, with nothing counted, when it holds Max.
  bool TryCount(std::uint32_t Address, int Max) {
    Stripe& stripe = stripes_[StripeOf(Address)];
    std::lock_guard<std::mutex> lock(stripe.mu);
    int& n = stripe.count[Address];
    if (n >= Max) {
      if (n == 0 && stripe.count.size() > kKeptPerStripe) stripe.count.erase(Address);
      return false;
    }
    ++n;
    return true;
  }

  // Gives back one connection counted for Address. An address whose
  // count falls to 0 keeps its entry while its stripe holds few, so that a
  // peer that connects again and again does not make and free one each
  // time; past that, it goes.
  void Uncount(std::uint32_t Address) {
    Stripe& stripe = stripes_[StripeOf(Address)];
    std::lock_guard<std::mutex> lock(stripe.mu);
    auto it = stripe.count.find(Address);
    if (it != stripe.count.end() && --it->second <= 0 && stripe.count.size() > kKeptPerStripe) stripe.count.erase(it);
  }

  static constexpr int kStripes = 32;
  static constexpr std::size_t kKeptPerStripe = 4;
  static int StripeOf(std::uint32_t Key) { return static_cast<int>((Key * 2654435761u) >> 27); }

 private:
  struct Stripe {
    std::mutex mu;
    std::unordered_map<std::uint32_t, int> count;
  };
  Stripe stripes_[kStripes];
};

}  // namespace kovel
