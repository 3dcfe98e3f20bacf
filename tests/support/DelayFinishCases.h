// What the services with delayed writes share in their tests (COUNTER,
// ORACLE, CONVERT, USER, TRANSFER): the numbers that DelayCommit and
// DelayRollback refuse, and the cases in which a finish comes again or
// late -- a retry after its Success, a write the pool's check rolled back,
// a ticket from before a restart -- while another client's delayed write
// holds the same session. The UsedDB of a delayed write is its
// reservation's ticket: a finish names that write alone and never
// finishes another.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/Simultaneous.h"

namespace castra_test {

// DelayCommit and DelayRollback of Service on Server, whose pool has three
// sessions and none reserved: every number that names no delayed write is
// refused with its reason and the module's error code.
inline void ExpectFinishesRefused(CastraServer& Server, const std::string& Service) {
  struct Case {
    const char* usedDB;
    const char* text;
  };
  const Case cases[] = {
      {"abc", "Invalid session index"},
      {"", "Invalid session index"},
      {"1.5", "Invalid session index"},
      {"2147483648", "Invalid session index"},
      {"-1", ""},
      // Session indexes name nothing, nor does any other number.
      {"0", "Session is not reserved. IDX = 0"},
      {"3", "Session is not reserved. IDX = 3"},
      {"-7", "Session is not reserved. IDX = -7"},
      {"2147483647", "Session is not reserved. IDX = 2147483647"},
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

// One service's delayed writes as its clients make them, for the cases
// below, which run on a pool of one session: every delayed write of a case
// takes the session the one before it had, and while one is open nothing
// else of the service is served. That B's write was left alone shows in
// B's own DelayCommit: it answers "Success" only while B's write is open.
// Each write sends a value of its own (a decimal text no other write of
// the test sends); where a service keeps records, clients A and B write
// the same record, so that only the write's UsedDB tells their finishes
// apart.
struct TDelayedWrites {
  std::string Service;     // "COUNTER"
  std::string PoolModule;  // the log module of its pool
  std::string Checker;     // the pool's time-out check, as it logs
  // Client's delayed write of Value; its reply.
  std::function<kovel::Lines(const std::string& Client, const std::string& Value)> Write;
  // The elements of the DelayCommit or DelayRollback that finish the write
  // whose reply is Written.
  std::function<std::vector<std::pair<std::string, std::string>>(const kovel::Lines& Written)> Finish;
  // Whether Client's write of Value is what is stored now; asked only
  // while no delayed write is open.
  std::function<bool(const std::string& Client, const std::string& Value)> Stored;
};

// A value no other write of this test program sends.
inline std::string DelayedValue() {
  static std::atomic<int> next{100};
  return std::to_string(next++);
}

namespace delay_finish_detail {

inline std::string Outcome(const kovel::Lines& R) {
  return ReplyResult(R) + "|" + kovel::XmtReplaceXMLText(ReplyNode(R, "ErrorText"), false) + "|" +
         ReplyNode(R, "ErrorCode");
}

inline kovel::Lines Finish(CastraServer& Server, const TDelayedWrites& W, const char* Command,
                           const kovel::Lines& Written) {
  return Server.Call(W.Service, Command, W.Finish(Written));
}

inline std::string NotReserved(const kovel::Lines& Written) {
  return "Fail|Session is not reserved. IDX = " + ReplyNode(Written, "UsedDB") + "|ERR01001";
}

}  // namespace delay_finish_detail

// Client A's delayed write and its finish (DelayCommit, or DelayRollback
// when !Commit); then client B's delayed write takes the same session, and
// A sends its finish again -- a retry after a reply it lost -- and the
// other finish too: each refused, naming A's UsedDB, and B's write is left
// open: B's DelayCommit answers "Success" and stores it. A's write is
// stored exactly when A committed it.
inline void ExpectAFinishSentAgainFinishesNothingElse(CastraServer& Server, const TDelayedWrites& W, bool Commit) {
  using namespace delay_finish_detail;
  const char* command = Commit ? "DelayCommit" : "DelayRollback";
  const char* other = Commit ? "DelayRollback" : "DelayCommit";
  const std::string va = DelayedValue(), vb = DelayedValue();
  const kovel::Lines a = W.Write("A", va);
  ASSERT_EQ(ReplyResult(a), "Success") << W.Service << ": " << Outcome(a);
  const kovel::Lines finished = Finish(Server, W, command, a);
  ASSERT_EQ(Outcome(finished), "Success||") << W.Service << " " << command;
  EXPECT_EQ(ReplyNode(finished, "UsedDB"), ReplyNode(a, "UsedDB")) << W.Service;
  EXPECT_EQ(W.Stored("A", va), Commit) << W.Service << " " << command;

  const kovel::Lines b = W.Write("B", vb);
  ASSERT_EQ(ReplyResult(b), "Success") << W.Service << ": " << Outcome(b);
  EXPECT_NE(ReplyNode(b, "UsedDB"), ReplyNode(a, "UsedDB")) << W.Service;
  for (const char* again : {command, other, command}) {
    EXPECT_EQ(Outcome(Finish(Server, W, again, a)), NotReserved(a)) << W.Service << " A's " << command << ", then "
                                                                     << again;
  }
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayCommit", b)), "Success||") << W.Service << " after A's " << command;
  EXPECT_TRUE(W.Stored("B", vb)) << W.Service;
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayRollback", b)), NotReserved(b)) << W.Service;
  EXPECT_TRUE(W.Stored("B", vb)) << W.Service;
  if (!Commit) EXPECT_FALSE(W.Stored("A", va)) << W.Service;
}

// A delayed write and its finish, as Clients clients ("C0", "C1", ...)
// each make Rounds of them at the same time on a pool of one session: the
// writes take the session in turn, and each client sends its finish
// (DelayCommit and DelayRollback by turns) and then both finishes again.
// Every first finish of a client's own write answers "Success" (no other
// client's retry has finished it), and every finish sent again is refused
// as naming no reserved session. A write refused while the session stays
// taken ("WaitForSingleObject() timeout") counts for nothing. Gives back
// the committed writes (client, value).
inline std::vector<std::pair<std::string, std::string>> ExpectBusyClientsFinishOnlyTheirOwnWrites(
    CastraServer& Server, const TDelayedWrites& W, int Clients, int Rounds) {
  using namespace delay_finish_detail;
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> committed;
  std::vector<std::string> odd;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string client = "C" + std::to_string(c);
      auto note = [&](const std::string& Text) {
        std::lock_guard<std::mutex> lk(lock);
        odd.push_back(client + " " + Text);
      };
      for (int round = 0; round < Rounds; ++round) {
        const std::string value = DelayedValue();
        const kovel::Lines written = W.Write(client, value);
        if (ReplyResult(written) != "Success") {
          if (ReplyNode(written, "ErrorText") != "WaitForSingleObject() timeout") note("write: " + Outcome(written));
          continue;
        }
        const bool commit = (round + c) % 2 == 0;
        const char* command = commit ? "DelayCommit" : "DelayRollback";
        const std::string own = Outcome(Finish(Server, W, command, written));
        if (own != "Success||") {
          note(std::string("own ") + command + ": " + own);
          continue;
        }
        ++finished;
        if (commit) {
          std::lock_guard<std::mutex> lk(lock);
          committed.emplace_back(client, value);
        }
        for (const char* again : {command, commit ? "DelayRollback" : "DelayCommit"}) {
          const std::string retry = Outcome(Finish(Server, W, again, written));
          if (retry != NotReserved(written)) note(std::string(command) + " then " + again + ": " + retry);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(odd, std::vector<std::string>{}) << W.Service;
  EXPECT_GE(finished.load(), Clients) << W.Service;
  return committed;
}

// Server runs W.Service with DelayTimeOut. Client A's delayed write is
// forgotten and the pool's check rolls it back; client B's delayed write
// takes the session at once. A's late finishes -- sent by three clients at
// once, and again -- are refused as late, naming A's UsedDB, and leave B's
// write open: B's DelayCommit stores it. A's write is never stored.
inline void ExpectAForgottenWriteIsRefusedAndItsSessionServesAtOnce(CastraServer& Server, const TDelayedWrites& W,
                                                                    std::chrono::seconds DelayTimeOut) {
  using namespace delay_finish_detail;
  using namespace std::chrono_literals;
  const std::string va = DelayedValue(), vb = DelayedValue();
  const kovel::Lines a = W.Write("A", va);
  ASSERT_EQ(ReplyResult(a), "Success") << W.Service << ": " << Outcome(a);
  const std::string late =
      "Fail|Delayed transaction was rolled back after its time-out. IDX = " + ReplyNode(a, "UsedDB") + "|ERR01001";
  // The checker names the session and the write's ticket.
  ASSERT_TRUE(Server.Log().WaitForLine(W.PoolModule,
                                       W.Checker + ": session released. ID = 0, IDX = " + ReplyNode(a, "UsedDB"), 1,
                                       DelayTimeOut * 2 + 30s))
      << W.Service;
  EXPECT_FALSE(W.Stored("A", va)) << W.Service;

  const kovel::Lines b = W.Write("B", vb);
  ASSERT_EQ(ReplyResult(b), "Success") << W.Service << ": the session was not taken at once: " << Outcome(b);
  EXPECT_NE(ReplyNode(b, "UsedDB"), ReplyNode(a, "UsedDB")) << W.Service;
  const char* const commands[] = {"DelayCommit", "DelayRollback", "DelayCommit"};
  for (const kovel::Lines& r : AtOnce(3, [&](int i) { return Finish(Server, W, commands[i], a); })) {
    EXPECT_EQ(Outcome(r), late) << W.Service;
  }
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayRollback", a)), late) << W.Service;
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayCommit", b)), "Success||") << W.Service;
  EXPECT_TRUE(W.Stored("B", vb)) << W.Service;
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayCommit", a)), late) << W.Service;
  EXPECT_FALSE(W.Stored("A", va)) << W.Service;
}

// Client A's delayed write is left open when Server stops (its
// transaction goes with the connection). After the start, client B's
// delayed write, on the session A's had, answers another UsedDB; A's
// finishes are refused as naming no reserved session and leave B's write
// open: B's DelayCommit stores it.
inline void ExpectTheUsedDBOfARunBeforeARestartNamesNothing(CastraServer& Server, const TDelayedWrites& W) {
  using namespace delay_finish_detail;
  const std::string va = DelayedValue(), vb = DelayedValue();
  const kovel::Lines a = W.Write("A", va);
  ASSERT_EQ(ReplyResult(a), "Success") << W.Service << ": " << Outcome(a);
  Server.Stop();
  Server.Start();
  ASSERT_TRUE(Server.WaitModule(W.Service, "ONLINE")) << W.Service;
  EXPECT_FALSE(W.Stored("A", va)) << W.Service;

  const kovel::Lines b = W.Write("B", vb);
  ASSERT_EQ(ReplyResult(b), "Success") << W.Service << ": " << Outcome(b);
  EXPECT_NE(ReplyNode(b, "UsedDB"), ReplyNode(a, "UsedDB")) << W.Service;
  for (const char* command : {"DelayCommit", "DelayRollback"}) {
    EXPECT_EQ(Outcome(Finish(Server, W, command, a)), NotReserved(a)) << W.Service << " " << command;
  }
  EXPECT_EQ(Outcome(Finish(Server, W, "DelayCommit", b)), "Success||") << W.Service;
  EXPECT_TRUE(W.Stored("B", vb)) << W.Service;
  EXPECT_FALSE(W.Stored("A", va)) << W.Service;
}

// Every case above on Server, which runs W.Service with a pool of one
// session and DelayTimeOut (a few seconds: each case finishes its open
// writes well within it). Restarts Server at the end.
inline void ExpectEachFinishNamesItsOwnDelayedWrite(CastraServer& Server, const TDelayedWrites& W,
                                                    std::chrono::seconds DelayTimeOut) {
  {
    SCOPED_TRACE("a DelayCommit sent again");
    ExpectAFinishSentAgainFinishesNothingElse(Server, W, true);
  }
  {
    SCOPED_TRACE("a DelayRollback sent again");
    ExpectAFinishSentAgainFinishesNothingElse(Server, W, false);
  }
  {
    SCOPED_TRACE("busy clients sending their finishes again");
    ExpectBusyClientsFinishOnlyTheirOwnWrites(Server, W, 4, 6);
  }
  if (!W.Checker.empty()) {
    SCOPED_TRACE("a forgotten write");
    ExpectAForgottenWriteIsRefusedAndItsSessionServesAtOnce(Server, W, DelayTimeOut);
  }
  {
    SCOPED_TRACE("a restart");
    ExpectTheUsedDBOfARunBeforeARestartNamesNothing(Server, W);
  }
}

}  // namespace castra_test
