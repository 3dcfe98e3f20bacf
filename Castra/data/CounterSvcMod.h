// COUNTER: the counter service. Two single-row counters (tables counter and
// counter2), numbering counters under up to three keys (usercounter), the
// two-server counter commands, and the dump and restore of all counters
// for replication -- all in the Firebird database COUNTER.IB, reached
// through one session pool. The stores that live in the same database
// share the frame of StoreHandlerFrame.h.
//
// Counter increments run without the module's lock and rely on the
// database's row locks: a second writer on a locked row fails at once
// (no-wait transactions). transaction="delay" keeps the increment's
// transaction open, its row locked, until DelayCommit or DelayRollback
// with the reply's UsedDB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "Castra/core/ServiceModule.h"
#include "Castra/data/IBPSessionPool.h"
#include "kovel/Lines.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TCounterSvcMod : public TServiceModule {
 public:
  TCounterSvcMod();
  ~TCounterSvcMod() override;

  // DBFile is the pool's connection string ("localhost:" + file). Opens
  // MaxSessions connections; raises EIBPSessionCtrlError
  // "Initialaization failed." (after logging the database's reason) when
  // one cannot be opened.
  void Startup(const std::string& DBFile, int MaxSessions, const std::string& OwnerName,
               const std::string& LibraryName);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  // The pool while the module runs (null otherwise).
  TIBPSessionPool* Sessions() { return MyDBSessions.get(); }
  // The module's mutex, for the store handlers that take it.
  platform::NamedMutex& CounterMutex() { return FDBCntrMutexHandle; }

 private:
  bool IBDelayCommit(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IBDelayRollback(pugi::xml_document& Request, kovel::Lines& Reply);
  bool GetCounter(pugi::xml_document& Request, kovel::Lines& Reply);
  bool GetCounter2(pugi::xml_document& Request, kovel::Lines& Reply);
  bool GetCounter12(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IncCounter12(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IncCounterDelayCommit(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IncCounterFreeQuery(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IncCounter(pugi::xml_document& Request, kovel::Lines& Reply);
  bool IncCounter2(pugi::xml_document& Request, kovel::Lines& Reply);
  bool UpdateUserCounter(pugi::xml_document& Request, kovel::Lines& Reply);
  bool SelectCounters(pugi::xml_document& Request, kovel::Lines& Reply);
  bool LoadCounters(pugi::xml_document& Request, kovel::Lines& Reply);

  // Shared bodies.
  bool FinishDelayed(pugi::xml_document& Request, kovel::Lines& Reply, bool Commit);
  bool ReadCounter(pugi::xml_document& Request, kovel::Lines& Reply, int Which);
  bool IncrementCounter(pugi::xml_document& Request, kovel::Lines& Reply, int Which,
                        const char* NegatingCommand, bool FreeQuery);

  // Workers (the pool's worker protocol); each returns its session index.
  int IncCount(int Which, std::int64_t Step, bool Delay, bool FreeQuery);
  int TestCount(int Which, std::int32_t& Value);
  int IBUpdateUserCounter(pugi::xml_document& Request, const std::string& Command,
                          std::string& Counter);
  int SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2, int MaxList, bool& BreakList,
                    kovel::Lines& Dump);
  int LoadRecords(pugi::xml_document& Request, std::int32_t Counter1, std::int32_t Counter2,
                  bool Delay);

  TIBPSessionPool& Pool();

  platform::NamedMutex FDBCntrMutexHandle;
  std::unique_ptr<TIBPSessionPool> MyDBSessions;
};

}  // namespace castra
