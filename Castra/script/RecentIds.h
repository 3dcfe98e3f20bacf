// TRecentIds: the last few thousand task ids drawn (as their packed
// numbers), so that a new one can be told apart from all of them: a ring
// in the order they were drawn and an open-addressing table at most half
// full to look them up, so that a look-up takes a few probes and nothing
// is allocated. Not safe for several threads: the caller locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace castra::script {

class TRecentIds {
 public:
  static constexpr std::size_t kRemembered = 4096;

  bool Has(std::uint64_t Id) const {
    for (std::size_t i = Slot(Id); FTable[i] != 0; i = (i + 1) & kMask) {
      if (FTable[i] == Id + 1) return true;
    }
    return false;
  }
  // Remembers Id (not remembered yet), forgetting the oldest when full.
  void Add(std::uint64_t Id) {
    if (FCount == kRemembered) Remove(FOrder[FNext]);
    std::size_t i = Slot(Id);
    while (FTable[i] != 0) i = (i + 1) & kMask;
    FTable[i] = Id + 1;
    FOrder[FNext] = Id;
    FNext = (FNext + 1) % kRemembered;
    if (FCount < kRemembered) ++FCount;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kRemembered;  // a power of two
  static constexpr std::size_t kMask = kSlots - 1;
  static std::size_t Slot(std::uint64_t Id) {
    return static_cast<std::size_t>((Id * 0x9E3779B97F4A7C15ULL) >> 51) & kMask;
  }
  // Takes Id out and moves the entries after it back into the gap, so that
  // every entry stays reachable from its own slot.
  void Remove(std::uint64_t Id) {
    std::size_t gap = Slot(Id);
    while (FTable[gap] != Id + 1) gap = (gap + 1) & kMask;
    FTable[gap] = 0;
    for (std::size_t i = (gap + 1) & kMask; FTable[i] != 0; i = (i + 1) & kMask) {
      const std::size_t home = Slot(FTable[i] - 1);
      // The entry may move into the gap unless its home lies after the gap
      // and at or before it (cyclically).
      const bool stays = gap <= i ? (home > gap && home <= i) : (home > gap || home <= i);
      if (!stays) {
        FTable[gap] = FTable[i];
        FTable[i] = 0;
        gap = i;
      }
    }
  }

  std::array<std::uint64_t, kSlots> FTable{};  // Id + 1, 0 for a free slot
  std::array<std::uint64_t, kRemembered> FOrder{};
  std::size_t FNext = 0, FCount = 0;
};


}  // namespace castra::script
