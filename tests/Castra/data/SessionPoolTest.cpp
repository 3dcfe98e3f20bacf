// The database session pools over each back end: the Firebird pool on a
// real COUNTER.IB and ORACLE's pool through SOCI on the PostgreSQL test
// cluster. Reservation, the worker protocol, delayed transactions and the
// time-out check run as one set of cases over both; what only one back end
// has (preparing a Firebird session, a check switched off, dropped
// PostgreSQL connections) follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "Castra/core/MainLoop.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/oracle/OraWorker.h"
#include "platform/firebird/FbError.h"
#include "platform/firebird/FbStatement.h"
#include <ibase.h>
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/PgScratch.h"

using namespace castra;
using namespace std::chrono_literals;

namespace {

std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// What a worker's body does on its session, whatever the back end.
struct TWorkSteps {
  // Prepares and runs one statement; Step binds :step.
  std::function<void(const std::string& Sql, std::optional<int> Step)> Execute;
  // Marks the session as taken away by the time-out check.
  std::function<void()> MarkAborted;
};
using TWork = std::function<void(TWorkSteps&)>;

// One pool of either back end, through the calls the tests need.
class TPoolUnderTest {
 public:
  virtual ~TPoolUnderTest() = default;
  virtual int SelectFreeDB() = 0;
  virtual void ReleaseDB(int idx) = 0;
  virtual void DelayCommit(TPoolTicket Ticket) = 0;
  virtual void DelayRollback(TPoolTicket Ticket) = 0;
  virtual TPoolTicket Ticket(int idx) = 0;
  virtual int SessionOf(TPoolTicket Ticket) = 0;
  virtual bool Used(int idx) = 0;
  virtual bool Aborted(int idx) = 0;
  virtual bool InTransaction(int idx) = 0;
  virtual void CheckTimeOuts() = 0;
  // Runs Body by the worker protocol (module "TEST", rollbacks logged) and
  // returns the reservation's ticket; Index, when given, learns the
  // session's index.
  virtual TPoolTicket Run(const std::string& Name, bool Delay, const TWork& Body, int* Index = nullptr) = 0;

  // Adds Step to cnt1 by the worker protocol; returns the reservation's
  // ticket.
  TPoolTicket Increment(int step, bool delay, int* Index = nullptr) {
    return Run(
        "IncCnt", delay, [&](TWorkSteps& w) { w.Execute("update counter set cnt1 = cnt1 + :step", step); }, Index);
  }
};

template <class TPool>
class TPoolOf : public TPoolUnderTest {
 public:
  explicit TPoolOf(std::unique_ptr<TPool> Pool) : FPool(std::move(Pool)) {}
  TPool& Pool() { return *FPool; }
  int SelectFreeDB() override { return FPool->SelectFreeDB(); }
  void ReleaseDB(int idx) override { FPool->ReleaseDB(idx); }
  void DelayCommit(TPoolTicket Ticket) override { FPool->DelayCommit(Ticket); }
  void DelayRollback(TPoolTicket Ticket) override { FPool->DelayRollback(Ticket); }
  TPoolTicket Ticket(int idx) override { return FPool->Ticket(idx); }
  int SessionOf(TPoolTicket Ticket) override { return FPool->SessionOf(Ticket); }
  bool Used(int idx) override { return FPool->Session(idx).FDBUsed; }
  bool Aborted(int idx) override { return FPool->Session(idx).FAborted; }

