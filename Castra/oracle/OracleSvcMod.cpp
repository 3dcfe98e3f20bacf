#include "Castra/oracle/OracleSvcMod.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "Castra/counter/CounterCommands.h"
#include "Castra/data/DBStringListStore.h"
#include "Castra/oracle/OraCounterStatements.h"
#include "Castra/oracle/OraWorker.h"
#include "Castra/data/PermanentParamStore.h"
#include "Castra/data/StatDataStore.h"
#include "Castra/data/StoreValues.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

const char* const kModule = "ORACLE";

// The plain read of counter 1 and counter 2.
const char* const kSelect[] = {"", "select cnt1 from counter", "select cnt2 from counter2"};

TOraWorkerOptions OracleWorker(std::string Name) {
  TOraWorkerOptions opt;
  opt.Name = std::move(Name);
  opt.Module = kModule;
  return opt;
}

}  // namespace

TOracleSvcMod::TOracleSvcMod() : TServiceModule("ORACLE") {
  // The counter commands stay quiet: their workers ("IncCount",
  // "TestCount") and the pool log them before the rollback, under the
  // worker's name. The stores log their handler's line as well.
  RegisterHandlers<TOracleSvcMod>({
      {"OraDelayCommit", &TOracleSvcMod::OraDelayCommit, kQuiet},
      {"OraDelayRollback", &TOracleSvcMod::OraDelayRollback, kQuiet},
      {"OraIncCounter", &TOracleSvcMod::OraIncCounter, kQuiet},
      {"OraIncCounter2", &TOracleSvcMod::OraIncCounter2, kQuiet},
      {"OraGetCounter12", &TOracleSvcMod::OraGetCounter12, kQuiet},
      {"OraIncCounter12", &TOracleSvcMod::OraIncCounter12, kQuiet},
      {"OraSelectCounters", &TOracleSvcMod::OraSelectCounters, kQuiet},
      {"OraLoadCounters", &TOracleSvcMod::OraLoadCounters, kQuiet},
      {"UpdateDBStringList", &TOracleSvcMod::UpdateDBStringList, {"UpdateDBString"}},
      {"SearchDBStringList", &TOracleSvcMod::SearchDBStringList, {"OraSearchDBString"}},
      {"UpdateStatData", &TOracleSvcMod::UpdateStatData},
      {"SearchStatData", &TOracleSvcMod::SearchStatData},
      // A failed summary is answered without a log line.
      {"SummaryStatData", &TOracleSvcMod::SummaryStatData, kQuiet},
      {"UpdatePermanentParams", &TOracleSvcMod::UpdatePermanentParams},
      {"SearchPermanentParams", &TOracleSvcMod::SearchPermanentParams},
  });
}

TOracleSvcMod::~TOracleSvcMod() = default;

void TOracleSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  const char* wait = std::getenv("CASTRA_TEST_ORACLE_STEP9_WAIT_MS");
  StepNineWaitMs = wait != nullptr ? std::atoi(wait) : 0;
  Startup(Host.Config().Section<TOracleSettings>(), Host.OwnerName());
}

void TOracleSvcMod::Startup(const TOracleSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  const TOraConnectSettings connect{Settings.Backend, Settings.ConnectString, Settings.ServerName,
                                    Settings.User, Settings.Password};
  const int MaxSessions = PoolSize("Class/Oracle/SessionPool", Settings.SessionPool);
  // The pool's time-out check runs on the host's main loop and its lines
  // go to the host's log; a module started on its own has neither.
  TMainLoop* loop = PoolLoopOf(Host());
  std::unique_ptr<TDBExpSessionPool> pool;
  std::string failure;
  try {
    pool = std::make_unique<TDBExpSessionPool>(MaxSessions, connect, OwnerName + "DBExpCntrSvc", loop,
                                               PoolLogOf(Host()));
    pool->SetTransactionTimeOut(std::chrono::seconds(
        BoundedSetting("Class/Oracle/DelayTimeOut", Settings.DelayTimeOut, 1, std::numeric_limits<int32_t>::max())));
    if (!pool->InitPool()) failure = pool->LastErrorMessage();
  } catch (const std::invalid_argument& e) {
    // A backend this build does not have.
    failure = e.what();
  }
  if (pool == nullptr || !failure.empty()) {
    Log("*ERROR* initialization failed. msg =" + failure);
    throw EDBExpSessionCtrlError(PoolStartFailure(failure));
  }
  // A mutex that cannot be made leaves the module offline; the pool
  // opened for this start closes with it.
  OpenModuleMutex(FDBCntrMutexHandle, "NVCntrOraCntr");
  OpenModuleMutex(FDBStatMutexHandle, "NVDBStatOraCntr");
  OpenModuleMutex(FDBStrListMutexHandle, "NVDBStrListOraCntr");
  MyDBExpSessions = std::move(pool);
  SetOnline(true);
  Log("ORACLE startup...");
}

