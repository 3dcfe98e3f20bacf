// SESSION, the server's login-session service. It keeps in memory:
// - the session table: who logged in from where, under which token, until
//   the session is deleted, renewed into a new token, or left without an
//   update for longer than the expiration time;
// - the global parameters, one server-wide key/value store, and each
//   session's own parameters;
// - emulated string lists kept as keys of those stores, and the channel
//   string lists.
// Nothing is written to disk: a restart of the module starts empty.
//
// One named lock (owner name + "NVSessionLstMtx", re-entrant, waited for at
// most 1000 ms) guards all of it. Handlers hold it only around their own
// table work, never while they send a sub-request to this server, so
// chains of sub-requests take it afresh at every step.
//
// Session tokens are credentials: they are drawn from the cryptographic
// random source and never written to the event log.
//
// The expiry check runs on the main loop every twelve module-monitor ticks:
// 60000 ms with the product's 5000 ms tick, proportionally less on a server
// started with a shorter --monitor-interval (the tests use this).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Castra/core/GlobalParams.h"
#include "Castra/core/ServiceModule.h"
#include "Castra/session/SessionSettings.h"
#include "Castra/session/ChannelStringList.h"
#include "Castra/session/ParamStore.h"
#include "Castra/session/SessionTable.h"
#include "Castra/session/UserSessionError.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TUserSessionMod : public TServiceModule {
 public:
  TUserSessionMod();
  ~TUserSessionMod() override;

  // Settings.MaxSessionCount: most sessions the table holds;
  // Settings.ExpirationTime: seconds without update after which a session
  // expires.
  void Startup(const TSessionSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TSessionSettings::Section()}; }
  void Shutdown() override;
  // Joins Host and offers it the global parameters.
  void AttachHost(TModuleHost& Host) override;

  // The global parameters through the direct entry points below; the
  // store object lives as long as the module.
  std::shared_ptr<TGlobalParams> GlobalParams() const { return FGlobalStore; }

  // Take and give back the module's lock ("WaitForSingleObject() failed",
  // "WaitForSingleObject() timeout", "ReleaseMutex() failed").
  void EnterCriticalSession();
  void LeaveCriticalSession();

  // True when TargetHost is listed in the master HostsEquiv.
  bool CheckInquireParmission(const std::string& TargetHost);

  // --- direct entry points for the script engine and device threads ---
  // Each holds the lock for its whole run and fails with
  // "WaitForSingleObject() failed" while the module is offline. Texts are
  // plain (not escaped). An empty Key raises "Key is null" (but in
  // DX_ClearGlobalParam, where it empties the store). None runs the watch
  // script.
  void DX_SetGlobalParam(const std::string& Key, const std::string& Value);
  std::string DX_GetGlobalParam(const std::string& Key, bool after_delete);
  std::string DX_IncGlobalParam(const std::string& Key);
  std::string DX_DecGlobalParam(const std::string& Key);
  void DX_DeleteGlobalParam(const std::string& Key);
  // exact_name_match: removes that key; otherwise every line (key, "=",
  // value) that begins with Key, letter case counting.
  void DX_ClearGlobalParam(const std::string& Key, bool exact_name_match);
  // Runs Steps under one hold of the lock (TGlobalParams::Batch).
  void DX_BatchGlobalParams(const std::function<void(TGlobalParamsSteps&)>& Steps);
  // Whether the channel string list Channel holds String, as
  // FindGlobalStringListEx answers it (letter case not counting); an empty
  // Channel or String raises "parameter null".
  bool DX_FindGlobalStringListEx(const std::string& Channel, const std::string& String);

  // The expiry check of the timer.
  void SessionTimeoutTimerTimer();

 private:
  std::shared_ptr<TGlobalParams> FGlobalStore;
  friend class TGlobalStoreAccess;
  friend class TSessionStoreAccess;

  // --- handlers: sessions (SessionHandlers.cpp) ---
  void CreateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void SelectDocument(const TRequestView& Request, TReplyWriter& Reply);
  void GetDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DuplicateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void CertifyUpdateSession(const TRequestView& Request, TReplyWriter& Reply);
  void CertifyNewSession(const TRequestView& Request, TReplyWriter& Reply);

  // --- handlers: parameter stores (ParamHandlers.cpp) ---
  void UpdateGlobalParam(const TRequestView& Request, TReplyWriter& Reply);
  void ListParams(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateSessionParam(const TRequestView& Request, TReplyWriter& Reply);
  void ListSessionParams(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateSessionParamAll(const TRequestView& Request, TReplyWriter& Reply);
  void RegisterMyAddress(const TRequestView& Request, TReplyWriter& Reply);

  // --- handlers: string lists (ListHandlers.cpp) ---
  void ParamStringList(const TRequestView& Request, TReplyWriter& Reply);
  void ParamStringListEx(const TRequestView& Request, TReplyWriter& Reply);

  // Holds the module's lock for one step of table work. Raises
  // "WaitForSingleObject() failed" while the stores do not exist.
  class TStoreLock {
   public:
    explicit TStoreLock(TUserSessionMod& Mod);
    ~TStoreLock();
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

   private:
    TUserSessionMod& FMod;
  };

  // Request/SessionToken as sent; raises "SessionToken parameter error"
  // when it is empty.
  static std::string RequiredToken(const TRequestView& Request);
  // The session of Token under the lock; raises "SessionToken not found".
  TUserSessionInfo& SessionOf(const std::string& Token);
  // Runs the GLOBAL_WATCH script when Key is listed in "$GLOBAL_WATCH".
  void WatchCheck(const std::string& Key, const std::string& Value);
  // The checks of the shared-store commands: inquire_permission="yes"
  // needs a listed sender, agent_only="yes" is refused.
  void CheckSender(const TRequestView& Request);
  // A SESSION request to this server carrying the outer request's
  // MessageBackup text.
  kovel::TSubReply SessionCall(const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
                        const std::string& MessageBackup);
  // Remove every key Pred selects from the global store, or from one
  // session's parameters ("SessionToken not found").
  void RemoveGlobalKeys(const std::function<bool(const std::string&)>& Pred);
  void RemoveSessionKeys(const std::string& Token, const std::function<bool(const std::string&)>& Pred);

  int32_t FSessionLimit = 99;
  int32_t FSessionTimeout = 600;
  platform::NamedMutex FSessionListMutexHandle;
  std::atomic<bool> FLockOpen{false};
  // Set while the stores below exist; read and changed under the lock.
  bool FReady = false;
  std::unique_ptr<TParamStore> FGlobalParams;
  std::unique_ptr<TSessionTable> FUserSessions;
  std::unique_ptr<TChannelStringList> FMyChannelStrList;
};

}  // namespace castra
