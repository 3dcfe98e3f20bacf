// The Firebird session pool on a real COUNTER.IB: reservation, the worker
// protocol, delayed transactions and the time-out check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Castra/core/MainLoop.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/IBPWorker.h"
#include "platform/firebird/FbError.h"
#include "platform/firebird/FbStatement.h"
#include "support/FirebirdScratch.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

class PoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new castra_test::FirebirdScratch;
    scratch_->MakeCounterDb();
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  std::unique_ptr<TIBPSessionPool> MakePool(int sessions, TMainLoop* loop = nullptr) {
    static std::atomic<int> n{0};
    auto pool = std::make_unique<TIBPSessionPool>(sessions, scratch_->Conn("COUNTER.IB"),
                                                  "TestPool" + std::to_string(++n), "", loop);
    EXPECT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    return pool;
  }

  // cnt1 as another connection sees it (committed data only).
  int Committed() {
    platform::fb::TFbConnection db;
    db.Attach(scratch_->Conn("COUNTER.IB"));
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    platform::fb::TFbStatement q(db, tr);
    q.Prepare("select cnt1 from counter");
    q.Execute();
    int v = q.Fetch() ? q.AsInteger(0) : -1;
    tr.Commit();
    return v;
  }

  // Adds Step to cnt1 by the worker protocol; returns the session index.
  int Increment(TIBPSessionPool& pool, int step, bool delay) {
    TIBPWorkerOptions opt{"IncCnt", "TEST", true, delay};
    return RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) {
      auto q = w.Statement();
      q->Prepare("update counter set cnt1 = cnt1 + :step");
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

  static castra_test::FirebirdScratch* scratch_;
};

castra_test::FirebirdScratch* PoolTest::scratch_ = nullptr;

TEST_F(PoolTest, ReservationTakesTheLowestFreeSessionAndWaitsAtMostASecondForARelease) {
  auto pool = MakePool(2);
  EXPECT_EQ(pool->SelectFreeDB(), 0);
  EXPECT_EQ(pool->SelectFreeDB(), 1);
  pool->ReleaseDB(0);
  EXPECT_EQ(pool->SelectFreeDB(), 0);

  // Every session taken: a release within the second is enough.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    pool->ReleaseDB(1);
  });
  EXPECT_EQ(pool->SelectFreeDB(), 1);
  releaser.join();

  // No release at all: the reservation gives up.
  EXPECT_EQ(Failure([&] { pool->SelectFreeDB(); }), "WaitForSingleObject() timeout");
  EXPECT_EQ(Failure([&] { pool->ReleaseDB(2); }), "Invalid index value");
}

TEST_F(PoolTest, InitPoolReportsWhyTheDatabaseCannotBeOpened) {
  TIBPSessionPool pool(2, scratch_->Conn("NOPE.IB"), "TestPoolMissing", "");
  EXPECT_FALSE(pool.InitPool());
  EXPECT_NE(pool.LastErrorMessage().find("No such file or directory"), std::string::npos)
      << pool.LastErrorMessage();
}

TEST_F(PoolTest, DelayedTransactionsEndWithTheirClientsCommitOrRollback) {
  auto pool = MakePool(2);
  const int before = Committed();

  int idx = Increment(*pool, 5, true);
  EXPECT_EQ(Committed(), before);  // not visible while delayed
  EXPECT_TRUE(pool->Session(idx).FDBUsed);
  pool->DelayCommit(idx);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Session(idx).FDBUsed);

  idx = Increment(*pool, 7, true);
  pool->DelayRollback(idx);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Session(idx).FDBUsed);

  // Indexes that name no delayed transaction.
  EXPECT_EQ(Failure([&] { pool->DelayCommit(1); }), "Session is not reserved. IDX = 1");
  EXPECT_FALSE(pool->Session(1).FDBUsed);
  EXPECT_EQ(Failure([&] { pool->DelayRollback(2); }), "Invalid index value");
  EXPECT_EQ(Failure([&] { pool->DelayCommit(-3); }), "Invalid index value");

  // A session a request is still working on is neither finished nor freed.
  int busy = pool->SelectFreeDB();
  EXPECT_EQ(Failure([&] { pool->DelayCommit(busy); }),
            "Session is in use by a running request. IDX = " + std::to_string(busy));
  EXPECT_TRUE(pool->Session(busy).FDBUsed);
  pool->ReleaseDB(busy);
}

TEST_F(PoolTest, AFailingWorkerRollsBackAndReleasesItsSessionAlsoInDelayMode) {
  auto pool = MakePool(1);
  const int before = Committed();
  for (bool delay : {false, true}) {
    TIBPWorkerOptions opt{"Broken", "TEST", true, delay};
    std::string text = Failure([&] {
      RunIBPWorker(*pool, opt, [&](TIBPWorkerContext& w) {
        auto q = w.Statement();
        q->Prepare("update counter set cnt1 = cnt1 + 1000");
        q->Execute();
        q->Prepare("update no_such_table set x = 1");
      });
    });
    EXPECT_NE(text.find("NO_SUCH_TABLE"), std::string::npos) << text;
    EXPECT_FALSE(pool->Session(0).FDBUsed) << "delay=" << delay;
    EXPECT_FALSE(pool->Session(0).FDBTransaction.InTransaction());
    EXPECT_EQ(Committed(), before);
  }

  // A worker whose transaction the checker took away fails on the flag.
  TIBPWorkerOptions opt{"Late", "TEST"};
  std::string text = Failure([&] {
    RunIBPWorker(*pool, opt, [&](TIBPWorkerContext& w) { w.Session().FAborted = true; });
  });
  EXPECT_EQ(text, "Timeout flag found");
  EXPECT_FALSE(pool->Session(0).FDBUsed);
}

