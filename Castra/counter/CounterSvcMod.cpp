#include "Castra/counter/CounterSvcMod.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "Castra/core/AppConfig.h"
#include "Castra/counter/CounterCommands.h"
#include "Castra/counter/CounterStatements.h"
#include "Castra/data/ColumnWidth.h"
#include "Castra/data/DBStringListStore.h"
#include "Castra/data/FbStoreSession.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/core/JobAbort.h"
#include "Castra/data/PermanentParamStore.h"
#include "Castra/data/SeriesStringStore.h"
#include "Castra/data/StatDataStore.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "Castra/data/StoreValues.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

const char* const kModule = "COUNTER";

// The table and column of counter 1 and counter 2.
const char* const kSelect[] = {"", "select cnt1 from counter", "select cnt2 from counter2"};
const char* const kUpdate[] = {"", "update counter set cnt1 = :p_cnt1 ",
                               "update counter2 set cnt2 = :p_cnt2 "};
const char* const kParam[] = {"", "p_cnt1", "p_cnt2"};
const char* const kTable[] = {"", "counter", "counter2"};

// The worker options of a COUNTER worker named Name.
TIBPWorkerOptions CounterWorker(std::string Name) {
  TIBPWorkerOptions opt;
  opt.Name = std::move(Name);
  opt.Module = kModule;
  return opt;
}

// The value of the last row of a one-column query, 0 when there is none.
std::int32_t LastRowValue(platform::fb::TFbStatement& q) {
  q.Execute();
  std::int32_t v = 0;
  while (q.Fetch()) v = q.AsInteger(0);
  return v;
}

}  // namespace

TCounterSvcMod::TCounterSvcMod() : TServiceModule("COUNTER") {
  // The counter commands stay quiet: their workers log under the worker's
  // name ("TestCount"; the increments only a missing row or the time-out
  // flag) before the rollback. The numbering counters log theirs.
  RegisterHandlers<TCounterSvcMod>({
      {"IBDelayCommit", &TCounterSvcMod::IBDelayCommit, kQuiet},
      {"IBDelayRollback", &TCounterSvcMod::IBDelayRollback, kQuiet},
      {"GetCounter", &TCounterSvcMod::GetCounter, kQuiet},
      {"GetCounter2", &TCounterSvcMod::GetCounter2, kQuiet},
      {"GetCounter12", &TCounterSvcMod::GetCounter12, kQuiet},
      {"IncCounter12", &TCounterSvcMod::IncCounter12, kQuiet},
      {"IncCounterDelayCommit", &TCounterSvcMod::IncCounterDelayCommit, kQuiet},
      {"IncCounterFreeQuery", &TCounterSvcMod::IncCounterFreeQuery, kQuiet},
      {"IncCounter", &TCounterSvcMod::IncCounter, kQuiet},
      {"IncCounter2", &TCounterSvcMod::IncCounter2, kQuiet},
      {"UpdateUserCounter", &TCounterSvcMod::UpdateUserCounter},
      {"SelectCounters", &TCounterSvcMod::SelectCounters, kQuiet},
      {"LoadCounters", &TCounterSvcMod::LoadCounters, kQuiet},
      {"UpdateSeriesString", &TCounterSvcMod::UpdateSeriesString},
      {"SearchSeriesString", &TCounterSvcMod::SearchSeriesString},
      {"UpdateDBStringList", &TCounterSvcMod::UpdateDBStringList, {"UpdateDBString"}},
      {"SearchDBStringList", &TCounterSvcMod::SearchDBStringList},
      {"UpdateStatData", &TCounterSvcMod::UpdateStatData},
      {"SearchStatData", &TCounterSvcMod::SearchStatData},
      // A failed summary is answered without a log line.
      {"SummaryStatData", &TCounterSvcMod::SummaryStatData, kQuiet},
      {"UpdatePermanentParams", &TCounterSvcMod::UpdatePermanentParams},
      {"SearchPermanentParams", &TCounterSvcMod::SearchPermanentParams},
  });
}

TCounterSvcMod::~TCounterSvcMod() = default;

void TCounterSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  // The file is on this host's database server.
  TCounterSettings settings = Host.Config().Section<TCounterSettings>();
  settings.DatabaseFile = "localhost:" + settings.DatabaseFile;
  Startup(settings, Host.OwnerName());
}

