// The direct global-parameter entry points that script and device threads
// call in-process, on a module outside any server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Castra/session/UserSessionMod.h"
#include "support/TestSupport.h"

using castra::TUserSessionMod;

namespace {

using castra_test::ErrorOf;

}  // namespace

TEST(DirectEntry, RefusedWhileOfflineAndEmptyKeysRefused) {
  TUserSessionMod m;
  EXPECT_EQ(ErrorOf([&] { m.DX_SetGlobalParam("k", "v"); }), "WaitForSingleObject() failed");
  m.Startup(castra::TSessionSettings(), "DirectEntryTest");
  EXPECT_EQ(ErrorOf([&] { m.DX_SetGlobalParam("", "v"); }), "Key is null");
  EXPECT_EQ(ErrorOf([&] { m.DX_GetGlobalParam("", false); }), "Key is null");
  EXPECT_EQ(ErrorOf([&] { m.DX_IncGlobalParam(""); }), "Key is null");
  EXPECT_EQ(ErrorOf([&] { m.DX_DecGlobalParam(""); }), "Key is null");
  EXPECT_EQ(ErrorOf([&] { m.DX_DeleteGlobalParam(""); }), "Key is null");

  m.DX_SetGlobalParam("キー", "値");
  EXPECT_EQ(m.DX_GetGlobalParam("キー", false), "値");
  EXPECT_EQ(m.DX_GetGlobalParam("absent", true), "");
  EXPECT_EQ(m.DX_GetGlobalParam("キー", true), "値");
  EXPECT_EQ(m.DX_GetGlobalParam("キー", false), "");
  for (const char* k : {"p1", "p2", "q"}) m.DX_SetGlobalParam(k, "x");
  m.DX_ClearGlobalParam("P1", true);
  EXPECT_EQ(m.DX_GetGlobalParam("p2", false), "x");
  m.DX_ClearGlobalParam("p", false);
  EXPECT_EQ(m.DX_GetGlobalParam("p2", false), "");
  EXPECT_EQ(m.DX_GetGlobalParam("q", false), "x");
  m.DX_ClearGlobalParam("", false);
  EXPECT_EQ(m.DX_GetGlobalParam("q", false), "");

  // A restart begins empty; after shutdown the entry points fail again.
  m.DX_SetGlobalParam("kept?", "1");
  m.Shutdown();
  EXPECT_EQ(ErrorOf([&] { m.DX_IncGlobalParam("k"); }), "WaitForSingleObject() failed");
  m.Startup(castra::TSessionSettings(), "DirectEntryTest");
  EXPECT_EQ(m.DX_GetGlobalParam("kept?", false), "");
  m.Shutdown();
}

TEST(DirectEntry, ConcurrentIncrementsLoseNothing) {
  TUserSessionMod m;
  m.Startup(castra::TSessionSettings(), "DirectEntryConcurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 2000; ++i) {
        m.DX_IncGlobalParam("shared");
        m.DX_SetGlobalParam("own" + std::to_string(t), std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.DX_GetGlobalParam("shared", false), "16000");
  EXPECT_EQ(m.DX_GetGlobalParam("OWN7", false), "1999");
  m.Shutdown();
}

// A batch is one step of the store: a reader on another thread sees the
// store before the batch or after it, never between two of its steps; a
// step that fails ends the batch with its error and leaves the lock free.
TEST(DirectEntry, ABatchIsOneStepOfTheStore) {
  TUserSessionMod m;
  EXPECT_EQ(ErrorOf([&] { m.DX_BatchGlobalParams([](castra::TGlobalParamsSteps&) {}); }),
            "WaitForSingleObject() failed");
  m.Startup(castra::TSessionSettings(), "DirectEntryBatch");
  std::string seen;
  std::thread reader;
  m.DX_BatchGlobalParams([&](castra::TGlobalParamsSteps& store) {
    EXPECT_EQ(store.Inc("n"), "1");
    store.Set("pair_1", "half");
    reader = std::thread([&] { seen = m.DX_GetGlobalParam("pair_1", false) + "/" + m.DX_GetGlobalParam("n", false); });
    // Long enough for the reader to try in the middle of the batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store.Set("pair_1", "whole");
    EXPECT_EQ(store.Get("n", false), "1");
  });
  reader.join();
  EXPECT_EQ(seen, "whole/1");

  EXPECT_EQ(ErrorOf([&] {
              m.DX_BatchGlobalParams([](castra::TGlobalParamsSteps& store) {
                store.Set("before", "1");
                store.Inc("");
              });
            }),
            "Key is null");
  EXPECT_EQ(m.DX_GetGlobalParam("before", false), "1");
  m.DX_BatchGlobalParams([](castra::TGlobalParamsSteps& store) {
    EXPECT_EQ(store.Get("before", true), "1");
    store.Clear("pair", false);
  });
  EXPECT_EQ(m.DX_GetGlobalParam("before", false) + m.DX_GetGlobalParam("pair_1", false), "");
  m.Shutdown();
}
