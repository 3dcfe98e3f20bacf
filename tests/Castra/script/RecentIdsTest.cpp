// The recent task ids: what they remember is exactly the last ids added,
// however the table's probes run into each other and are moved on removal.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <unordered_set>

#include "Castra/script/RecentIds.h"

using castra::script::TRecentIds;

TEST(RecentIds, RemembersExactlyTheLastOnes) {
  TRecentIds recent;
  std::deque<std::uint64_t> order;
  std::unordered_set<std::uint64_t> kept;
  std::mt19937_64 rng(11);
  // Ids from a narrow range, so that the table's probes collide often and
  // drawn ids repeat as task ids do within one millisecond.
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t id = rng() % 20000;
    ASSERT_EQ(recent.Has(id), kept.count(id) != 0) << "step " << i;
    if (kept.count(id) != 0) continue;
    recent.Add(id);
    order.push_back(id);
    kept.insert(id);
    if (order.size() > TRecentIds::kRemembered) {
      kept.erase(order.front());
      order.pop_front();
    }
  }
  for (std::uint64_t id = 0; id < 20000; ++id) EXPECT_EQ(recent.Has(id), kept.count(id) != 0) << id;
}