 protected:
  std::unique_ptr<TPool> FPool;
};

class TFirebirdPool : public TPoolOf<TIBPSessionPool> {
 public:
  using TPoolOf::TPoolOf;
  bool InTransaction(int idx) override { return FPool->Session(idx).FDBTransaction.InTransaction(); }
  void CheckTimeOuts() override { FPool->TimeOutChecker(); }
  TPoolTicket Run(const std::string& Name, bool Delay, const TWork& Body, int* Index) override {
    TIBPWorkerOptions opt{Name, "TEST", true, Delay};
    opt.LogRollback = true;
    return RunIBPWorker(*FPool, opt, [&](TIBPWorkerContext& w) {
      if (Index != nullptr) *Index = w.Index();
      TWorkSteps steps{[&](const std::string& sql, std::optional<int> step) {
                         auto q = w.Statement();
                         q->Prepare(sql);
                         if (step) q->SetInt("step", *step);
                         q->Execute();
                       },
                       [&] { w.Session().FAborted = true; }};
      Body(steps);
    });
  }
};

class TPostgreSqlPool : public TPoolOf<TDBExpSessionPool> {
 public:
  using TPoolOf::TPoolOf;
  bool InTransaction(int idx) override { return FPool->Session(idx).FDBSession.InTransaction(); }
  void CheckTimeOuts() override { FPool->DBExpTimeOutChecker(); }
  TPoolTicket Run(const std::string& Name, bool Delay, const TWork& Body, int* Index) override {
    TOraWorkerOptions opt;
    opt.Name = Name;
    opt.Module = "TEST";
    opt.Delay = Delay;
    return RunOraWorker(*FPool, opt, [&](TOraWorkerContext& w) {
      if (Index != nullptr) *Index = w.Index();
      TWorkSteps steps{[&](const std::string& sql, std::optional<int> step) {
                         auto q = w.Query();
                         q->Prepare({sql});
                         if (step) q->SetInt("step", *step);
                         q->Execute();
                       },
                       [&] { w.Session().FAborted = true; }};
      Body(steps);
    });
  }
};

// A pool that cannot open its database and what its error must (and must
// not) say.
struct TRefusal {
  std::function<bool(std::string& Error)> Init;
  std::string Says;
  std::string Hides;
};

// One back end: its scratch database, its pools and its log names.
class TBackEnd {
 public:
  virtual ~TBackEnd() = default;
  struct TTimer {
    TMainLoop* Loop = nullptr;
    std::chrono::milliseconds Interval{20000};
    std::chrono::milliseconds TimeOut{std::chrono::minutes(10)};
  };
  virtual std::unique_ptr<TPoolUnderTest> MakePool(int Sessions, const TTimer& Timer, TPoolLog Log) = 0;
  // cnt1 as another connection sees it (committed data only).
  virtual int Committed() = 0;
  virtual std::vector<TRefusal> Refusals() = 0;
  // Ends every connection to the scratch database but the caller's, as an
  // administrator (or a restart of the database server) does; returns how
  // many it ended. The database is this test program's alone.
  virtual int DropConnections() = 0;
  // The module the pool logs its own lines under and its check's name.
  virtual std::string LogModule() const = 0;
  virtual std::string CheckerName() const = 0;
};

class TFirebirdBackEnd : public TBackEnd {
 public:
  TFirebirdBackEnd() { FScratch.MakeCounterDb(); }
  std::unique_ptr<TPoolUnderTest> MakePool(int Sessions, const TTimer& Timer, TPoolLog Log) override {
    auto pool = std::make_unique<TIBPSessionPool>(Sessions, FScratch.Conn("COUNTER.IB"),
                                                  "TestPool" + std::to_string(++FCount), "", Timer.Loop, Log);
    pool->TimeOutInterval = Timer.Interval;
    pool->TransactionTimeOut = Timer.TimeOut;
    EXPECT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    return std::make_unique<TFirebirdPool>(std::move(pool));
  }
  int Committed() override {
    platform::fb::TFbConnection db;
    db.Attach(FScratch.Conn("COUNTER.IB"));
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    platform::fb::TFbStatement q(db, tr);
    q.Prepare("select cnt1 from counter");
    q.Execute();
    int v = q.Fetch() ? q.AsInteger(0) : -1;
    tr.Commit();
    return v;
  }
  std::vector<TRefusal> Refusals() override {
    return {{[this](std::string& error) {
               TIBPSessionPool pool(2, FScratch.Conn("NOPE.IB"), "TestPoolMissing", "");
               bool ok = pool.InitPool();
               error = pool.LastErrorMessage();
               return ok;
             },
             "No such file or directory", ""}};
  }
  int DropConnections() override {
    platform::fb::TFbConnection db;
    db.Attach(FScratch.Conn("COUNTER.IB"));
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    platform::fb::TFbStatement q(db, tr);
    q.Prepare("delete from mon$attachments where mon$attachment_id <> current_connection and mon$system_flag = 0");
    q.Execute();
    const int ended = static_cast<int>(q.RowsAffected());
    tr.Commit();
    return ended;
  }
  std::string LogModule() const override { return "IBPSessionPool"; }
  std::string CheckerName() const override { return "TimeOutChecker"; }

  castra_test::FirebirdScratch FScratch;