void TOracleSvcMod::Shutdown() {
  // The pool goes only once no handler runs: one may be inside a database
  // call on a session for as long as the database server takes to answer.
  GoOffline(HandlerWaitMs);
  FDBCntrMutexHandle.Close();
  FDBStatMutexHandle.Close();
  FDBStrListMutexHandle.Close();
  MyDBExpSessions.reset();
  Log("ORACLE shutdown.");
}

TDBExpSessionPool& TOracleSvcMod::Pool() {
  if (!MyDBExpSessions) throw EJobAbort("ORACLE is not running");
  return *MyDBExpSessions;
}

kovel::TSubReply TOracleSvcMod::OracleCall(const std::string& OnHost, const std::string& Command, bool Delay,
                                    std::vector<kovel::TNameValue> Elements, const std::string& MessageBackup) {
  if (Host() == nullptr) throw EJobAbort("service is not running");
  return CallWithBackup(*Host(), OnHost, kModule, Command, Delay, std::move(Elements), MessageBackup);
}

// ---- finishing delayed transactions ----

void TOracleSvcMod::OraDelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayedRequest(Request, Reply, [this](TPoolTicket Ticket) { Pool().DelayCommit(Ticket); });
}

void TOracleSvcMod::OraDelayRollback(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayedRequest(Request, Reply, [this](TPoolTicket Ticket) { Pool().DelayRollback(Ticket); });
}

// ---- counters ----

TPoolTicket TOracleSvcMod::TestCount(int Which, std::int32_t& Value) {
  return RunOraWorker(Pool(), OracleWorker(Which == 1 ? "TestCount" : "TestCount2"), [&](TOraWorkerContext& w) {
    auto q = w.Query();
    q->Prepare({kSelect[Which]});
    Value = OraLastRowValue(*q);
  });
}

TPoolTicket TOracleSvcMod::IncCount(int Which, std::int64_t Step, bool Delay) {
  TOraWorkerOptions opt = OracleWorker(Which == 1 ? "IncCount" : "IncCount2");
  opt.Delay = Delay;
  opt.DelayName = "IncCount";
  return RunOraWorker(Pool(), opt, [&](TOraWorkerContext& w) {
    AddToOraCounter(w, Which, Step);
    if (Step == 9 && StepNineWaitMs > 0) {
      // The test setting: hold the transaction and its row lock. A module
      // that stops ends the wait early.
      const std::string name = Which == 1 ? "IncCnt" : "IncCnt2";
      Log(name + ": enter sleep");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(StepNineWaitMs);
      while (Online() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      Log(name + ": wakeup");
    }
  });
}

void TOracleSvcMod::CounterCommand(const TRequestView& Request, TReplyWriter& Reply, int Which) {
  const std::string command = Request.Command();
  const std::string suffix = Which == 1 ? "" : "2";
  // OraGetCounter and OraGetCounter2 come here with the increments; they
  // read and never change the counter.
  if (command == "OraGetCounter" + suffix) {
    std::int32_t value = 0;
    const TPoolTicket used = TestCount(Which, value);
    Reply.Success();
    Reply.Node("Counter", value);
    Reply.Node("UsedDB", used);
    return;
  }
  const bool delay = Request.Attr("transaction") == "delay";
  std::int64_t step = 1;
  // A Step that is not a whole number is refused before any database work.
  if (Request.Has("Step")) step = ReadInt32(Request.Raw("Step"));
  if (command == "OraDecCounter" + suffix) step = -step;
  const TPoolTicket used = IncCount(Which, step, delay);
  Reply.Success();
  Reply.Node("UsedDB", used);
}

void TOracleSvcMod::OraIncCounter(const TRequestView& Request, TReplyWriter& Reply) {
  CounterCommand(Request, Reply, 1);
}

void TOracleSvcMod::OraIncCounter2(const TRequestView& Request, TReplyWriter& Reply) {
  CounterCommand(Request, Reply, 2);
}

// ---- dump and restore ----

TPoolTicket TOracleSvcMod::SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2) {
  return RunOraWorker(Pool(), OracleWorker("SelectRecords"), [&](TOraWorkerContext& w) {
    auto q = w.Query();
    q->Prepare({kSelect[1]});
    Counter1 = OraLastRowValue(*q);
    q->Prepare({kSelect[2]});
    Counter2 = OraLastRowValue(*q);
  });
}