void TCounterSvcMod::Startup(const TCounterSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  // The pool's time-out check runs on the host's main loop and its lines
  // go to the host's log; a module started on its own has neither.
  TMainLoop* loop = PoolLoopOf(Host());
  const std::string library = Host() != nullptr ? Host()->IBLibraryPath() : "";
  const int sessions = PoolSize("Class/Counter/SessionPool", Settings.SessionPool);
  auto pool = std::make_unique<TIBPSessionPool>(sessions, Settings.DatabaseFile,
                                                OwnerName + "NVCntrSvc", library, loop, PoolLogOf(Host()));
  pool->SetTransactionTimeOut(std::chrono::seconds(
      BoundedSetting("Class/Counter/DelayTimeOut", Settings.DelayTimeOut, 1, std::numeric_limits<int32_t>::max())));
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EIBPSessionCtrlError(PoolStartFailure(pool->LastErrorMessage()));
  }
  OpenModuleMutex(FDBCntrMutexHandle, "NVCntrDBCntr");
  MyDBSessions = std::move(pool);
  SetOnline(true);
  Log("COUNTER startup...");
}

void TCounterSvcMod::Shutdown() {
  // The pool goes only once no handler runs: one may be inside a database
  // call on a session for as long as the database server takes to answer.
  GoOffline(HandlerWaitMs);
  FDBCntrMutexHandle.Close();
  MyDBSessions.reset();
  Log("COUNTER shutdown.");
}

TIBPSessionPool& TCounterSvcMod::Pool() {
  if (!MyDBSessions) throw EJobAbort("COUNTER is not running");
  return *MyDBSessions;
}

kovel::TSubReply TCounterSvcMod::CounterCall(const std::string& OnHost, const std::string& Command,
                                      bool Delay, std::vector<kovel::TNameValue> Elements,
                                        const std::string& MessageBackup) {
  if (Host() == nullptr) throw EJobAbort("service is not running");
  return CallWithBackup(*Host(), OnHost.empty() ? "localhost" : OnHost, kModule, Command, Delay,
                        std::move(Elements), MessageBackup);
}

// ---- finishing delayed transactions ----

void TCounterSvcMod::IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayedRequest(Request, Reply, [this](TPoolTicket Ticket) { Pool().DelayCommit(Ticket); });
}

void TCounterSvcMod::IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayedRequest(Request, Reply, [this](TPoolTicket Ticket) { Pool().DelayRollback(Ticket); });
}

// ---- counters ----

TPoolTicket TCounterSvcMod::TestCount(int Which, std::int32_t& Value) {
  TIBPWorkerOptions opt = CounterWorker(Which == 1 ? "TestCount" : "TestCount2");
  opt.ReadWrite = false;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(kSelect[Which]);
    Value = LastRowValue(*q);
  });
}

void TCounterSvcMod::ReadCounter(TReplyWriter& Reply, int Which) {
  std::int32_t value = 0;
  TPoolTicket used = TestCount(Which, value);
  Reply.Success();
  Reply.Node("Counter", value);
  Reply.Node("UsedDB", used);
}

void TCounterSvcMod::GetCounter(const TRequestView&, TReplyWriter& Reply) { ReadCounter(Reply, 1); }

void TCounterSvcMod::GetCounter2(const TRequestView&, TReplyWriter& Reply) { ReadCounter(Reply, 2); }