 private:
  int FCount = 0;
};

class TPostgreSqlBackEnd : public TBackEnd {
 public:
  TOraConnectSettings Settings(const std::string& Password = castra_test::PgScratch::Password()) const {
    return {"postgresql", "", FDb.ServerName(), castra_test::PgScratch::User(), Password};
  }
  std::unique_ptr<TPoolUnderTest> MakePool(int Sessions, const TTimer& Timer, TPoolLog Log) override {
    auto pool = std::make_unique<TDBExpSessionPool>(Sessions, Settings(), "TestOraPool" + std::to_string(++FCount),
                                                    Timer.Loop, Log);
    pool->TimeOutInterval = Timer.Interval;
    pool->TransactionTimeOut = Timer.TimeOut;
    EXPECT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    return std::make_unique<TPostgreSqlPool>(std::move(pool));
  }
  int Committed() override { return std::stoi(FDb.Value("select cnt1 from counter")); }
  std::vector<TRefusal> Refusals() override {
    const std::string wrong = "wrong-secret-77";
    TOraConnectSettings nobody = Settings();
    static castra_test::ClosedTcpPort closed;  // the cases below run after this returns
    nobody.ServerName = "127.0.0.1:" + std::to_string(closed.Port()) + "/x";
    auto init = [](TOraConnectSettings settings, const char* name) {
      return [settings, name](std::string& error) {
        TDBExpSessionPool pool(2, settings, name);
        bool ok = pool.InitPool();
        error = pool.LastErrorMessage();
        return ok;
      };
    };
    // The driver's reason, never the password.
    return {{init(Settings(wrong), "TestOraPoolWrong"), "password authentication failed", wrong},
            {init(nobody, "TestOraPoolDown"), "refused", ""}};
  }
  int DropConnections() override { return FDb.TerminateConnections(); }
  std::string LogModule() const override { return "DBExpSessionPool"; }
  std::string CheckerName() const override { return "DBExpTimeOutChecker"; }

  castra_test::PgScratch FDb;

 private:
  int FCount = 0;
};

enum class EBackEnd { Firebird, PostgreSql };

// The scratch databases are made at first use and go when the tests end.
class TBackEnds : public ::testing::Environment {
 public:
  void TearDown() override {
    FFirebird.reset();
    FPostgreSql.reset();
  }
  static std::unique_ptr<TFirebirdBackEnd> FFirebird;
  static std::unique_ptr<TPostgreSqlBackEnd> FPostgreSql;
};
std::unique_ptr<TFirebirdBackEnd> TBackEnds::FFirebird;
std::unique_ptr<TPostgreSqlBackEnd> TBackEnds::FPostgreSql;
[[maybe_unused]] ::testing::Environment* const backEnds = ::testing::AddGlobalTestEnvironment(new TBackEnds);

TFirebirdBackEnd& Firebird() {
  if (!TBackEnds::FFirebird) TBackEnds::FFirebird = std::make_unique<TFirebirdBackEnd>();
  return *TBackEnds::FFirebird;
}
TPostgreSqlBackEnd& PostgreSql() {
  if (!TBackEnds::FPostgreSql) TBackEnds::FPostgreSql = std::make_unique<TPostgreSqlBackEnd>();
  return *TBackEnds::FPostgreSql;
}

class SessionPool : public ::testing::TestWithParam<EBackEnd> {
 protected:
  TBackEnd& BackEnd() {
    if (GetParam() == EBackEnd::Firebird) return Firebird();
    return PostgreSql();
  }
  std::unique_ptr<TPoolUnderTest> MakePool(int sessions, const TBackEnd::TTimer& timer = {}) {
    return BackEnd().MakePool(sessions, timer, Log());
  }
  int Committed() { return BackEnd().Committed(); }

  TPoolLog Log() {
    return [this](const std::string& m, const std::string& t) {
      std::lock_guard<std::mutex> lk(logLock_);
      log_.push_back(m + "|" + t);
    };
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> lk(logLock_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  // A line of the pool's own module.
  bool PoolLogged(const std::string& line) { return PoolLoggedCount(line) > 0; }
  std::size_t PoolLoggedCount(const std::string& line) {
    std::lock_guard<std::mutex> lk(logLock_);
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), BackEnd().LogModule() + "|" + line));
  }