void TOracleSvcMod::OraSelectCounters(const TRequestView&, TReplyWriter& Reply) {
  std::int32_t c1 = 0, c2 = 0;
  const TPoolTicket used = SelectRecords(c1, c2);
  Reply.Success();
  Reply.Node("Counter1", c1);
  Reply.Node("Counter2", c2);
  Reply.Node("UsedDB", used);
}

TPoolTicket TOracleSvcMod::LoadRecords(std::int32_t Counter1, std::int32_t Counter2, bool Delay) {
  TOraWorkerOptions opt = OracleWorker("LoadRecords");
  opt.Delay = Delay;
  opt.DelayName = "LoadRecords";
  return RunOraWorker(Pool(), opt, [&](TOraWorkerContext& w) {
    // Both rows are locked first, as an increment locks its row: a counter
    // that a delayed increment holds fails the restore at once instead of
    // keeping it waiting until that transaction ends.
    for (int which = 1; which <= 2; ++which) LockOraCounter(w, which);
    WriteOraCounter(w, 1, Counter1, "the counters were not restored");
    WriteOraCounter(w, 2, Counter2, "the counters were not restored");
  });
}

void TOracleSvcMod::OraLoadCounters(const TRequestView& Request, TReplyWriter& Reply) {
  const bool delay = Request.Attr("transaction") == "delay";
  const std::int32_t c1 = ReadInt32(Request.Raw("Counter1"));
  const std::int32_t c2 = ReadInt32(Request.Raw("Counter2"));
  const TPoolTicket used = LoadRecords(c1, c2, delay);
  Reply.Success();
  Reply.Node("UsedDB", used);
}

// ---- the two-server commands ----

void TOracleSvcMod::OraIncCounter12(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string host[2] = {Request.Raw("Server1"), Request.Raw("Server2")};
  const std::string msgBackup = Request.Raw("MessageBackup");
  const char* const command[2] = {"OraIncCounter", "OraIncCounter2"};
  std::string db[2];
  // A job is open while its increment is held and neither committed nor
  // rolled back; its commit is uncertain when no answer to it came (the
  // commit may never have arrived, leaving the row held).
  bool open[2] = {false, false}, committed[2] = {false, false}, uncertain[2] = {false, false};
  std::string errorText;
  try {
    for (int j = 0; j < 2; ++j) {
      kovel::TSubReply inc = OracleCall(host[j], command[j], true, {{"Step", "1"}}, msgBackup);
      errorText = inc.ErrorText;
      if (!inc.Ok) throw EJobAbort("");
      db[j] = inc.UsedDB;
      open[j] = true;
      Log("OraIncCounter12: Job#" + std::to_string(j) + " delay transaction completed.");
    }
    for (int j = 0; j < 2; ++j) {
      open[j] = false;
      kovel::TSubReply commit = OracleCall(host[j], "DelayCommit", false, {{"UsedDB", db[j]}}, msgBackup);
      errorText = commit.ErrorText;
      if (!commit.Ok) {
        uncertain[j] = !commit.Answered();
        throw EJobAbort("");
      }
      committed[j] = true;
      Log("OraIncCounter12: Job#" + std::to_string(j) + " delay commit completed.");
    }
  } catch (const std::exception& e) {
    if (errorText.empty() && *e.what() != '\0') errorText = ThroughEscaping(e.what());
    Log("OraIncCounter12: exception hander (EJOBABORT) started.");
    // Every job still held is rolled back, each on its own: a failed
    // rollback of one never leaves the other's row locked until the
    // time-out.
    std::string state[2];
    for (int j = 0; j < 2; ++j) {
      const std::string job = "OraIncCounter12: Job#" + std::to_string(j);
      if (committed[j]) {
        state[j] = "committed";
        continue;
      }
      if (!open[j] && !uncertain[j]) {
        state[j] = db[j].empty() ? "not incremented" : "commit refused, not committed";
        continue;
      }
      bool rolled = false;
      try {
        rolled = OracleCall(host[j], "DelayRollback", false, {{"UsedDB", db[j]}}, msgBackup).Ok;
      } catch (const std::exception&) {
      }
      Log(job + (rolled ? " delay rollback completed." : " delay rollback failed (ignored)."));
      state[j] = rolled ? "rolled back" : uncertain[j] ? "commit not confirmed" : "rollback failed";
    }
    // What happened where: a client must not take a failure for "nothing
    // changed" when one server committed.
    throw EJobAbort(errorText + " (Server1 " + host[0] + ": " + state[0] +
                       "; Server2 " + host[1] + ": " + state[1] + ")");
  }
  Reply.Success();
  Reply.Node("Server1DB", db[0]);
  Reply.Node("Server2DB", db[1]);
}

