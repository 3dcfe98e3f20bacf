// CONVERT: the conversion and post-code service. Five stateless unit
// commands (GPS dates, angles, distances, speeds; ConvertUnits.h), four
// Japanese text conversions (ConvertKana.h), and the post-code table of
// the Firebird database CONVERT.IB with its store, delete, fetch, search
// and list commands and the delayed-transaction protocol of the session
// pool: transaction="delay" on a write keeps its session reserved and its
// transaction open until DelayCommit or DelayRollback with the reply's
// UsedDB (the reservation's ticket, SessionPool.h).
#pragma once

#include <memory>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "Castra/convert/ConvertSettings.h"
#include "Castra/data/IBPSessionPool.h"

namespace castra {

class TConvertSvcMod : public TServiceModule {
 public:
  TConvertSvcMod();
  ~TConvertSvcMod() override;

  // Opens Settings.SessionPool connections to Settings.DatabaseFile, taken
  // as the pool's whole connection string ("localhost:" + file when started
  // from the configuration); raises EIBPSessionCtrlError
  // "Initialaization failed." (after logging the database's reason) when
  // one cannot be opened.
  void Startup(const TConvertSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TConvertSettings::Section()}; }
  void Shutdown() override;

  // How long Shutdown waits for running handlers before it logs that one
  // still runs; it waits on all the same.
  int HandlerWaitMs = 30000;

  // The pool while the module runs (null otherwise).
  TIBPSessionPool* Sessions() { return MyDBSessions.get(); }

 private:
  // Handlers (the routing table's names).
  void UnitConvert(const TRequestView& Request, TReplyWriter& Reply);
  void KanaRomaConvert(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteDocument(const TRequestView& Request, TReplyWriter& Reply);
  void SelectDocument(const TRequestView& Request, TReplyWriter& Reply);
  void IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply);

  void FinishDelayed(const TRequestView& Request, TReplyWriter& Reply, bool Commit);

  // The pool; raises while the module is not running.
  TIBPSessionPool& Pool();

  std::unique_ptr<TIBPSessionPool> MyDBSessions;
};

}  // namespace castra