  // Rolls back the forgotten delayed transaction of session idx, by the
  // check's rule: once it is older than the pool's time-out (TimeOut).
  void Forget(TPoolUnderTest& pool, int idx, std::chrono::milliseconds TimeOut) {
    const auto until = std::chrono::steady_clock::now() + TimeOut + 30s;
    while (!pool.Aborted(idx) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      pool.CheckTimeOuts();
    }
    ASSERT_TRUE(pool.Aborted(idx));
    ASSERT_FALSE(pool.Used(idx));
  }

  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_P(SessionPool, ReservationTakesTheLowestFreeSessionAndWaitsAtMostASecondForARelease) {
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
  EXPECT_TRUE(PoolLogged("SelectFreeDB: could not find the free index."));
  EXPECT_EQ(Failure([&] { pool->ReleaseDB(2); }), "Invalid index value");
}

TEST_P(SessionPool, InitPoolReportsWhyTheDatabaseCannotBeOpened) {
  for (const TRefusal& r : BackEnd().Refusals()) {
    std::string error;
    EXPECT_FALSE(r.Init(error)) << r.Says;
    EXPECT_NE(error.find(r.Says), std::string::npos) << error;
    if (!r.Hides.empty()) EXPECT_EQ(error.find(r.Hides), std::string::npos) << error;
  }
}

TEST_P(SessionPool, DelayedTransactionsEndWithTheirClientsCommitOrRollback) {
  auto pool = MakePool(2);
  const int before = Committed();

  int idx = -1;
  const TPoolTicket committed = pool->Increment(5, true, &idx);
  EXPECT_EQ(pool->SessionOf(committed), idx);
  EXPECT_EQ(pool->Ticket(idx), committed);
  EXPECT_EQ(Committed(), before);  // not visible while delayed
  EXPECT_TRUE(pool->Used(idx));
  EXPECT_TRUE(pool->InTransaction(idx));
  pool->DelayCommit(committed);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Used(idx));
  EXPECT_EQ(pool->SessionOf(committed), -1);

  const TPoolTicket rolledBack = pool->Increment(7, true, &idx);
  EXPECT_NE(rolledBack, committed);
  pool->DelayRollback(rolledBack);
  EXPECT_EQ(Committed(), before + 5);
  EXPECT_FALSE(pool->Used(idx));

  // Numbers that name no delayed transaction open now: the tickets of
  // finished ones, session indexes, any other number. Each is refused with
  // the number given, and frees nothing.
  const int held = pool->SelectFreeDB();
  for (TPoolTicket none : {committed, rolledBack, 0, 1, 2, -3, std::numeric_limits<TPoolTicket>::max()}) {
    const std::string text = "Session is not reserved. IDX = " + std::to_string(none);
    EXPECT_EQ(Failure([&] { pool->DelayCommit(none); }), text);
    EXPECT_EQ(Failure([&] { pool->DelayRollback(none); }), text);
  }
  EXPECT_TRUE(PoolLogged("DelayRollback: session is not reserved. IDX = " + std::to_string(committed)));
  EXPECT_TRUE(pool->Used(held));
  EXPECT_EQ(Committed(), before + 5);

  // A reservation whose request is still working on its session is
  // neither finished nor freed.
  const TPoolTicket busy = pool->Ticket(held);
  EXPECT_EQ(Failure([&] { pool->DelayCommit(busy); }),
            "Session is in use by a running request. IDX = " + std::to_string(busy));
  EXPECT_TRUE(pool->Used(held));
  pool->ReleaseDB(held);
}

// A client's finish sent again after its Success (its reply was lost or
// late) while the next client's delayed transaction holds the same
// session: refused, and that transaction stays open for its own client.
TEST_P(SessionPool, AFinishSentAgainLeavesTheNextDelayedTransactionOnItsSessionAlone) {
  auto pool = MakePool(1);
  for (bool commit : {true, false}) {
    const int start = Committed();
    const TPoolTicket first = pool->Increment(1, true);
    commit ? pool->DelayCommit(first) : pool->DelayRollback(first);
    int idx = -1;
    const TPoolTicket next = pool->Increment(100, true, &idx);
    EXPECT_EQ(idx, 0);
    EXPECT_NE(next, first);
    for (bool again : {commit, !commit}) {
      EXPECT_EQ(Failure([&] { again ? pool->DelayCommit(first) : pool->DelayRollback(first); }),
                "Session is not reserved. IDX = " + std::to_string(first))
          << commit << again;
    }
    EXPECT_TRUE(pool->Used(0));
    EXPECT_TRUE(pool->InTransaction(0));
    EXPECT_EQ(Committed(), start + (commit ? 1 : 0));
    pool->DelayCommit(next);
    EXPECT_EQ(Committed(), start + (commit ? 1 : 0) + 100);
  }
}

