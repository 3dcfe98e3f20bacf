// ORACLE's session pool through SOCI on the PostgreSQL test cluster:
// the dialect and connection strings, reservation, the worker protocol,
// delayed transactions, the time-out check and dropped connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Castra/core/MainLoop.h"
#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/oracle/OraDialect.h"
#include "Castra/oracle/OraWorker.h"
#include "support/CastraServer.h"
#include "support/PgScratch.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

// The statement carries the word four ways: bare, inside single quotes, inside double quotes and
// as the start of a longer name. For PostgreSQL just the bare one is replaced, so Map has to
// respect both kinds of quote and match whole words; the odbc dialect returns the text unchanged.
TEST(OraDialect, OracleWordsAreMappedOnlyForPostgreSqlAndOnlyOutsideQuotes) {
  const std::string sql = "insert into t values (:p, SYSTIMESTAMP, 'systimestamp', \"systimestamp\", systimestamps)";
  EXPECT_EQ(TOraDialect::ForBackend("odbc").Map(sql), sql);
  EXPECT_EQ(TOraDialect::ForBackend("postgresql").Map(sql),
            "insert into t values (:p, localtimestamp, 'systimestamp', \"systimestamp\", systimestamps)");
  EXPECT_THROW(TOraDialect::ForBackend("oracle"), std::invalid_argument);
}

TEST(OraDialect, ConnectStringsQuoteEveryValueTheWayTheBackendReadsIt) {
  TOraConnectSettings s{"odbc", "DRIVER={Oracle 21 ODBC driver};", "db.example:1521/orcl", "scott", "ti;g}er"};
  // The password holds a semicolon, which would end the value, and a closing brace. So the value
  // goes into braces and the brace inside it is doubled: ti;g}er becomes {ti;g}}er}. The site's
  // own string comes first and is copied as it stands.
  EXPECT_EQ(TOraDialect::ForBackend("odbc").ConnectString(s),
            "DRIVER={Oracle 21 ODBC driver};DBQ=db.example:1521/orcl;UID=scott;PWD={ti;g}}er};");
  s.ConnectString = "";
  s.Password = "plain";
  EXPECT_EQ(TOraDialect::ForBackend("odbc").ConnectString(s), "DBQ=db.example:1521/orcl;UID=scott;PWD=plain;");

  // PostgreSQL: a URI, every value percent-encoded (no blank or quote can
  // split it), the site's keywords last.
  TOraConnectSettings p{"postgresql", "sslmode=disable  host=/run/pg", "[::1]:5433/castra", "o'neil", "pa\\ss word"};
  // The two blanks between the site's keywords yield no empty parameter. In options the blank of
  // "read committed" needs a backslash, because the server splits that value at blanks;
  // percent-encoding then turns the pair into %5C%20.
  EXPECT_EQ(TOraDialect::ForBackend("postgresql").ConnectString(p),
            "postgresql://o%27neil:pa%5Css%20word@[::1]:5433/castra?connect_timeout=10&client_encoding=UTF8"
            "&options=-c%20default_transaction_isolation%3Dread%5C%20committed&sslmode=disable&host=%2Frun%2Fpg");
}

