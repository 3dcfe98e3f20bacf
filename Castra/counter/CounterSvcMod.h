// COUNTER: the counter service. Two single-row counters (tables counter and
// counter2), numbering counters under up to three keys (usercounter), the
// two-server counter commands, and the dump and restore of all counters
// for replication -- all in the Firebird database COUNTER.IB, reached
// through one session pool. The stores that live in the same database
// (series strings, string lists, statistics data, permanent parameters:
// SeriesStringStore.h, DBStringListStore.h, StatDataStore.h,
// PermanentParamStore.h) wrap their work in the steps of
// StoreHandlerFrame.h.
//
// Every number a command changes changes in one atomic step: an update
// that adds to the stored value (read back in the same transaction where
// the reply carries it), never a read followed by a separate write, which
// would lose the steps of writers that commit in between. Counter
// increments run without the module's lock and rely on the database's row
// locks: a second writer on a locked row fails at once (no-wait
// transactions). transaction="delay" keeps the increment's
// transaction open, its row locked, until DelayCommit or DelayRollback
// with the reply's UsedDB.
//
// The module mutex orders the store updates that share something: the
// string lists (a channel's numbering), the permanent parameters, the
// numbering counters and the deletions of samples and series strings.
// Adding a sample or a series string inserts a row of its own and holds
// no mutex across the database round trip; only a deletion of the same
// table waits for additions in flight (StoreGate.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/counter/CounterSettings.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TCounterSvcMod : public TServiceModule {
 public:
  TCounterSvcMod();
  ~TCounterSvcMod() override;

  // Opens Settings.SessionPool connections to Settings.DatabaseFile, taken
  // as the pool's whole connection string ("localhost:" + file when started
  // from the configuration); raises EIBPSessionCtrlError
  // "Initialaization failed." (after logging the database's reason) when
  // one cannot be opened.
  void Startup(const TCounterSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TCounterSettings::Section()}; }
  void Shutdown() override;

  // How long Shutdown waits for running handlers before it logs that one
  // still runs; it waits on all the same.
  int HandlerWaitMs = 30000;

  // The pool while the module runs (null otherwise).
  TIBPSessionPool* Sessions() { return MyDBSessions.get(); }

 private:
  // Handlers (the routing table's names).
  void IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply);
  void GetCounter(const TRequestView& Request, TReplyWriter& Reply);
  void GetCounter2(const TRequestView& Request, TReplyWriter& Reply);
  void GetCounter12(const TRequestView& Request, TReplyWriter& Reply);
  void IncCounter12(const TRequestView& Request, TReplyWriter& Reply);
  void IncCounterDelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void IncCounterFreeQuery(const TRequestView& Request, TReplyWriter& Reply);
  void IncCounter(const TRequestView& Request, TReplyWriter& Reply);
  void IncCounter2(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateUserCounter(const TRequestView& Request, TReplyWriter& Reply);
  void SelectCounters(const TRequestView& Request, TReplyWriter& Reply);
  void LoadCounters(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateSeriesString(const TRequestView& Request, TReplyWriter& Reply);
  void SearchSeriesString(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDBStringList(const TRequestView& Request, TReplyWriter& Reply);
  void SearchDBStringList(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateStatData(const TRequestView& Request, TReplyWriter& Reply);
  void SearchStatData(const TRequestView& Request, TReplyWriter& Reply);
  void SummaryStatData(const TRequestView& Request, TReplyWriter& Reply);
  void UpdatePermanentParams(const TRequestView& Request, TReplyWriter& Reply);
  void SearchPermanentParams(const TRequestView& Request, TReplyWriter& Reply);

  // Shared bodies.
  void ReadCounter(TReplyWriter& Reply, int Which);
  void IncrementCounter(const TRequestView& Request, TReplyWriter& Reply, int Which,
                        const char* NegatingCommand, bool FreeQuery);

  // Workers (the pool's worker protocol); each returns its reservation's
  // ticket (the reply's UsedDB).
  TPoolTicket IncCount(int Which, std::int64_t Step, bool Delay, bool FreeQuery);
  TPoolTicket TestCount(int Which, std::int32_t& Value);
  TPoolTicket IBUpdateUserCounter(const TRequestView& Request, const std::string& Command,
                                  std::string& Counter);
  TPoolTicket SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2, int MaxList, bool& BreakList,
                            TXmlElement Records);
  TPoolTicket LoadRecords(const TRequestView& Request, std::int32_t Counter1, std::int32_t Counter2,
                          bool Delay);

  // A store handler: the store's logic on a pool session, in the steps of
  // StoreHandlerFrame.h, holding Locks.
  struct TStoreWorkerSpec;
  void RunStore(const TRequestView& Request, TReplyWriter& Reply, const TStoreWorkerSpec& Spec,
                const TStoreLocks& Locks);
  // The module mutex alone.
  TStoreLocks ModuleLock();
  // The locks of a sample store's update handler: the table's gate,
  // shared for AddCommand, exclusive and with the module mutex for the
  // deletion.
  TStoreLocks SampleLocks(const TRequestView& Request, const char* AddCommand, TStoreGate& Gate);

  // One COUNTER request to the server on OnHost ("" for this server),
  // with MessageBackup passed on; raises when the module has no host.
  kovel::TSubReply CounterCall(const std::string& OnHost, const std::string& Command, bool Delay,
                          std::vector<kovel::TNameValue> Elements, const std::string& MessageBackup);

  // The pool; raises while the module is not running.
  TIBPSessionPool& Pool();

  platform::NamedMutex FDBCntrMutexHandle;
  // The gates of the two sample tables, series_string and stat_data
  // (StoreGate.h).
  TStoreGate FSeriesGate;
  TStoreGate FStatGate;
  std::unique_ptr<TIBPSessionPool> MyDBSessions;
};

}  // namespace castra
