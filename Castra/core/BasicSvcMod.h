// BASIC, the server's own service module: module control (the online
// switches of every other module), halt, server information, the request
// counter, the reply document cache, and the operations the dispatcher
// calls for forwarded, not-ready and unknown requests. It starts and stops
// with the service itself, never through the module monitor.
//
// Its utility and file commands (tests of the protocol and the call path,
// the password encoder, log lines on request, the cache and backup
// switches, the file commands) are handlers of this module too, written in
// BasicUtility.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TKOVELDocCache;
class TServerControl;

class EBasicModError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FactorialValue nests one in-process request per unit of Value on one
// thread: larger values are refused instead of exhausting the stack.
inline constexpr int64_t MaxFactorialValue = 100;
// The longest WaitReply sleep, in seconds.
inline constexpr int64_t MaxWaitReplySeconds = 600;

class TBasicSvcMod : public TServiceModule {
 public:
  TBasicSvcMod();
  ~TBasicSvcMod() override;

  // Started by the service start with the owner name, the version text
  // and the configuration folder.
  void Startup(const std::string& OwnerName, const std::string& OwnerVerStr,
               const std::string& ProgFolder);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  // --- operations the dispatcher calls ---
  void IncExecCntr();
  // Forwards the request to Host and takes its reply (with this host added
  // under Repeater on the way out and on the way back).
  void RepeatRequest(const std::string& Host, int Port, const pugi::xml_document& Document,
                     TReplyWriter& Reply);
  // The not-ready answer for a module that is offline.
  void SetReplayServiceNotReady(const std::string& ClassName, TReplyWriter& Reply);
  // The answer for a request no module took.
  void UnknownCommand(const TRequestView& Request, TReplyWriter& Reply);

  // The reply document cache, null while BASIC is offline. A caller keeps
  // the cache alive for as long as it holds the pointer, so a request that
  // races BASIC's shutdown never touches a freed cache.
  std::shared_ptr<TKOVELDocCache> DocCache() const { return std::atomic_load(&FDocCache); }

  int64_t TotalCommandsExecuted() const;
  std::string ShutdownUserMessage() const;

  const std::string& ProgramFolder() const { return FProgramFolder; }

 private:
  // --- module control and server state (BasicSvcMod.cpp) ---
  void GetServerName(const TRequestView& Request, TReplyWriter& Reply);
  void GetServerInfo(const TRequestView& Request, TReplyWriter& Reply);
  void StartupModules(const TRequestView& Request, TReplyWriter& Reply);
  void ShutdownModules(const TRequestView& Request, TReplyWriter& Reply);
  void ServiceHalt(const TRequestView& Request, TReplyWriter& Reply);
  void RestartModule(const TRequestView& Request, TReplyWriter& Reply);

  // --- utility and file commands (BasicUtility.cpp) ---
  void WaitReply(const TRequestView& Request, TReplyWriter& Reply);
  void EchoDocument(const TRequestView& Request, TReplyWriter& Reply);
  void EchoList(const TRequestView& Request, TReplyWriter& Reply);
  void FactorialValue(const TRequestView& Request, TReplyWriter& Reply);
  void EncodeString(const TRequestView& Request, TReplyWriter& Reply);
  void LogMessage(const TRequestView& Request, TReplyWriter& Reply);
  void DocCacheDump(const TRequestView& Request, TReplyWriter& Reply);
  void DocCacheReset(const TRequestView& Request, TReplyWriter& Reply);
  void AutoBackupMode(const TRequestView& Request, TReplyWriter& Reply);
  void SelectFiles(const TRequestView& Request, TReplyWriter& Reply);
  void OS_FileCopy(const TRequestView& Request, TReplyWriter& Reply);
  void OS_FileRename(const TRequestView& Request, TReplyWriter& Reply);
  void OS_FileDelete(const TRequestView& Request, TReplyWriter& Reply);
  void OS_FileTouch(const TRequestView& Request, TReplyWriter& Reply);
  void OS_FileVersion(const TRequestView& Request, TReplyWriter& Reply);

  // The server BASIC controls, as its host hands it out; raises when the
  // host has none.
  TServerControl& Control() const;
  // Sleeps for Time in short steps; false, at once, when the server or
  // BASIC stops meanwhile, so a waiting handler never holds up the stop.
  bool PauseWhileServing(std::chrono::milliseconds Time) const;
  // The module's state as GetServerInfo lists it ("ONLINE", "OFFLINE", ""
  // when not listed), asked in-process. Raises "ModuleName is null" and
  // "GetServerInfo failed".
  std::string ModuleStatus(const std::string& Name);
  std::shared_ptr<TKOVELDocCache> ActiveCache() const;
  void CachePurgeTimerTimer();

  std::string FOwnerVersion;
  std::string FServerHostName;
  std::string FProgramFolder;
  std::string FStartupTime;
  std::string FStartupModuleTimeStamp;
  std::shared_ptr<TKOVELDocCache> FDocCache;

  // OwnerName + "NVBasicMutex", held while the counter is reset; opened at
  // the first start and kept, so a request racing Shutdown never waits on a
  // closed handle. OwnerName + "NVBasicFileOPMutex" is made with it.
  mutable platform::NamedMutex FBasicMutexHandle;
  platform::NamedMutex FFileOPMutexHandle;
  // Counted by every request without a lock; read only for GetServerInfo.
  std::atomic<int64_t> FTotalCommandsExecuted{0};

  mutable std::mutex FTextMutex;  // guards the texts below and the time stamp
  std::string FShutdownUserMessage;
};

// The module table that BASIC walks in its fixed order: element and class
// name, configuration section ("" for LAST).
struct TModuleTableEntry {
  const char* Name;
  const char* Section;
};
const std::vector<TModuleTableEntry>& BasicModuleTable();

}  // namespace castra