void TOracleSvcMod::OraGetCounter12(const TRequestView& Request, TReplyWriter& Reply) {
  const char* const command[2] = {"OraGetCounter", "OraGetCounter2"};
  ReadCounterPair(
      Request, Reply, "OraGetCounter12", command,
      [this](const std::string& OnHost, const std::string& Command, bool Delay, std::vector<kovel::TNameValue> Elements,
             const std::string& MessageBackup) {
        return OracleCall(OnHost, Command, Delay, std::move(Elements), MessageBackup);
      },
      [this](const std::string& Text) { Log(Text); });
}

// ---- the stores: string lists, statistics data, permanent parameters ----

void TOracleSvcMod::RunStore(const TRequestView& Request, TReplyWriter& Reply, const char* WorkerName,
                             TStoreBody Body, const TStoreLocks& Locks) {
  // ORACLE never checks the sender.
  RunStoreWork(Request, Reply, true, Locks,
               [&](const TRequestView& q, const std::string& Command, TStoreResult& Out) {
                 return RunOraWorker(Pool(), OracleWorker(WorkerName), [&](TOraWorkerContext& w) {
                   TOraStoreSession session(w);
                   Body(session, q, Command, Out);
                 });
               });
}

TStoreLocks TOracleSvcMod::StringListLocks(const TRequestView& Request) {
  TStoreLocks locks;
  const std::string command = Request.Command();
  if (command == "ClearDBStringList" || command == "ListChannelsDBStringList") {
    // Across channels: the string-list mutex, and no channel command in
    // flight.
    locks.Mutex = &FDBStrListMutexHandle;
    locks.Gate = &FStrListGate;
    locks.Exclusive = true;
    return locks;
  }
  // One channel: its numbering and its head and tail are what the command
  // shares, and only with commands on the same channel. The database reads
  // the other channels' committed rows without waiting for their writers.
  locks.Gate = &FStrListGate;
  locks.Names = &FChannelLocks;
  locks.Name = StoreDecode(Request.Raw("Channel"));
  return locks;
}

void TOracleSvcMod::UpdateDBStringList(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, "OraUpdateDBString", UpdateDBStringListStore, StringListLocks(Request));
}

void TOracleSvcMod::SearchDBStringList(const TRequestView& Request, TReplyWriter& Reply) {
  // Get, Shift and Pop delete: under the channel's lock as well.
  RunStore(Request, Reply, "OraSearchDBString", SearchDBStringListStore, StringListLocks(Request));
}

void TOracleSvcMod::UpdateStatData(const TRequestView& Request, TReplyWriter& Reply) {
  // An addition inserts a row of its own and waits for nobody; deletions
  // take turns under the statistics mutex. The database never makes a
  // deletion wait for an addition it cannot see yet.
  TStoreLocks locks;
  if (Request.Command() != "AddStatData") locks.Mutex = &FDBStatMutexHandle;
  RunStore(Request, Reply, "OraUpdateStatData", UpdateStatDataStore, locks);
}

void TOracleSvcMod::SearchStatData(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, "OraSearchStatData", SearchStatDataStore, {});
}

void TOracleSvcMod::UpdatePermanentParams(const TRequestView& Request, TReplyWriter& Reply) {
  TStoreLocks locks;
  locks.Mutex = &FDBCntrMutexHandle;
  RunStore(Request, Reply, "OraUpdatePermanentParams", UpdatePermanentParamsStore, locks);
}

void TOracleSvcMod::SearchPermanentParams(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, "OraSearchPermanentParams", SearchPermanentParamsStore, {});
}

void TOracleSvcMod::SummaryStatData(const TRequestView& Request, TReplyWriter& Reply) {
  // Each interval is a CalcStatData request of its own to this server's
  // ORACLE, run here through the dispatcher, in its own transaction.
  TStatSummary summary(Request, kOracleStoreRules);
  if (Host() == nullptr) throw EJobAbort("service is not running");
  SummaryStatDataReply(summary, *Host(), kModule, Reply);
}

}  // namespace castra