// The tests share one scratch database, so counts carry over from one to the next: a test reads
// Committed() first and checks differences from it, not fixed totals. The pool and the captured
// log belong to a single test.
class OraPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new castra_test::PgScratch; }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static TOraConnectSettings Settings(const std::string& Password = castra_test::PgScratch::Password()) {
    return {"postgresql", "", db_->ServerName(), castra_test::PgScratch::User(), Password};
  }

  std::unique_ptr<TDBExpSessionPool> MakePool(int sessions, TMainLoop* loop = nullptr) {
    static std::atomic<int> n{0};
    auto pool = std::make_unique<TDBExpSessionPool>(sessions, Settings(), "TestOraPool" + std::to_string(++n), loop,
                                                    [this](const std::string& m, const std::string& t) {
                                                      std::lock_guard<std::mutex> lk(logLock_);
                                                      log_.push_back(m + "|" + t);
                                                    });
    EXPECT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    return pool;
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> lk(logLock_);
    for (const auto& l : log_) {
      if (l == line) return true;
    }
    return false;
  }

  // cnt1 as another connection sees it (committed data only).
  static int Committed() { return std::stoi(db_->Value("select cnt1 from counter")); }

  // Adds Step to cnt1 by the worker protocol; returns the session index.
  static int Increment(TDBExpSessionPool& pool, int step, bool delay) {
    TOraWorkerOptions opt;
    opt.Name = "IncCount";
    opt.Module = "TEST";
    opt.Delay = delay;
    return RunOraWorker(pool, opt, [&](TOraWorkerContext& w) {
      auto q = w.Query();
      q->Prepare({"update counter set cnt1 = cnt1 + :step"});
      q->SetInt("step", step);
      q->Execute();
    });
  }

  static std::string Failure(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  static castra_test::PgScratch* db_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

castra_test::PgScratch* OraPoolTest::db_ = nullptr;

TEST_F(OraPoolTest, ReservationTakesTheLowestFreeSessionAndWaitsAtMostASecondForARelease) {
  auto pool = MakePool(2);
  // The number comes from MakePool's static counter, so this holds while the test is the first in
  // the process to call MakePool.
  EXPECT_EQ(pool->Name(), "TestOraPool1");
  EXPECT_EQ(pool->ConnectionName(2), "TestOraPool1DBExp2");
  EXPECT_EQ(pool->SelectFreeDB(), 0);
  EXPECT_EQ(pool->SelectFreeDB(), 1);
  pool->ReleaseDB(0);
  EXPECT_EQ(pool->SelectFreeDB(), 0);

  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    pool->ReleaseDB(1);
  });
  // Both sessions are taken here, so the call has to wait until the thread gives back 1, about 200
  // ms later and before the wait gives up.
  EXPECT_EQ(pool->SelectFreeDB(), 1);
  releaser.join();

  EXPECT_EQ(Failure([&] { pool->SelectFreeDB(); }), "WaitForSingleObject() timeout");
  EXPECT_TRUE(Logged("DBExpSessionPool|SelectFreeDB: could not find the free index."));
  EXPECT_EQ(Failure([&] { pool->ReleaseDB(2); }), "Invalid index value");
}

TEST_F(OraPoolTest, InitPoolReportsTheDriversReasonWithoutThePassword) {
  const std::string wrong = "wrong-secret-77";
  TDBExpSessionPool pool(2, Settings(wrong), "TestOraPoolWrong");
  EXPECT_FALSE(pool.InitPool());
  EXPECT_NE(pool.LastErrorMessage().find("password authentication failed"), std::string::npos)
      << pool.LastErrorMessage();
  EXPECT_EQ(pool.LastErrorMessage().find(wrong), std::string::npos);

  TOraConnectSettings nobody = Settings();
  nobody.ServerName = "127.0.0.1:" + std::to_string(castra_test::FreeTcpPort()) + "/x";
  TDBExpSessionPool down(1, nobody, "TestOraPoolDown");
  EXPECT_FALSE(down.InitPool());
  EXPECT_NE(down.LastErrorMessage().find("refused"), std::string::npos) << down.LastErrorMessage();

  EXPECT_THROW(TDBExpSessionPool(1, {"sqlite3", "", "", "", ""}, "TestOraPoolBackend"), std::invalid_argument);
}