TEST_P(SessionPool, AFailingWorkerRollsBackAndReleasesItsSessionAlsoInDelayMode) {
  auto pool = MakePool(1);
  const int before = Committed();
  for (bool delay : {false, true}) {
    std::string text = Failure([&] {
      pool->Run("Broken", delay, [](TWorkSteps& w) {
        w.Execute("update counter set cnt1 = cnt1 + 1000", std::nullopt);
        w.Execute("update no_such_table set x = 1", std::nullopt);
      });
    });
    EXPECT_NE(Lower(text).find("no_such_table"), std::string::npos) << text;
    // The database's words, not the statement the driver ran.
    EXPECT_EQ(text.find("while"), std::string::npos) << text;
    EXPECT_FALSE(pool->Used(0)) << "delay=" << delay;
    EXPECT_FALSE(pool->InTransaction(0));
    EXPECT_EQ(Committed(), before);
    EXPECT_TRUE(Logged("TEST|Broken: transaction rollback completed."));
  }

  // A worker whose transaction the checker took away fails on the flag.
  std::string text = Failure([&] { pool->Run("Late", false, [](TWorkSteps& w) { w.MarkAborted(); }); });
  EXPECT_EQ(text, "Timeout flag found");
  EXPECT_TRUE(Logged("TEST|Late: transaction had been terminated by TimeoutChecker."));
  EXPECT_FALSE(pool->Used(0));
}

TEST_P(SessionPool, TheTimeOutCheckLeavesARequestThatIsStillRunningAlone) {
  auto pool = MakePool(1, {nullptr, 20000ms, 0ms});
  const int before = Committed();
  // The check's tick comes while the request is between its statements:
  // rolling back under it would lose the first statement, or, later, let
  // the request answer "Success" for work that was never committed.
  int idx = -1;
  pool->Run(
      "Slow", false,
      [&](TWorkSteps& w) {
        w.Execute("update counter set cnt1 = cnt1 + 1", std::nullopt);
        std::this_thread::sleep_for(5ms);
        pool->CheckTimeOuts();
        w.Execute("update counter set cnt1 = cnt1 + 1", std::nullopt);
      },
      &idx);
  EXPECT_FALSE(pool->Aborted(idx));
  EXPECT_FALSE(pool->Used(idx));
  EXPECT_EQ(Committed(), before + 2);

  // Once the request has left its transaction for the client, it is fair
  // game: rolled back, and the session is back in the pool.
  const TPoolTicket forgotten = pool->Increment(1, true, &idx);
  std::this_thread::sleep_for(5ms);
  pool->CheckTimeOuts();
  EXPECT_TRUE(pool->Aborted(idx));
  EXPECT_FALSE(pool->Used(idx));
  const std::string checker = BackEnd().CheckerName();
  // Each line names the session and the write's ticket, the number its
  // client holds.
  const std::string which = "ID = 0, IDX = " + std::to_string(forgotten);
  EXPECT_TRUE(PoolLogged(checker + ": found the timeout transaction. " + which));
  EXPECT_TRUE(PoolLogged(checker + ": transaction rollback completed. " + which));
  EXPECT_TRUE(PoolLogged(checker + ": session released. " + which));
  EXPECT_EQ(Failure([&] { pool->DelayCommit(forgotten); }),
            "Delayed transaction was rolled back after its time-out. IDX = " + std::to_string(forgotten));
  EXPECT_TRUE(PoolLogged("DelayCommit: delayed transaction was rolled back after its time-out. IDX = " +
                         std::to_string(forgotten)));
  EXPECT_FALSE(pool->Used(idx));
  EXPECT_EQ(Committed(), before + 2);
}

