// What the services with delayed writes share in their tests: the session
// indexes that DelayCommit and DelayRollback refuse (COUNTER, ORACLE), and
// a client that forgets its delayed write beside clients that go on
// (COUNTER, ORACLE, CONVERT, USER).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/Simultaneous.h"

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

// One service's delayed writes as its clients make them, for
// ExpectForgottenWriteFinishesNothingElse. Client "A" forgets its write;
// client "B" makes one of its own while A may still come back. Where a
// service records what a delayed write holds (USER), both write the same
// record, so that only the pool can tell A's finish from B's.
struct TForgottenWrite {
  std::string Service;     // "COUNTER"
  std::string PoolModule;  // the log module of its pool
  std::string Checker;     // the pool's time-out check, as it logs
  // The DelayTimeOut the server runs with.
  std::chrono::seconds DelayTimeOut;
  // Client's ("A" or "B") delayed write; its reply.
  std::function<kovel::Lines(const std::string& Client)> Write;
  // The elements of the DelayCommit or DelayRollback that finish the write
  // whose reply is Written.
  std::function<std::vector<std::pair<std::string, std::string>>(const kovel::Lines& Written)> Finish;
  // A request that finishes within itself on the same pool; its reply.
  std::function<kovel::Lines()> Immediate;
  // Whether Client's write is stored.
  std::function<bool(const std::string& Client)> Stored;
};

// Server runs W.Service with a pool of one session and W.DelayTimeOut.
// Client A's delayed write is forgotten and the pool's check rolls it
// back. For the next DelayTimeOut less the few seconds a refused wait
// takes, three clients press on at once: A sends its DelayCommit again
// and again, and its DelayRollback, each refused as late; B keeps asking
// for a delayed write, refused as when the pool is full; C's requests
// that finish within themselves all go through. One DelayTimeOut after
// the roll-back, B's delayed write takes the session and B's DelayCommit
// stores it. A's write is never stored, and no finish of A answers
// "Success".
inline void ExpectForgottenWriteFinishesNothingElse(CastraServer& Server, const TForgottenWrite& W) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const std::string late = "Delayed transaction was rolled back after its time-out. IDX = 0";
  auto outcome = [](const kovel::Lines& R) {
    return ReplyResult(R) + "|" + kovel::XmtReplaceXMLText(ReplyNode(R, "ErrorText"), false);
  };
  auto finish = [&](const char* Command, const kovel::Lines& Written) {
    return Server.Call(W.Service, Command, W.Finish(Written));
  };

  const kovel::Lines a = W.Write("A");
  ASSERT_EQ(ReplyResult(a), "Success") << outcome(a);
  ASSERT_EQ(ReplyNode(a, "UsedDB"), "0");
  ASSERT_TRUE(Server.Log().WaitForLine(W.PoolModule, W.Checker + ": session released. ID = 0", 1,
                                       W.DelayTimeOut * 2 + 30s));
  // Seen here no sooner than it happened: what comes before RolledBack +
  // DelayTimeOut comes within the extra time-out.
  const Clock::time_point rolledBack = Clock::now();
  // A refused delayed write waits a second or two: B starts none that
  // could end past the extra time-out.
  const Clock::time_point lastB = rolledBack + W.DelayTimeOut - 3s;
  ASSERT_GT(lastB, rolledBack + 1s) << "DelayTimeOut too short for this case";

  std::atomic<int> finishes{0}, refusedWrites{0}, immediates{0};
  BusyClients clients(3, [&](int Client) -> std::string {
    if (Client == 0) {
      const char* command = finishes++ % 2 == 0 ? "DelayCommit" : "DelayRollback";
      const std::string got = outcome(finish(command, a));
      std::this_thread::sleep_for(50ms);
      return got == "Fail|" + late ? "" : std::string("A's ") + command + ": " + got;
    }
    if (Client == 1) {
      if (Clock::now() >= lastB) {
        std::this_thread::sleep_for(50ms);
        return "";
      }
      const kovel::Lines b = W.Write("B");
      const std::string got = outcome(b);
      if (got == "Fail|WaitForSingleObject() timeout") {
        ++refusedWrites;
        return "";
      }
      if (ReplyResult(b) == "Success") finish("DelayRollback", b);
      return "B's delayed write while A may come back: " + got;
    }
    const std::string got = outcome(W.Immediate());
    ++immediates;
    std::this_thread::sleep_for(20ms);
    return got == "Success|" ? "" : "C's request: " + got;
  });
  std::this_thread::sleep_until(lastB);
  EXPECT_EQ(clients.Stop(), std::vector<std::string>{}) << W.Service;
  EXPECT_GE(finishes.load(), 2) << W.Service;
  EXPECT_GE(refusedWrites.load(), 1) << W.Service;
  EXPECT_GE(immediates.load(), 1) << W.Service;
  EXPECT_FALSE(W.Stored("A")) << W.Service;

  // One DelayTimeOut after the roll-back the session takes delayed writes
  // again, and only B's own finish ends B's.
  std::this_thread::sleep_until(rolledBack + W.DelayTimeOut + 500ms);
  const kovel::Lines b = W.Write("B");
  ASSERT_EQ(ReplyResult(b), "Success") << W.Service << ": " << outcome(b);
  EXPECT_EQ(ReplyNode(b, "UsedDB"), "0") << W.Service;
  const kovel::Lines committed = finish("DelayCommit", b);
  EXPECT_EQ(outcome(committed), "Success|") << W.Service;
  EXPECT_TRUE(W.Stored("B")) << W.Service;
  EXPECT_FALSE(W.Stored("A")) << W.Service;
  for (const char* command : {"DelayCommit", "DelayRollback"}) {
    EXPECT_EQ(ReplyResult(finish(command, a)), "Fail") << W.Service << " " << command;
  }
  EXPECT_TRUE(W.Stored("B")) << W.Service;
}

}  // namespace castra_test