TPoolTicket TCounterSvcMod::IncCount(int Which, std::int64_t Step, bool Delay, bool FreeQuery) {
  TIBPWorkerOptions opt = CounterWorker(Which == 1 ? "IncCnt" : "IncCnt2");
  opt.Delay = Delay;
  // The increments log only the time-out flag: a writer refused on a
  // locked row is an everyday answer, not an event worth a log line.
  opt.LogException = false;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    // One atomic step (AddToCounter): reading the value first and writing
    // old plus step would overwrite a writer that committed in between and
    // lose its step.
    if (AddToCounter(w, Which, Step) == 0) {
      // An increment that stores nothing must not answer "Success". A
      // table without its row is the database's fault, so it is logged.
      std::string text = std::string("table ") + kTable[Which] + " has no row; the counter was not changed";
      Log(opt.Name + ":*EXCEPTION* " + text);
      throw EJobAbort(text);
    }
    if (FreeQuery) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

void TCounterSvcMod::IncrementCounter(const TRequestView& Request, TReplyWriter& Reply, int Which,
                                      const char* NegatingCommand, bool FreeQuery) {
  const bool delay = Request.Attr("transaction") == "delay";
  std::int64_t step = 1;
  if (Request.Has("Step")) step = ReadInt32(Request.Raw("Step"));
  if (Request.Command() == NegatingCommand) step = -step;
  TPoolTicket used = IncCount(Which, step, delay, FreeQuery);
  Reply.Success();
  Reply.Node("UsedDB", used);
}

void TCounterSvcMod::IncCounter(const TRequestView& Request, TReplyWriter& Reply) {
  IncrementCounter(Request, Reply, 1, "DecCounter", false);
}

void TCounterSvcMod::IncCounter2(const TRequestView& Request, TReplyWriter& Reply) {
  IncrementCounter(Request, Reply, 2, "DecCounter2", false);
}

void TCounterSvcMod::IncCounterFreeQuery(const TRequestView& Request, TReplyWriter& Reply) {
  IncrementCounter(Request, Reply, 1, "DecCounter", true);
}

// ---- numbering counters ----

TPoolTicket TCounterSvcMod::IBUpdateUserCounter(const TRequestView& Request, const std::string& Command,
                                                std::string& Counter) {
  std::string key[3];
  bool any[3];
  for (int i = 0; i < 3; ++i) {
    std::string name = "Key" + std::to_string(i + 1);
    key[i] = Request.Raw(name);
    if (key[i].empty()) key[i] = "Default";
    CheckColumnWidth(name, key[i], kCounterStoreRules.KeyWidth);
    any[i] = Request.ElementAttr(name, "any") == "yes";
  }
  TIBPWorkerOptions opt = CounterWorker("IBUpdateUserCounter");
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto bindKeys = [&](platform::fb::TFbStatement& q) {
      for (int i = 0; i < 3; ++i) {
        std::string p = "p_key" + std::to_string(i + 1);
        if (q.HasParam(p)) q.SetString(p, key[i]);
      }
    };
    const std::vector<std::string> where = {"where ( key1 = :p_key1 ) and ",
                                            "      ( key2 = :p_key2 ) and ",
                                            "      ( key3 = :p_key3 ) "};
    if (Command == "EraseCounterValue") {
      std::vector<std::string> sql = {"delete from usercounter "};
      std::vector<int> kept;
      for (int i = 0; i < 3; ++i) {
        if (!any[i]) kept.push_back(i);
      }
      if (!kept.empty()) sql.push_back("where ");
      for (size_t n = 0; n < kept.size(); ++n) {
        std::string k = std::to_string(kept[n] + 1);
        sql.push_back(" ( key" + k + " = :p_key" + k + " )" + (n + 1 < kept.size() ? " and " : " "));
      }
      auto q = w.Statement();
      q->Prepare(sql);
      bindKeys(*q);
      q->Execute();
      return;
    }
    const bool increment = Request.Attr("no_increment") != "yes";
    // The number counts in one atomic step: the update adds to the stored
    // value and the value is read back in the same transaction. Only a key
    // triple without its row gets one, starting at 1; two servers that both
    // insert it meet the primary key, and the second fails.
    if (increment) {
      std::vector<std::string> update = {"update usercounter set idval = idval + 1 "};
      update.insert(update.end(), where.begin(), where.end());
      auto upd = w.Statement();
      upd->Prepare(update);
      bindKeys(*upd);
      upd->Execute();
      if (upd->RowsAffected() == 0) {
        auto ins = w.Statement();
        ins->Prepare(std::vector<std::string>{"insert into usercounter (key1, key2, key3, idval ) ",
                                              " values ( :p_key1, :p_key2, :p_key3, :p_idval ) "});
        bindKeys(*ins);
        ins->SetInt("p_idval", 1);
        ins->Execute();
      }
    }
    std::vector<std::string> select = {"select idval from usercounter "};
    select.insert(select.end(), where.begin(), where.end());
    auto sel = w.Statement();
    sel->Prepare(select);
    bindKeys(*sel);
    const std::int32_t value = LastRowValue(*sel);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5.5d", static_cast<int>(value));
    Counter = buf;
  });
}