// A forgotten delayed transaction's session serves others at once when the
// check has rolled it back, delayed transactions included, while its
// client may still come back with the write's ticket: every finish of that
// client -- the first, a retry, a DelayRollback to clean up after the
// refusal -- is refused, and none finishes the newer transaction of
// another client on the session.
TEST_P(SessionPool, EveryLateFinishIsRefusedAndTheSessionServesTheNextDelayedTransactionAtOnce) {
  constexpr auto kTimeOut = 500ms;
  auto pool = MakePool(1, {nullptr, 20000ms, kTimeOut});
  const int before = Committed();
  const TPoolTicket forgotten = pool->Increment(1, true);
  Forget(*pool, 0, kTimeOut);
  const std::string late =
      "Delayed transaction was rolled back after its time-out. IDX = " + std::to_string(forgotten);

  // The late finish meets a request at work on the session: refused, and
  // the session stays with the request.
  EXPECT_EQ(pool->SelectFreeDB(), 0);
  EXPECT_EQ(Failure([&] { pool->DelayCommit(forgotten); }), late);
  EXPECT_TRUE(pool->Used(0));
  pool->ReleaseDB(0);

  int idx = -1;
  const TPoolTicket newer = pool->Increment(2, true, &idx);
  EXPECT_EQ(idx, 0);
  for (bool commit : {true, false, true}) {
    EXPECT_EQ(Failure([&] { commit ? pool->DelayCommit(forgotten) : pool->DelayRollback(forgotten); }), late)
        << commit;
  }
  EXPECT_TRUE(pool->Used(0));
  EXPECT_TRUE(pool->InTransaction(0));
  EXPECT_EQ(Committed(), before);
  pool->DelayCommit(newer);
  EXPECT_EQ(Committed(), before + 2);
  EXPECT_EQ(Failure([&] { pool->DelayRollback(forgotten); }), late);
  EXPECT_EQ(Committed(), before + 2);
}

TEST_P(SessionPool, TheTimerRollsBackAForgottenDelayedTransactionAndNeverOutlivesThePool) {
  TMainLoop loop;
  std::thread mainThread([&] { loop.Run(); });
  for (int round = 0; round < 3; ++round) {
    auto pool = MakePool(2, {&loop, 20ms, 200ms});
    const int before = Committed();
    int idx = -1;
    const TPoolTicket forgotten = pool->Increment(11, true, &idx);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!pool->Aborted(idx) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(pool->Aborted(idx));
    EXPECT_FALSE(pool->InTransaction(idx));
    EXPECT_EQ(Committed(), before);

    // The row and the session are free again: another writer gets both at
    // once.
    int again = -1;
    pool->Increment(1, false, &again);
    EXPECT_EQ(again, idx);
    EXPECT_EQ(Committed(), before + 1);

    EXPECT_EQ(Failure([&] { pool->DelayCommit(forgotten); }),
              "Delayed transaction was rolled back after its time-out. IDX = " + std::to_string(forgotten));
    EXPECT_FALSE(pool->Used(idx));
    // A delayed transaction stays open when the pool goes, ticks running:
    // the pool stops its timer first.
    pool->Increment(1, true);
  }
  loop.Quit();
  mainThread.join();
}

// A connection the database server dropped while its session waited (a
// restart, an administrator, a long idle time) is found when the next
// request starts its transaction: it is opened again and the request goes
// on, having run once. A drop met once the statements have begun fails
// the request, which is never run a second time.
TEST_P(SessionPool, ADroppedConnectionIsReplacedWhenARequestStartsAndNothingRunsTwice) {
  auto pool = MakePool(2);
  const int before = Committed();
  ASSERT_EQ(BackEnd().DropConnections(), 2);
  int runs = 0;
  auto increment = [&](TWorkSteps& w) {
    ++runs;
    w.Execute("update counter set cnt1 = cnt1 + :step", 1);
  };
  int idx = -1;
  pool->Run("IncCnt", false, increment, &idx);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Committed(), before + 1);
  EXPECT_TRUE(PoolLogged("Reconnect: connection opened again. IDX = 0"));
  // The other session was dropped too: with the first one held, a request
  // on it goes on as well.
  const TPoolTicket held = pool->Run("Hold", true, [](TWorkSteps&) {});
  pool->Run("IncCnt", false, increment, &idx);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(runs, 2);
  pool->DelayRollback(held);
  EXPECT_EQ(Committed(), before + 2);

  runs = 0;
  const std::string text = Failure([&] {
    pool->Run("Broken", false, [&](TWorkSteps& w) {
      increment(w);
      BackEnd().DropConnections();
      w.Execute("update counter set cnt1 = cnt1 + :step", 1);
    });
  });
  EXPECT_NE(text, "");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Committed(), before + 2);
  EXPECT_FALSE(pool->Used(0));
  // The next request works on the connection opened again.
  pool->Run("IncCnt", false, increment, &idx);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(Committed(), before + 3);
}

INSTANTIATE_TEST_SUITE_P(BackEnd, SessionPool, ::testing::Values(EBackEnd::Firebird, EBackEnd::PostgreSql),
                         [](const ::testing::TestParamInfo<EBackEnd>& info) {
                           return info.param == EBackEnd::Firebird ? "Firebird" : "PostgreSql";
                         });