TEST_F(OraPoolTest, DelayedTransactionsEndWithTheirClientsCommitOrRollback) {
  auto pool = MakePool(2);
  const int before = Committed();

  int idx = Increment(*pool, 5, true);
  EXPECT_EQ(Committed(), before);  // not visible while delayed
  EXPECT_TRUE(pool->Session(idx).FDBUsed);
  EXPECT_TRUE(pool->Session(idx).FDBSession.InTransaction());
  pool->DelayCommit(idx);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Session(idx).FDBUsed);

  idx = Increment(*pool, 7, true);
  pool->DelayRollback(idx);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Session(idx).FDBUsed);

  // Session 1 has not been handed out in this test, since each Increment found 0 free. The refused
  // call must leave it unreserved, otherwise a wrong index from a client would take a session out
  // of the pool.
  EXPECT_EQ(Failure([&] { pool->DelayRollback(1); }), "Session is not reserved. IDX = 1");
  EXPECT_TRUE(Logged("DBExpSessionPool|DelayRollback: session is not reserved. IDX = 1"));
  EXPECT_FALSE(pool->Session(1).FDBUsed);
  EXPECT_EQ(Failure([&] { pool->DelayCommit(2); }), "Invalid index value");
  EXPECT_EQ(Failure([&] { pool->DelayCommit(-3); }), "Invalid index value");

  // A session a request is still working on is neither finished nor freed.
  int busy = pool->SelectFreeDB();
  // SelectFreeDB alone reserves the session as a running request does, with no delayed transaction
  // left on it. FDBUsed by itself is therefore not enough for DelayCommit, and the refusal must
  // keep the reservation for its holder.
  EXPECT_EQ(Failure([&] { pool->DelayCommit(busy); }),
            "Session is in use by a running request. IDX = " + std::to_string(busy));
  EXPECT_TRUE(pool->Session(busy).FDBUsed);
  pool->ReleaseDB(busy);
}

TEST_F(OraPoolTest, AFailingWorkerRollsBackAndReleasesItsSessionAlsoInDelayMode) {
  auto pool = MakePool(1);
  const int before = Committed();
  // The first update succeeds and adds 1000, then the second fails on a missing table, so an
  // unchanged count proves the rollback. Delay mode must not keep the session after a failure:
  // with a pool of one, a leaked session would make the following worker time out.
  for (bool delay : {false, true}) {
    TOraWorkerOptions opt;
    opt.Name = "Broken";
    opt.Module = "TEST";
    opt.Delay = delay;
    std::string text = Failure([&] {
      RunOraWorker(*pool, opt, [&](TOraWorkerContext& w) {
        auto q = w.Query();
        q->Prepare({"update counter set cnt1 = cnt1 + 1000"});
        q->Execute();
        q->Prepare({"update no_such_table set x = 1"});
        q->Execute();
      });
    });
    EXPECT_NE(text.find("no_such_table"), std::string::npos) << text;
    // The database's words, not the statement SOCI ran.
    EXPECT_EQ(text.find("while"), std::string::npos) << text;
    EXPECT_FALSE(pool->Session(0).FDBUsed) << "delay=" << delay;
    EXPECT_FALSE(pool->Session(0).FDBSession.InTransaction());
    EXPECT_EQ(Committed(), before);
    EXPECT_TRUE(Logged("TEST|Broken: transaction rollback completed."));
  }

  std::string text = Failure([&] {
    // The body sets the flag that the time-out check would set. RunOraWorker looks at it after the
    // body returns and throws, although no statement failed, and the session is free again
    // afterwards.
    RunOraWorker(*pool, {"Late", "TEST"}, [&](TOraWorkerContext& w) { w.Session().FAborted = true; });
  });
  EXPECT_EQ(text, "Timeout flag found");
  EXPECT_TRUE(Logged("TEST|Late: transaction had been terminated by TimeoutChecker."));
  EXPECT_FALSE(pool->Session(0).FDBUsed);
}

TEST_F(OraPoolTest, ADroppedConnectionFailsItsRequestAndIsOpenedAgainForTheNext) {
  auto pool = MakePool(2);
  ASSERT_EQ(db_->Connections(), 2);
  EXPECT_EQ(db_->TerminateConnections(), 2);

  // The request that meets the drop fails with the database's reason...
  std::string text = Failure([&] { Increment(*pool, 1, false); });
  EXPECT_NE(text, "");
  EXPECT_FALSE(pool->Session(0).FDBUsed);
  // ...and the next ones work, on both sessions.
  const int before = Committed();
  EXPECT_EQ(Increment(*pool, 1, false), 0);
  // Holding session 0 with a delayed transaction pushes the read below onto session 1, whose
  // connection was dropped too but has served no request since. SelectFreeDB opens it again before
  // the worker runs, so this request doesn't fail.
  int held = Increment(*pool, 1, true);
  EXPECT_EQ(held, 0);
  std::int64_t seen = -1;
  EXPECT_EQ(RunOraWorker(*pool, {"Read", "TEST"},
                         [&](TOraWorkerContext& w) {
                           auto q = w.Query();
                           q->Prepare({"select cnt1 from counter"});
                           q->Execute();
                           if (q->Fetch()) seen = q->AsInt64(0);
                         }),
            1);
  EXPECT_EQ(seen, before + 1);
  pool->DelayCommit(held);
  EXPECT_EQ(Committed(), before + 2);
  EXPECT_TRUE(Logged("DBExpSessionPool|SelectFreeDB: connection opened again. IDX = 0"));
  EXPECT_TRUE(Logged("DBExpSessionPool|SelectFreeDB: connection opened again. IDX = 1"));
}