void TCounterSvcMod::UpdateUserCounter(const TRequestView& Request, TReplyWriter& Reply) {
  // The numbering counters never asked for the sender check; they wait
  // for the module mutex as the stores do.
  RunStoreWork(Request, Reply, true, &FDBCntrMutexHandle,
               [this](const TRequestView& q, const std::string& Command, TStoreResult& Out) {
                 std::string counter;
                 TPoolTicket used = IBUpdateUserCounter(q, Command, counter);
                 if (Command == "GetCounterValue") Out.Nodes.push_back({"Counter", counter});
                 return used;
               });
}

// ---- dump and restore ----

TPoolTicket TCounterSvcMod::SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2, int MaxList,
                                          bool& BreakList, TXmlElement Records) {
  TIBPWorkerOptions opt = CounterWorker("SelectRecords");
  opt.ReadWrite = false;
  opt.LogRollback = true;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(kSelect[1]);
    Counter1 = LastRowValue(*q);
    q->Prepare(kSelect[2]);
    Counter2 = LastRowValue(*q);
    q->Prepare("select key1, key2, key3, idval from usercounter ");
    q->Execute();
    int written = 0;
    while (q->Fetch()) {
      if (written >= MaxList) {
        BreakList = true;
        q->Close();
        break;
      }
      TXmlElement item = Records.Add("Item");
      item.Add("Key1", q->AsString(0));
      item.Add("Key2", q->AsString(1));
      item.Add("Key3", q->AsString(2));
      item.Add("Counter", std::int64_t{q->AsInteger(3)});
      ++written;
    }
  });
}

void TCounterSvcMod::SelectCounters(const TRequestView& Request, TReplyWriter& Reply) {
  std::string maxText = Request.Attr("maxlist");
  int maxList = maxText.empty() ? 50 : ReadInt32(maxText);
  std::int32_t c1 = 0, c2 = 0;
  bool breakList = false;
  // The dump goes straight into the reply's List block; a failure drops it
  // with the rest of the reply.
  TXmlElement records = Reply.Block("List").Add("Records");
  TPoolTicket used = SelectRecords(c1, c2, maxList, breakList, records);
  Reply.Success();
  Reply.Node("Counter1", c1);
  Reply.Node("Counter2", c2);
  Reply.Node("UsedDB", used);
  if (breakList) Reply.Node("BreakList", "True");
}

TPoolTicket TCounterSvcMod::LoadRecords(const TRequestView& Request, std::int32_t Counter1,
                                        std::int32_t Counter2, bool Delay) {
  TIBPWorkerOptions opt = CounterWorker("LoadRecords");
  opt.Delay = Delay;
  opt.TestMode = false;
  opt.LogRollback = true;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    const std::int32_t values[] = {0, Counter1, Counter2};
    for (int which = 1; which <= 2; ++which) {
      auto u = w.Statement();
      u->Prepare(kUpdate[which]);
      u->SetInt(kParam[which], values[which]);
      u->Execute();
      if (u->RowsAffected() == 0) {
        throw EJobAbort(std::string("table ") + kTable[which] + " has no row; the counters were not restored");
      }
    }
    auto d = w.Statement();
    d->Prepare("delete from usercounter ");
    d->Execute();
    auto ins = w.Statement();
    ins->Prepare(std::vector<std::string>{"insert into usercounter ( ", " KEY1, KEY2, KEY3, IDVAL ",
                                          " ) values ( ", " :p_KEY1 , :p_KEY2, :p_KEY3, :p_IDVAL ",
                                          " ) "});
    pugi::xml_node records = Request.Node("List/Records");
    for (pugi::xml_node item = records.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element) continue;
      ins->SetString("p_KEY1", item.child("Key1").text().get());
      ins->SetString("p_KEY2", item.child("Key2").text().get());
      ins->SetString("p_KEY3", item.child("Key3").text().get());
      ins->SetInt("p_IDVAL", ReadInt32(item.child("Counter").text().get()));
      ins->Execute();
    }
  });
}