// What only the Firebird pool has: sessions prepared for a writer or a
// reader, and a check its owner switches off.
TEST(FirebirdSessionPool, PreparingASessionCommitsATransactionLeftOpen) {
  auto made = Firebird().MakePool(1, {}, {});
  TIBPSessionPool& pool = static_cast<TFirebirdPool&>(*made).Pool();
  const int before = Firebird().Committed();
  int idx = pool.SelectFreeDB();
  ASSERT_TRUE(pool.SetReadWrite(idx));
  TIBPSessionItem& s = pool.Session(idx);
  s.FDBTransaction.Start();
  platform::fb::TFbStatement q(s.FDBSession, s.FDBTransaction);
  q.Prepare("update counter set cnt1 = cnt1 + 3");
  q.Execute();
  EXPECT_EQ(Firebird().Committed(), before);
  ASSERT_TRUE(pool.SetReadOnly(idx));
  EXPECT_EQ(Firebird().Committed(), before + 3);
  EXPECT_EQ(s.FDBTransaction.Params(),
            (std::vector<std::string>{"isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_read",
                                      "isc_tpb_wait"}));
  pool.ReleaseDB(idx);
}

TEST(FirebirdSessionPool, ASessionKeepsItsPreparedStatementsUntilTheDatabaseRefusesOne) {
  auto made = Firebird().MakePool(1, {}, {});
  TIBPSessionPool& pool = static_cast<TFirebirdPool&>(*made).Pool();
  TIBPSessionItem& session = pool.Session(0);
  TIBPWorkerOptions opt{"Keep", "TEST", false};
  opt.LogException = false;
  const std::string sql = "select cnt1 + cast(:p_add as integer) from counter";
  const int base = Firebird().Committed();
  auto value = [](platform::fb::TFbStatement& q) { return q.Fetch() ? q.AsInteger(0) : -1; };
  platform::fb::TFbStatement* kept = nullptr;
  RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) {
    auto q = w.Prepared(sql);
    kept = &*q;
    q->SetInt("p_add", 5);
    q->Execute();
    EXPECT_EQ(value(*q), base + 5);
    // The same text while the first is still out: a statement of its own.
    auto other = w.Prepared(sql);
    EXPECT_NE(&*other, kept);
  });
  EXPECT_EQ(session.FStatements.Size(), 2u);
  // A later request, in a transaction of its own, gets the statement back
  // prepared and without the values of its last use.
  RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) {
    auto q = w.Prepared(sql);
    EXPECT_EQ(&*q, kept);
    EXPECT_NE(Failure([&] { q->Execute(); }), "");
    q->SetInt("p_add", 7);
    q->Execute();
    EXPECT_EQ(value(*q), base + 7);
  });
  // Texts beyond the cache's room make way for each other.
  RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) {
    for (std::size_t i = 0; i < TFbStatementCache::kCapacity + 8; ++i) {
      auto q = w.Prepared("select cnt1 + " + std::to_string(i) + " from counter");
      q->Execute();
      EXPECT_EQ(value(*q), base + static_cast<int>(i));
    }
  });
  EXPECT_EQ(session.FStatements.Size(), TFbStatementCache::kCapacity);
  // A statement the database refuses drops every statement the session
  // keeps; a refused lock does not.
  EXPECT_NE(Failure([&] {
              RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) { w.Prepared("select cnt1 from no_such_table"); });
            }),
            "");
  EXPECT_EQ(session.FStatements.Size(), 0u);
  RunIBPWorker(pool, opt, [&](TIBPWorkerContext& w) { w.Prepared(sql); });
  EXPECT_NE(Failure([&] {
              RunIBPWorker(pool, opt, [&](TIBPWorkerContext&) {
                throw platform::fb::EFbError("lock conflict on no wait transaction", isc_lock_conflict);
              });
            }),
            "");
  EXPECT_EQ(session.FStatements.Size(), 1u);
}

