// What the counter services (COUNTER, ORACLE) share in their tests: the
// session indexes that DelayCommit and DelayRollback refuse.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/CastraServer.h"

namespace castra_test {

// DelayCommit and DelayRollback of Service on Server, whose pool has three
// sessions and none reserved: every index that names no delayed
// transaction is refused with its reason and the module's error code.
inline void ExpectFinishesRefused(CastraServer& Server, const std::string& Service) {
  struct Case {
    const char* usedDB;
    const char* text;
  };
  const Case cases[] = {
      {"abc", "Invalid session index"},
      {"", "Invalid session index"},
      {"1.5", "Invalid session index"},
      {"-1", ""},
      {"0", "Session is not reserved. IDX = 0"},
      {"3", "Invalid index value"},  // the pool has 3 sessions
      {"-7", "Invalid index value"},
  };
  for (const char* command : {"DelayCommit", "DelayRollback"}) {
    for (const Case& c : cases) {
      kovel::Lines r = Server.Call(Service, command, {{"UsedDB", c.usedDB}});
      EXPECT_EQ(ReplyResult(r), "Fail") << Service << " " << command << " " << c.usedDB;
      EXPECT_EQ(ReplyNode(r, "ErrorText"), c.text) << Service << " " << command << " " << c.usedDB;
      EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001") << Service << " " << command << " " << c.usedDB;
    }
  }
}

}  // namespace castra_test
