// SCRIPT, the script service: runs the ".lua" files of the script folder
// in the pool of Lua states, on request (ExecuteScript, on the request's
// thread), in the background (ForkExecuteScript), once a minute
// (PERIODIC_TIMER) and for the other modules' events; lists and signals
// the running tasks; lists the scripts and makes script folders; and sends
// text to raw TCP and UDP peers for scripts and clients.
//
// Background work (forked runs, periodic ticks, posted event scripts) goes
// through one bounded queue served by as many worker threads as the pool
// has states; a job that does not fit is refused and logged. A periodic
// tick that finds the previous PERIODIC_TIMER run still going is skipped
// and logged. What a forked run records stays for the caller that holds
// its task id, at most Class/Script/ForkResultLifetime seconds.
//
// Stopping refuses new runs, signals 9 to every running state, waits for
// the handlers and workers (bounded) and for every state to come back, and
// only then closes the states; a state still out after the wait is closed
// by its run when it ends.
//
// The send commands reach only the hosts of Class/Script/AllowedPeerHosts
// ("*", any, by default) and make the host permission check when a request
// asks for it (inquire_permission="yes").
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/PeerSend.h"
#include "Castra/script/ResultRecords.h"
#include "Castra/script/ScriptFileCache.h"
#include "Castra/script/ScriptWorkQueue.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TScriptSvcMod : public TServiceModule {
 public:
  TScriptSvcMod();
  ~TScriptSvcMod() override;

  // ServiceMain's AllowFileUpload, taken from the host's configuration at
  // each start; a test that calls Startup directly sets it first.
  bool AllowFileUpload = false;
  // Not settings of the configuration file.
  int PeriodicIntervalMs = 60000;
  size_t QueueLimit = 256;
  std::chrono::milliseconds StopWait{10000};

  void StartupFromConfig(TModuleHost& Host) override;
  // Builds the pool of MaxSessions states over ScriptFolder. Raises
  // "could not create mutex, ...", the pool's texts, or "Initialaization
  // failed." after logging the pool's message.
  void Startup(const TScriptSettings& Settings, const std::string& OwnerName);
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TScriptSettings::Section()}; }
  void Shutdown() override;

  // Queues the event script Name with Params (plain texts) to run like an
  // ExecuteScript request from this host. False, logged, when SCRIPT is not
  // running or the queue is full.
  bool PostEventScript(const std::string& Name, const std::vector<kovel::TNameValue>& Params);

  // The pool while the module runs (nullptr otherwise).
  std::shared_ptr<TLUASessionPool> Pool() const;
  const std::string& ScriptFolder() const { return FScriptFolder; }

 private:
  void ExecuteScript(const TRequestView& Request, TReplyWriter& Reply);
  void ForkExecuteScript(const TRequestView& Request, TReplyWriter& Reply);
  void SelectAllScript(const TRequestView& Request, TReplyWriter& Reply);
  void JobRoster(const TRequestView& Request, TReplyWriter& Reply);
  void KillTask(const TRequestView& Request, TReplyWriter& Reply);
  void FreeCount(const TRequestView& Request, TReplyWriter& Reply);
  void InquirePermission(const TRequestView& Request, TReplyWriter& Reply);
  void CreateScriptSubFolders(const TRequestView& Request, TReplyWriter& Reply);
  void SendTCPData(const TRequestView& Request, TReplyWriter& Reply);
  void SendReceiveTCPData(const TRequestView& Request, TReplyWriter& Reply);
  void SendUDPData(const TRequestView& Request, TReplyWriter& Reply);

  void PeriodicTimerTimer();
  // Deletes the result records of forked runs past their lifetime.
  void ForkResultTimerTimer();
  // The checks every send command makes before it reaches a peer: Host
  // and Port given, the host listed, the sender permitted.
  struct TPeer {
    std::string Host;
    int Port = 0;
    std::string Data;
    std::string Encoding;  // the encode attribute, else the command's default
  };
  // The peer, the data and its encoding; a text the encoding cannot carry
  // is refused here, before any connection.
  TPeer ReadPeer(const TRequestView& Request, const char* Op, const char* DefaultEncoding) const;

  std::shared_ptr<TLUASessionPool> FPool;
  std::unique_ptr<script::TScriptWorkQueue> FQueue;
  script::TPeerHostList FPeerHosts;
  platform::NamedMutex FScriptFileOPMutexHandle;
  std::string FScriptFolder;
  // The files of the names run, so that a name run often is not looked up
  // part by part every time.
  script::TScriptFileCache FScriptFiles;
  std::atomic<bool> FPeriodicRunning{false};
  // Kept across restarts of the module, as the records themselves are.
  std::shared_ptr<TForkResults> FForkResults = std::make_shared<TForkResults>();
  mutable std::mutex FPoolMutex;  // FPool and FQueue against PostEventScript
};

}  // namespace castra