TEST_F(OraPoolTest, TheTimeOutCheckLeavesARequestThatIsStillRunningAlone) {
  auto pool = MakePool(1);
  // With a limit of zero a transaction is overdue as soon as any time has passed; the 5 ms sleeps
  // make sure of that. The test calls the check itself, so it runs at a known point.
  pool->TransactionTimeOut = 0ms;
  const int before = Committed();
  int idx = RunOraWorker(*pool, {"Slow", "TEST"}, [&](TOraWorkerContext& w) {
    auto q = w.Query();
    q->Prepare({"update counter set cnt1 = cnt1 + 1"});
    q->Execute();
    std::this_thread::sleep_for(5ms);
    pool->DBExpTimeOutChecker();
    // The prepared update runs a second time after the check. Both steps belong to one
    // transaction, so before + 2 shows that the check didn't roll back the first.
    q->Execute();
  });
  EXPECT_FALSE(pool->Session(idx).FAborted);
  EXPECT_EQ(Committed(), before + 2);

  idx = Increment(*pool, 1, true);
  std::this_thread::sleep_for(5ms);
  pool->DBExpTimeOutChecker();
  EXPECT_TRUE(pool->Session(idx).FAborted);
  EXPECT_TRUE(Logged("DBExpSessionPool|DBExpTimeOutChecker: found the timeout transaction. ID = 0"));
  EXPECT_TRUE(Logged("DBExpSessionPool|DBExpTimeOutChecker: transaction rollback completed. ID = 0"));
  // The check rolled the transaction back but left the session reserved for its client. The
  // client's late commit is told so by an error, and that call is what frees the session.
  EXPECT_EQ(Failure([&] { pool->DelayCommit(idx); }), "Transaction is aleady closed. IDX = 0");
  EXPECT_FALSE(pool->Session(idx).FDBUsed);
  EXPECT_EQ(Committed(), before + 2);
}

TEST_F(OraPoolTest, TheTimerRollsBackAForgottenDelayedTransactionAndNeverOutlivesThePool) {
  TMainLoop loop;
  std::thread mainThread([&] { loop.Run(); });
  // Each round ends with a delayed update still open. The next round's pool updates the same row,
  // so it works only if the destroyed pool's transaction has released its lock. The loop is
  // declared outside the rounds because it has to outlive the pools that use it.
  for (int round = 0; round < 3; ++round) {
    auto pool = std::make_unique<TDBExpSessionPool>(2, Settings(), "TestOraPoolTimer", &loop);
    pool->TimeOutInterval = 20ms;
    pool->TransactionTimeOut = 200ms;
    ASSERT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    const int before = Committed();
    int idx = Increment(*pool, 11, true);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!pool->Session(idx).FAborted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(pool->Session(idx).FAborted);
    EXPECT_TRUE(pool->Session(idx).FDBUsed);  // still reserved until its client comes
    EXPECT_EQ(Committed(), before);
    // The row is free again: another writer gets it at once.
    EXPECT_NE(Increment(*pool, 1, false), idx);
    EXPECT_EQ(Committed(), before + 1);
    // A delayed transaction stays open when the pool goes, ticks running:
    // the pool stops its timer first.
    Increment(*pool, 1, true);
  }
  loop.Quit();
  mainThread.join();
}

}  // namespace