// Each way the database says that another writer's change met this one's
// has a writer that names its record run again (here the second attempt
// passes); a writer that names none, or a failure that is no conflict,
// fails at once with the database's text.
TEST(FirebirdSessionPool, AWriterThatNamesItsRecordIsRunAgainAfterEveryKindOfConflict) {
  auto made = Firebird().MakePool(1, {}, {});
  TIBPSessionPool& pool = static_cast<TFirebirdPool&>(*made).Pool();
  const long erased = 0x14000000L | (15L << 16) | 188L;  // "cannot update erased record"
  struct TCase {
    const char* Text;
    long Code;
    bool Conflict;
  } cases[] = {
      {"lock conflict on no wait transaction", isc_lock_conflict, true},
      {"update conflicts with concurrent update", isc_update_conflict, true},
      {"deadlock", isc_deadlock, true},
      {"cannot update erased record", erased, true},
      {"record disappeared", erased - 2, false},
      {"attempt to store duplicate value", isc_no_dup, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    for (const char* record : {"recordUID = SAME", ""}) {
      TIBPWorkerOptions opt{"Write", "TEST", true};
      opt.LogException = false;
      opt.ConflictRecord = record;
      int attempts = 0;
      const std::string failure = Failure([&] {
        RunIBPWorker(pool, opt, [&](TIBPWorkerContext&) {
          if (++attempts == 1) throw platform::fb::EFbError(c.Text, c.Code);
        });
      });
      if (c.Conflict && *record != '\0') {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(attempts, 2);
      } else {
        EXPECT_EQ(failure, c.Text);
        EXPECT_EQ(attempts, 1);
      }
    }
  }
}

TEST(FirebirdSessionPool, APoolWhoseCheckIsSwitchedOffKeepsItsDelayedTransactions) {
  TMainLoop loop;
  std::thread mainThread([&] { loop.Run(); });
  {
    auto made = Firebird().MakePool(1, {&loop, 50ms, 1ms}, {});
    TFirebirdPool& keeper = static_cast<TFirebirdPool&>(*made);
    keeper.Pool().SetTimeOutTimerEnabled(false);
    int idx = -1;
    const TPoolTicket kept = keeper.Run("Keep", true, [](TWorkSteps&) {}, &idx);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(keeper.InTransaction(idx));
    EXPECT_FALSE(keeper.Aborted(idx));
    keeper.DelayRollback(kept);
  }
  loop.Quit();
  mainThread.join();
}

// What only the PostgreSQL pool meets here: connections the server ends.
TEST(PostgreSqlSessionPool, DroppedConnectionsAreOpenedAgainForTheRequestThatMeetsThemAndTheNext) {
  std::mutex lock;
  std::vector<std::string> log;
  auto made = PostgreSql().MakePool(2, {}, [&](const std::string& m, const std::string& t) {
    std::lock_guard<std::mutex> lk(lock);
    log.push_back(m + "|" + t);
  });
  TPostgreSqlPool& pool = static_cast<TPostgreSqlPool&>(*made);
  castra_test::PgScratch& db = PostgreSql().FDb;
  ASSERT_EQ(db.Connections(), 2);
  EXPECT_EQ(db.TerminateConnections(), 2);

  // The request that meets the drop finds it when it starts, and goes on
  // on its connection opened again...
  const int before = PostgreSql().Committed();
  int idx = -1;
  pool.Increment(1, false, &idx);
  EXPECT_EQ(idx, 0);
  EXPECT_FALSE(pool.Used(0));
  // ...and the next ones work, on both sessions.
  const TPoolTicket held = pool.Increment(1, true, &idx);
  EXPECT_EQ(idx, 0);
  std::int64_t seen = -1;
  RunOraWorker(pool.Pool(), {"Read", "TEST"}, [&](TOraWorkerContext& w) {
    idx = w.Index();
    auto q = w.Query();
    q->Prepare({"select cnt1 from counter"});
    q->Execute();
    if (q->Fetch()) seen = q->AsInt64(0);
  });
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(seen, before + 1);
  pool.DelayCommit(held);
  EXPECT_EQ(PostgreSql().Committed(), before + 2);
  std::lock_guard<std::mutex> lk(lock);
  for (const char* line : {"DBExpSessionPool|Reconnect: connection opened again. IDX = 0",
                           "DBExpSessionPool|SelectFreeDB: connection opened again. IDX = 1"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

TEST(PostgreSqlSessionPool, PoolsAreNamedForTheirConnections) {
  TDBExpSessionPool pool(2, PostgreSql().Settings(), "TestOraPoolNames");
  EXPECT_EQ(pool.Name(), "TestOraPoolNames");
  EXPECT_EQ(pool.ConnectionName(2), "TestOraPoolNamesDBExp2");
}

}  // namespace
