// ORACLE: the counter service's twin on an Oracle database. Two running
// counters (tables counter, with the marker text str1, and counter2), their
// dump and restore for replication, the two-server counter commands, and
// the stores COUNTER keeps too -- string lists, statistics data and
// permanent parameters (DBStringListStore.h, StatDataStore.h,
// PermanentParamStore.h) under ORACLE's rules (TStoreRules) -- all through
// one session pool (DBExpSessionPool.h) whose SOCI backend the
// configuration names: "odbc" at a site with an Oracle ODBC driver,
// "postgresql" in the tests.
//
// A counter changes in one atomic step: the increment reads the row with
// "for update nowait", which locks it for the rest of the transaction, and
// writes the new value; a second writer on the locked row fails at once.
// transaction="delay" keeps the increment's transaction open, its row
// locked, until DelayCommit or DelayRollback with the reply's UsedDB. No
// ORACLE command checks the sender's permission.
//
// The stores' locks guard what commands share, and no more: a string-list
// command holds its channel's lock (a channel's numbering, head and tail
// are its own), the commands across channels the string-list mutex; the
// permanent-parameter updates and the statistics deletions take turns
// under their mutexes; adding a sample inserts a row of its own and holds
// no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/oracle/OracleSettings.h"
#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TOracleSvcMod : public TServiceModule {
 public:
  TOracleSvcMod();
  ~TOracleSvcMod() override;

  // Opens Settings.SessionPool connections; raises EDBExpSessionCtrlError
  // "Initialaization failed." (after logging the driver's reason) when one
  // cannot be opened.
  void Startup(const TOracleSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TOracleSettings::Section()}; }
  void Shutdown() override;

  // How long Shutdown waits for running handlers before it logs that one
  // still runs.
  int HandlerWaitMs = 30000;
  // A test setting, off (0) by default: an increment whose step is exactly
  // 9 holds its transaction and row lock this long before it finishes. A
  // server takes it from CASTRA_TEST_ORACLE_STEP9_WAIT_MS.
  int StepNineWaitMs = 0;

  // The pool while the module runs (null otherwise).
  TDBExpSessionPool* Sessions() { return MyDBExpSessions.get(); }

 private:
  // Handlers (the routing table's names).
  void OraDelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void OraDelayRollback(const TRequestView& Request, TReplyWriter& Reply);
  void OraIncCounter(const TRequestView& Request, TReplyWriter& Reply);
  void OraIncCounter2(const TRequestView& Request, TReplyWriter& Reply);
  void OraGetCounter12(const TRequestView& Request, TReplyWriter& Reply);
  void OraIncCounter12(const TRequestView& Request, TReplyWriter& Reply);
  void OraSelectCounters(const TRequestView& Request, TReplyWriter& Reply);
  void OraLoadCounters(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDBStringList(const TRequestView& Request, TReplyWriter& Reply);
  void SearchDBStringList(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateStatData(const TRequestView& Request, TReplyWriter& Reply);
  void SearchStatData(const TRequestView& Request, TReplyWriter& Reply);
  void SummaryStatData(const TRequestView& Request, TReplyWriter& Reply);
  void UpdatePermanentParams(const TRequestView& Request, TReplyWriter& Reply);
  void SearchPermanentParams(const TRequestView& Request, TReplyWriter& Reply);

  // Shared bodies.
  void CounterCommand(const TRequestView& Request, TReplyWriter& Reply, int Which);

  // Workers (the pool's worker protocol); each returns its reservation's
  // ticket (the reply's UsedDB).
  TPoolTicket TestCount(int Which, std::int32_t& Value);
  TPoolTicket IncCount(int Which, std::int64_t Step, bool Delay);
  TPoolTicket SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2);
  TPoolTicket LoadRecords(std::int32_t Counter1, std::int32_t Counter2, bool Delay);

  // A store handler: the store's logic on a pool session, holding Locks.
  void RunStore(const TRequestView& Request, TReplyWriter& Reply, const char* WorkerName, TStoreBody Body,
                const TStoreLocks& Locks);
  // What a string-list command holds: its channel's lock, or for the
  // commands across channels (Clear, ListChannels) the string-list mutex
  // with no channel command in flight.
  TStoreLocks StringListLocks(const TRequestView& Request);

  // One ORACLE request to the server on OnHost, with MessageBackup passed
  // on; raises when the module has no host.
  kovel::TSubReply OracleCall(const std::string& OnHost, const std::string& Command, bool Delay,
                         std::vector<kovel::TNameValue> Elements, const std::string& MessageBackup);

  // The pool; raises while the module is not running.
  TDBExpSessionPool& Pool();

  platform::NamedMutex FDBCntrMutexHandle;     // permanent-parameter updates
  platform::NamedMutex FDBStatMutexHandle;     // statistics updates
  platform::NamedMutex FDBStrListMutexHandle;  // string-list commands across channels
  TStoreGate FStrListGate;                     // channel commands in flight
  TNameLocks FChannelLocks;                    // one lock per channel
  std::unique_ptr<TDBExpSessionPool> MyDBExpSessions;
};

}  // namespace castra
