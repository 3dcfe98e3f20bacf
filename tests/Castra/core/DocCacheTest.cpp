// The reply document cache: its replacement rule, duplicate stores, the
// purge of hit counts, and that its public operations never raise.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "Castra/core/KOVELDocCache.h"

using castra::TKOVELDocCache;
using Clock = std::chrono::system_clock;

namespace {

// A cache on a clock the test moves by hand.
class DocCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.SetClock([this] { return now; });
  }
  void Tick(std::chrono::seconds s = std::chrono::seconds(1)) { now += s; }
  kovel::Lines Reply(const std::string& id) { return {"<Message>", "  <UID>" + id + "</UID>", "</Message>"}; }
  void Store(const std::string& uid) {
    cache.StoreCacheDocument(uid, "USER", Reply(uid));
    Tick();
  }
  bool Use(const std::string& uid) {
    kovel::Lines out;
    bool hit = cache.UseCacheDocument(uid, "USER", out);
    Tick();
    return hit;
  }

  Clock::time_point now = Clock::now();
  TKOVELDocCache cache;
};

}  // namespace

TEST_F(DocCache, HitsGiveBackExactlyTheStoredLines) {
  kovel::Lines stored = {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "<Message>",
                         "  <Header><MsgID>old-id</MsgID></Header>", "</Message>"};
  cache.StoreCacheDocument("U1", "USER", stored);
  kovel::Lines out = {"something else"};
  ASSERT_TRUE(cache.UseCacheDocument("U1", "USER", out));
  EXPECT_EQ(out, stored);
  // Both parts of the key count, case included.
  EXPECT_FALSE(cache.UseCacheDocument("U1", "ALARM", out));
  EXPECT_FALSE(cache.UseCacheDocument("u1", "USER", out));
  EXPECT_EQ(cache.HitCountOf(cache.SlotOf("U1", "USER")), 1);
  cache.RemoveCacheDocument("U1", "USER");
  EXPECT_FALSE(cache.UseCacheDocument("U1", "USER", out));
}

TEST_F(DocCache, ReplacementTakesTheLeastUsedThenTheLongestUnused) {
  for (int i = 0; i < TKOVELDocCache::MaxDocCacheSize; ++i) Store("K" + std::to_string(i));
  EXPECT_EQ(cache.SlotOf("K39", "USER"), 39);

  // Full, all hit counts 0: the 41st key goes into slot 0, the oldest.
  Store("K40");
  EXPECT_EQ(cache.SlotOf("K40", "USER"), 0);
  EXPECT_EQ(cache.SlotOf("K0", "USER"), -1);

  // K1 is used once: the next replacement spares it and takes K2.
  ASSERT_TRUE(Use("K1"));
  Store("K41");
  EXPECT_EQ(cache.SlotOf("K41", "USER"), 2);
  EXPECT_EQ(cache.SlotOf("K1", "USER"), 1);

  // Every entry used at least once, K3 and K4 twice: among those used once
  // the one left alone longest goes, K1.
  for (int i = 5; i < TKOVELDocCache::MaxDocCacheSize; ++i) Use("K" + std::to_string(i));
  Use("K40");
  Use("K41");
  Use("K3");
  Use("K3");
  Use("K4");
  Use("K4");
  Store("K42");
  EXPECT_EQ(cache.SlotOf("K42", "USER"), 1);
}

TEST_F(DocCache, EqualTimesFallBackToTheLowestSlot) {
  // A clock that stands still: every slot has the same last use.
  for (int i = 0; i < TKOVELDocCache::MaxDocCacheSize; ++i) {
    cache.StoreCacheDocument("S" + std::to_string(i), "USER", Reply("x"));
  }
  kovel::Lines out;
  cache.UseCacheDocument("S0", "USER", out);
  cache.StoreCacheDocument("new", "USER", Reply("new"));
  EXPECT_EQ(cache.SlotOf("new", "USER"), 1);
}

TEST_F(DocCache, StoringAKeyTwiceDropsIt) {
  Store("A");
  Store("A");
  kovel::Lines out;
  EXPECT_FALSE(cache.UseCacheDocument("A", "USER", out));
  // The next read stores it again normally.
  Store("A");
  EXPECT_TRUE(cache.UseCacheDocument("A", "USER", out));
}

// A reply made before a write of its key dropped the key is never stored
// after it: it may show what the write replaced. A drop of another key
// does not keep a reply out.
TEST_F(DocCache, AReplyMadeBeforeTheKeyWasDroppedIsNotStored) {
  kovel::Lines out;
  std::uint64_t before = cache.DropCount("A", "USER");
  cache.RemoveCacheDocument("A", "USER");  // a write of A ran beside the read
  cache.StoreCacheDocument("A", "USER", Reply("old"), before);
  EXPECT_FALSE(cache.UseCacheDocument("A", "USER", out));

  before = cache.DropCount("A", "USER");
  cache.RemoveCacheDocument("A", "ALARM");
  cache.StoreCacheDocument("A", "USER", Reply("A"), before);
  EXPECT_TRUE(cache.UseCacheDocument("A", "USER", out));
  EXPECT_EQ(out, Reply("A"));
  // A reset drops every key.
  before = cache.DropCount("B", "USER");
  cache.DC_Reset();
  cache.StoreCacheDocument("B", "USER", Reply("B"), before);
  EXPECT_FALSE(cache.UseCacheDocument("B", "USER", out));
}

TEST_F(DocCache, PurgeZeroesOnlyLongUnusedHitCountsAndKeepsTheReplies) {
  Store("old");
  Store("fresh");
  Use("old");
  Use("old");
  Tick(std::chrono::minutes(29));
  Use("fresh");
  cache.DC_Purge();
  EXPECT_EQ(cache.HitCountOf(cache.SlotOf("old", "USER")), 2);  // 29 minutes: kept
  Tick(std::chrono::minutes(2));
  cache.DC_Purge();
  EXPECT_EQ(cache.HitCountOf(cache.SlotOf("old", "USER")), 0);
  EXPECT_EQ(cache.HitCountOf(cache.SlotOf("fresh", "USER")), 1);
  // Still served after the purge.
  EXPECT_TRUE(Use("old"));

  cache.DC_Reset();
  EXPECT_FALSE(Use("fresh"));
  EXPECT_EQ(cache.SlotOf("old", "USER"), -1);
}

TEST_F(DocCache, EmptyKeysAndLockTimeOutsNeverRaiseFromTheDispatcherCalls) {
  kovel::Lines out;
  EXPECT_NO_THROW(EXPECT_FALSE(cache.UseCacheDocument("", "USER", out)));
  EXPECT_NO_THROW(cache.StoreCacheDocument("", "USER", Reply("x")));
  EXPECT_NO_THROW(cache.RemoveCacheDocument("", "USER"));
  EXPECT_EQ(cache.SlotOf("", "USER"), -1);

  // The dump holds the lock for about two seconds: the dispatcher's calls
  // give up quietly, BASIC's reset raises the lock's text.
  Store("A");
  auto dump = std::async(std::launch::async, [this] { cache.DC_Dump(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto use = std::async(std::launch::async, [this] {
    kovel::Lines o;
    return cache.UseCacheDocument("A", "USER", o);
  });
  try {
    cache.DC_Reset();
    ADD_FAILURE() << "DC_Reset did not raise";
  } catch (const castra::EKOVELDocCacheError& e) {
    EXPECT_STREQ(e.what(), "WaitForSingleObject() timeout");
  }
  EXPECT_FALSE(use.get());
  dump.get();
  EXPECT_TRUE(cache.UseCacheDocument("A", "USER", out));
}
