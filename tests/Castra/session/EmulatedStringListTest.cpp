// Emulated string lists over a parameter store, with their busy key.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Castra/session/EmulatedStringList.h"
#include "Castra/session/ParamStore.h"

using castra::TEmulatedStringList;
using castra::TParamAccess;
using castra::TParamStore;

namespace {

// A store of its own behind a lock, as the global store is reached.
class LockedStore : public TParamAccess {
 public:
  std::string Get(const std::string& Key, bool AfterDelete) override {
    std::lock_guard lk(m);
    std::string v = store.Get(Key);
    if (AfterDelete) store.Delete(Key);
    return v;
  }
  void Set(const std::string& Key, const std::string& Value) override {
    std::lock_guard lk(m);
    store.Set(Key, Value);
  }
  std::string Inc(const std::string& Key) override {
    std::lock_guard lk(m);
    return store.Inc(Key);
  }
  void RemoveKeys(const std::function<bool(const std::string&)>& Pred) override {
    std::lock_guard lk(m);
    store.RemoveKeysIf(Pred);
  }
  kovel::Lines Lines() {
    std::lock_guard lk(m);
    return store.Lines();
  }

  std::mutex m;
  TParamStore store;
};

}  // namespace

TEST(EmulatedStringList, AddRemoveAndGetKeepTheNumberedKeys) {
  LockedStore s;
  TEmulatedStringList list(s, "L");
  for (const char* x : {"a", "b", "a"}) list.Add(x, false);
  list.Add("a", true);   // present: nothing added
  list.Add("A", true);   // letter case counts here
  EXPECT_EQ(list.Get(false), (kovel::Lines{"a", "b", "a", "A"}));
  list.Remove("a");
  EXPECT_EQ(s.Lines(), (kovel::Lines{"$LIST_L_COUNT=2", "$LIST_L_1=b", "$LIST_L_2=A"}));
  list.Append({"c", "", "d"}, false);  // empty texts take no number
  EXPECT_EQ(list.Get(false), (kovel::Lines{"b", "A", "c", "d"}));
  list.Append({"x"}, true);
  EXPECT_EQ(list.Get(false), (kovel::Lines{"x"}));
  // No busy key is left behind by any of them.
  EXPECT_EQ(s.store.Get("$LIST_L_BUSY"), "");
}

TEST(EmulatedStringList, ClearAndGetAfterDeleteTouchOnlyTheirList) {
  LockedStore s;
  TEmulatedStringList ab(s, "ab"), abc(s, "abc");
  ab.Append({"1", "2"}, false);
  abc.Append({"3"}, false);
  s.Set("$LIST_ab_note", "not an item");
  ab.Clear();
  EXPECT_EQ(s.Lines(), (kovel::Lines{"$LIST_abc_COUNT=1", "$LIST_abc_1=3", "$LIST_ab_note=not an item"}));
  EXPECT_EQ(abc.Get(true), (kovel::Lines{"3"}));
  EXPECT_EQ(s.Lines(), (kovel::Lines{"$LIST_ab_note=not an item"}));
  // Absent items read as empty texts.
  s.Set("$LIST_g_COUNT", "3");
  s.Set("$LIST_g_2", "mid");
  EXPECT_EQ(TEmulatedStringList(s, "g").Get(false), (kovel::Lines{"", "mid", ""}));
}

TEST(EmulatedStringList, DamagedCountFailsAndReleasesTheBusyKey) {
  struct Case {
    const char* count;
    const char* error;
  } cases[] = {{"x", "'x' is not a valid integer value"}, {"2000000000", "list count out of range"}};
  for (const auto& c : cases) {
    LockedStore s;
    s.Set("$LIST_d_COUNT", c.count);
    TEmulatedStringList list(s, "d");
    try {
      list.Get(false);
      ADD_FAILURE() << c.count;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(s.store.Get("$LIST_d_BUSY"), "");
  }
}

TEST(EmulatedStringList, SecondHolderWaitsForTheBusyKeyThenGivesUp) {
  LockedStore s;
  s.Set("$LIST_w_BUSY", "1");  // someone holds the list
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    TEmulatedStringList(s, "w", 50, 10).Add("late", false);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  s.Set("$LIST_w_BUSY", "");  // the holder lets go
  waiter.join();
  EXPECT_EQ(TEmulatedStringList(s, "w").Get(false), (kovel::Lines{"late"}));

  s.Set("$LIST_w_BUSY", "1");
  try {
    TEmulatedStringList(s, "w", 5, 1).Add("never", false);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "can not obtain the BusyFlag");
  }
  // The one who gave up leaves its increments; the items are untouched.
  EXPECT_EQ(s.store.Get("$LIST_w_BUSY"), "7");
  EXPECT_EQ(s.store.Get("$LIST_w_COUNT"), "1");
}
