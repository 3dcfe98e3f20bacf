// The direct global-parameter entry points that script and device threads
// call in-process, on a module outside any server.

#include <gtest/gtest.h>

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
