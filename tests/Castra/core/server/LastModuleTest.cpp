// LAST on the running server: its event scripts are asked for at start and
// at stop; without a script service (switched off here) the requests fail,
// are logged, and neither start nor stop waits for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/CastraServer.h"

using namespace castra_test;

namespace {

// Index of the first log line holding Needle, or -1.
long LineOf(CastraServer& s, const std::string& needle) {
  auto lines = s.Log().Lines();
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

}  // namespace

TEST(LastModule, EventScriptsAreAskedForAtStartAndStop) {
  CastraServer::Options o;
  o.Settings["Class/Script/AutoOnline"] = "False";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("LAST", "ONLINE"));
  ASSERT_TRUE(s.Log().WaitFor("LAST startup..."));
  // The start script was asked for, failed for want of a script service,
  // and LAST started all the same.
  EXPECT_TRUE(s.Log().WaitFor("ServerStartEvent:*WARNING* SERVER_START failed: service not ready"));
  EXPECT_TRUE(s.Log().WaitFor("SetReplayServiceNotReady:*ERROR* service not ready, class = SCRIPT"));
  EXPECT_LT(LineOf(s, "SERVER_START failed"), LineOf(s, "LAST startup..."));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(s.Log().WaitFor("LAST shutdown."));
  EXPECT_TRUE(s.Log().WaitFor("ServerStartEvent:*WARNING* SERVER_STOP failed: service not ready"));
  // LAST stops before every other module.
  long lastDown = LineOf(s, "LAST shutdown.");
  long basicDown = LineOf(s, "BASIC shutdown.");
  EXPECT_GE(lastDown, 0);
  EXPECT_LT(lastDown, basicDown);
  EXPECT_LT(lastDown, LineOf(s, "CONFIG shutdown."));
}
