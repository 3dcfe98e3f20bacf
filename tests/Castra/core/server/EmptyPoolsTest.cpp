// Every pool of the server made empty by its setting (0): each service
// still answers its requests itself, "Fail" with its own error code once
// the wait for a free item has run out, and the log says so; none leaves
// the answer to the transport's error line.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/PgScratch.h"
#include "support/TestSupport.h"

using namespace castra_test;

TEST(EmptyPools, EveryServiceAnswersItsRequestsAfterTheWait) {
  FirebirdScratch fb;
  ASSERT_EQ(FirebirdScratch::DbInit(fb.Dir()), 0);
  PgScratch pg;
  CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Settings = pg.ServerSettings(0);
  for (const char* area : {"Counter", "Convert", "User", "Transfer"}) {
    std::string upper = area;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    o.Settings[std::string("Class/") + area + "/AutoOnline"] = "True";
    o.Settings[std::string("Class/") + area + "/DatabaseFile"] = fb.File(upper + ".IB");
    o.Settings[std::string("Class/") + area + "/SessionPool"] = "0";
  }
  o.Settings["Class/Script/AutoOnline"] = "True";
  o.Settings["Class/Script/SessionPool"] = "0";
  o.Settings["Class/Masters/XMLSessionPool"] = "0";
  CastraServer s(o);
  s.Start();
  for (const char* m : {"COUNTER", "CONVERT", "USER", "TRANSFER", "ORACLE", "SCRIPT", "MASTERS"}) {
    ASSERT_TRUE(s.WaitModule(m, "ONLINE")) << m;
  }
  const std::filesystem::path scripts = std::filesystem::path(s.ConfigFolder()) / "Scripts";
  std::filesystem::create_directories(scripts);
  WriteFileBytes(scripts / "probe.lua", "log_msg('ran')");

  struct Case {
    const char* cls;
    const char* command;
    std::vector<std::pair<std::string, std::string>> elements;
    const char* logModule;  // the line that tells of the failure
    const char* logText;
  };
  const char* const kNoFreeDB = "SelectFreeDB: could not find the free index.";
  const Case cases[] = {
      {"COUNTER", "GetCounter", {}, "IBPSessionPool", kNoFreeDB},
      {"CONVERT", "SearchPostCode", {}, "IBPSessionPool", kNoFreeDB},
      {"USER", "SearchUser", {}, "IBPSessionPool", kNoFreeDB},
      {"TRANSFER", "ShowTransferStatus", {}, "IBPSessionPool", kNoFreeDB},
      {"ORACLE", "OraGetCounter", {}, "DBExpSessionPool", kNoFreeDB},
      {"SCRIPT", "ExecuteScript", {{"Name", "probe"}}, "LUASessionPool",
       "SelectFreeLUA: could not find the free index."},
      // Its other readers: MastersTest.
      {"MASTERS", "GetMaster", {{"MasterName", "Sample"}}, "MASTERS",
       "GetMaster:*EXCEPTION* WaitForSingleObject() timeout"},
  };
  // All at once: each waits its own second.
  std::vector<std::future<kovel::Lines>> replies;
  for (const Case& c : cases) {
    replies.push_back(std::async(std::launch::async, [&s, &c] { return s.Call(c.cls, c.command, c.elements); }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.cls) + " " + c.command);
    const kovel::Lines r = replies[i].get();
    ASSERT_FALSE(r.empty()) << "no reply";
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "WaitForSingleObject() timeout");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
    EXPECT_TRUE(s.Log().WaitForLine(c.logModule, c.logText));
  }
  EXPECT_EQ(s.Stop(), 0);
}