TEST_F(PoolTest, PreparingASessionCommitsATransactionLeftOpen) {
  auto pool = MakePool(1);
  const int before = Committed();
  int idx = pool->SelectFreeDB();
  ASSERT_TRUE(pool->SetReadWrite(idx));
  TIBPSessionItem& s = pool->Session(idx);
  s.FDBTransaction.Start();
  platform::fb::TFbStatement q(s.FDBSession, s.FDBTransaction);
  q.Prepare("update counter set cnt1 = cnt1 + 3");
  q.Execute();
  EXPECT_EQ(Committed(), before);
  ASSERT_TRUE(pool->SetReadOnly(idx));
  EXPECT_EQ(Committed(), before + 3);
  EXPECT_EQ(s.FDBTransaction.Params(),
            (std::vector<std::string>{"isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_read",
                                      "isc_tpb_wait"}));
  pool->ReleaseDB(idx);
}

TEST_F(PoolTest, TheTimeOutCheckLeavesARequestThatIsStillRunningAlone) {
  auto pool = MakePool(1);
  pool->TransactionTimeOut = 0ms;
  const int before = Committed();
  // The check's tick comes while the request is between its statements:
  // rolling back under it would lose the first statement, or, later, let
  // the request answer "Success" for work that was never committed.
  int idx = RunIBPWorker(*pool, {"Slow", "TEST"}, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare("update counter set cnt1 = cnt1 + 1");
    q->Execute();
    std::this_thread::sleep_for(5ms);
    pool->TimeOutChecker();
    q->Execute();
  });
  EXPECT_FALSE(pool->Session(idx).FAborted);
  EXPECT_FALSE(pool->Session(idx).FDBUsed);
  EXPECT_EQ(Committed(), before + 2);

  // Once the request has left its transaction for the client, it is fair game.
  idx = Increment(*pool, 1, true);
  std::this_thread::sleep_for(5ms);
  pool->TimeOutChecker();
  EXPECT_TRUE(pool->Session(idx).FAborted);
  EXPECT_EQ(Failure([&] { pool->DelayCommit(idx); }),
            "Transaction is aleady closed. IDX = " + std::to_string(idx));
  EXPECT_EQ(Committed(), before + 2);
}

TEST_F(PoolTest, TheTimeOutCheckRollsBackAForgottenDelayedTransaction) {
  TMainLoop loop;
  std::thread mainThread([&] { loop.Run(); });
  {
    auto pool = std::make_unique<TIBPSessionPool>(2, scratch_->Conn("COUNTER.IB"), "TestPoolTimeout", "", &loop);
    pool->TimeOutInterval = 50ms;
    pool->TransactionTimeOut = 300ms;
    ASSERT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    // A pool whose owner switched the check off keeps its delayed
    // transactions for ever.
    auto keeper = std::make_unique<TIBPSessionPool>(1, scratch_->Conn("COUNTER.IB"), "TestPoolKeeper", "", &loop);
    keeper->TimeOutInterval = 50ms;
    keeper->TransactionTimeOut = 1ms;
    ASSERT_TRUE(keeper->InitPool());
    keeper->SetTimeOutTimerEnabled(false);
    int kept = RunIBPWorker(*keeper, {"Keep", "TEST", false, true}, [](TIBPWorkerContext&) {});

    const int before = Committed();
    int idx = Increment(*pool, 11, true);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!pool->Session(idx).FAborted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(pool->Session(idx).FAborted);
    EXPECT_FALSE(pool->Session(idx).FDBTransaction.InTransaction());
    EXPECT_TRUE(pool->Session(idx).FDBUsed);  // still reserved until its client comes
    EXPECT_EQ(Committed(), before);

    // The row is free again: another writer gets it at once.
    int other = Increment(*pool, 1, false);
    EXPECT_NE(other, idx);
    EXPECT_EQ(Committed(), before + 1);

    EXPECT_EQ(Failure([&] { pool->DelayCommit(idx); }),
              "Transaction is aleady closed. IDX = " + std::to_string(idx));
    EXPECT_FALSE(pool->Session(idx).FDBUsed);

    EXPECT_TRUE(keeper->Session(kept).FDBTransaction.InTransaction());
    EXPECT_FALSE(keeper->Session(kept).FAborted);
    keeper->DelayRollback(kept);
    // Pools go while the loop still runs: the check must never reach them.
  }
  loop.Quit();
  mainThread.join();
}

}  // namespace