void TCounterSvcMod::LoadCounters(const TRequestView& Request, TReplyWriter& Reply) {
  std::int32_t c1 = ReadInt32(Request.Raw("Counter1"));
  std::int32_t c2 = ReadInt32(Request.Raw("Counter2"));
  for (pugi::xml_node item : Request.Node("List/Records").children()) {
    for (const char* key : {"Key1", "Key2", "Key3"}) {
      CheckColumnWidth(key, item.child(key).text().get(), kCounterStoreRules.KeyWidth);
    }
  }
  const bool delay = Request.Attr("transaction") == "delay";
  TPoolTicket used = LoadRecords(Request, c1, c2, delay);
  Reply.Success();
  Reply.Node("UsedDB", used);
}

// ---- sub-request commands ----

void TCounterSvcMod::IncCounterDelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string msgBackup = Request.Raw("MessageBackup");
  std::string usedDB, errorText;
  try {
    kovel::TSubReply inc = CounterCall("", "IncCounter", true, {{"Step", "1"}}, msgBackup);
    usedDB = inc.UsedDB;
    errorText = inc.ErrorText;
    if (!inc.Ok) throw EJobAbort("IncCounter failed");
    Log("IncCounterDelayCommit: Job#0 delay transaction completed.");
    // A DelayCommit that fails frees the session itself: nothing is left
    // to roll back here.
    kovel::TSubReply commit = CounterCall("", "DelayCommit", false, {{"UsedDB", usedDB}}, msgBackup);
    errorText = commit.ErrorText;
    if (!commit.Ok) throw EJobAbort("DelayCommit failed");
    Log("IncCounterDelayCommit: Job#0 delay commit completed.");
  } catch (const std::exception& e) {
    Log(std::string("IncCounterDelayCommit: exception hander (EJOBABORT) started. ") + e.what());
    throw EJobAbort(errorText);
  }
  Reply.Success();
  Reply.Node("ServerDB", usedDB);
}

void TCounterSvcMod::IncCounter12(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string host[2] = {Request.Raw("Server1"), Request.Raw("Server2")};
  const std::string msgBackup = Request.Raw("MessageBackup");
  const char* const command[2] = {"IncCounter", "IncCounter2"};
  std::string db[2];
  bool reserved[2] = {false, false};
  std::string errorText;
  try {
    for (int j = 0; j < 2; ++j) {
      kovel::TSubReply inc = CounterCall(host[j], command[j], true, {{"Step", "1"}}, msgBackup);
      db[j] = inc.UsedDB;
      errorText = inc.ErrorText;
      if (!inc.Ok) throw EJobAbort("");
      reserved[j] = true;
      Log("IncCounter12: Job#" + std::to_string(j) + " delay transaction completed.");
    }
    for (int j = 0; j < 2; ++j) {
      reserved[j] = false;
      kovel::TSubReply commit = CounterCall(host[j], "DelayCommit", false, {{"UsedDB", db[j]}}, msgBackup);
      errorText = commit.ErrorText;
      if (!commit.Ok) throw EJobAbort("");
      Log("IncCounter12: Job#" + std::to_string(j) + " delay commit completed.");
    }
  } catch (const std::exception& e) {
    // Any failure, not only a refused sub-request, rolls back what is held.
    if (errorText.empty() && *e.what() != '\0') errorText = ThroughEscaping(e.what());
    Log("IncCounter12: exception hander (EJOBABORT) started.");
    for (int j = 0; j < 2; ++j) {
      if (!reserved[j]) continue;
      bool rolled = false;
      try {
        rolled = CounterCall(host[j], "DelayRollback", false, {{"UsedDB", db[j]}}, msgBackup).Ok;
      } catch (const std::exception&) {
      }
      std::string job = "IncCounter12: Job#" + std::to_string(j);
      Log(job + (rolled ? " delay rollback completed." : " delay rollback failed (ignored)."));
    }
    throw EJobAbort(errorText);
  }
  Reply.Success();
  Reply.Node("Server1DB", db[0]);
  Reply.Node("Server2DB", db[1]);
}

void TCounterSvcMod::GetCounter12(const TRequestView& Request, TReplyWriter& Reply) {
  const char* const command[2] = {"GetCounter", "GetCounter2"};
  ReadCounterPair(
      Request, Reply, "GetCounter12", command,
      [this](const std::string& OnHost, const std::string& Command, bool Delay, std::vector<kovel::TNameValue> Elements,
             const std::string& MessageBackup) {
        return CounterCall(OnHost, Command, Delay, std::move(Elements), MessageBackup);
      },
      [this](const std::string& Text) { Log(Text); });
}

// ---- the stores: series strings, string lists, statistics data,
// permanent parameters ----

// How one store handler runs its store's logic: the worker's name (its log
// lines), its transaction, and whether the worker logs its rollback.
struct TCounterSvcMod::TStoreWorkerSpec {
  const char* Name;
  TStoreBody Body;
  bool ReadWrite;
  bool LogRollback;  // "<Name>: transaction rollback completed."
};

void TCounterSvcMod::RunStore(const TRequestView& Request, TReplyWriter& Reply, const TStoreWorkerSpec& Spec,
                              const TStoreLocks& Locks) {
  RunStoreWork(Request, Reply, SenderPermitted(Request), Locks,
               [&](const TRequestView& q, const std::string& Command, TStoreResult& Out) {
                 TIBPWorkerOptions opt = CounterWorker(Spec.Name);
                 opt.ReadWrite = Spec.ReadWrite;
                 opt.LogRollback = Spec.LogRollback;
                 return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
                   TFbStoreSession session(w);
                   Spec.Body(session, q, Command, Out);
                 });
               });
}

TStoreLocks TCounterSvcMod::ModuleLock() {
  TStoreLocks locks;
  locks.Mutex = &FDBCntrMutexHandle;
  return locks;
}

TStoreLocks TCounterSvcMod::SampleLocks(const TRequestView& Request, const char* AddCommand, TStoreGate& Gate) {
  TStoreLocks locks;
  locks.Gate = &Gate;
  // An addition inserts a row of its own: it waits for nobody but a
  // deletion of the same table. The deletion, as every other update of
  // the module's stores, takes the module mutex as well.
  if (Request.Command() != AddCommand) {
    locks.Mutex = &FDBCntrMutexHandle;
    locks.Exclusive = true;
  }
  return locks;
}

void TCounterSvcMod::UpdateSeriesString(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBUpdateSeriesString", UpdateSeriesStringStore, true, false},
           SampleLocks(Request, "AddSeriesString", FSeriesGate));
}

void TCounterSvcMod::SearchSeriesString(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBSearchSeriesString", SearchSeriesStringStore, false, true}, {});
}

void TCounterSvcMod::UpdateDBStringList(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBUpdateDBString", UpdateDBStringListStore, true, false}, ModuleLock());
}

void TCounterSvcMod::SearchDBStringList(const TRequestView& Request, TReplyWriter& Reply) {
  // Get, Shift and Pop delete: a writer's transaction, under the mutex.
  RunStore(Request, Reply, {"IBSearchDBString", SearchDBStringListStore, true, true}, ModuleLock());
}

void TCounterSvcMod::UpdateStatData(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBUpdateStatData", UpdateStatDataStore, true, false},
           SampleLocks(Request, "AddStatData", FStatGate));
}

void TCounterSvcMod::SearchStatData(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBSearchStatData", SearchStatDataStore, false, true}, {});
}

void TCounterSvcMod::UpdatePermanentParams(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBUpdatePermanentParams", UpdatePermanentParamsStore, true, false}, ModuleLock());
}

void TCounterSvcMod::SearchPermanentParams(const TRequestView& Request, TReplyWriter& Reply) {
  RunStore(Request, Reply, {"IBSearchPermanentParams", SearchPermanentParamsStore, false, true}, {});
}

void TCounterSvcMod::SummaryStatData(const TRequestView& Request, TReplyWriter& Reply) {
  // The request is read before the sender is checked; each interval is a
  // CalcStatData request of its own, run here through the dispatcher, in
  // its own transaction. No session is held between them.
  TStatSummary summary(Request);
  if (!SenderPermitted(Request)) throw EJobAbort("sender-host is not authorized");
  if (Host() == nullptr) throw EJobAbort("service is not running");
  SummaryStatDataReply(summary, *Host(), kModule, Reply);
}

}  // namespace castra
