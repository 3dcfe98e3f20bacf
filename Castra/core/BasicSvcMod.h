// BASIC, the server's own service module: module control (the online
// switches of every other module), halt, server information, the request
// counter, the reply document cache, and the operations the dispatcher
// calls for forwarded, not-ready and unknown requests. It starts and stops
// with the service itself, never through the module monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TKOVELDocCache;

class EBasicModError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBasicSvcMod : public TServiceModule {
 public:
  TBasicSvcMod();
  ~TBasicSvcMod() override;

  // Started by the service start with the owner name, the version text
  // and the configuration folder.
  void Startup(const std::string& OwnerName, const std::string& OwnerVerStr,
               const std::string& ProgFolder);
  void StartupFromConfig(TNVAppService& Service) override;
  void Shutdown() override;

  // Sends BASIC StartupModules in-process; raises "startup command failed".
  void StartupMe();

  // --- operations the dispatcher calls ---
  void IncExecCntr();
  void RepeatRequest(const std::string& Host, int Port, pugi::xml_document& Document,
                     kovel::Lines& ResultXML);
  void SetReplayServiceNotReady(const std::string& ClassName, kovel::Lines& ReplyDocList);
  void UnknownCommand(pugi::xml_document& Document, kovel::Lines& ResultXML);

  // The reply document cache, null while BASIC is offline. A caller keeps
  // the cache alive for as long as it holds the pointer, so a request that
  // races BASIC's shutdown never touches a freed cache.
  std::shared_ptr<TKOVELDocCache> DocCache() const { return std::atomic_load(&FDocCache); }

  int64_t TotalCommandsExecuted() const;
  std::string ShutdownUserMessage() const;

  // --- handlers ---
  bool GetServerName(pugi::xml_document& Request, kovel::Lines& Reply);
  bool GetServerInfo(pugi::xml_document& Request, kovel::Lines& Reply);
  bool StartupModules(pugi::xml_document& Request, kovel::Lines& Reply);
  bool ShutdownModules(pugi::xml_document& Request, kovel::Lines& Reply);
  bool ServiceHalt(pugi::xml_document& Request, kovel::Lines& Reply);
  bool RestartModule(pugi::xml_document& Request, kovel::Lines& Reply);

  // Registers a further handler (the utility and file commands live in a
  // unit of their own).
  using TServiceModule::RegisterHandler;

  const std::string& OwnerName() const { return FOwnerName; }
  const std::string& ProgramFolder() const { return FProgramFolder; }

 private:
  void Log(const std::string& Text, int Level = 0);
  void CachePurgeTimerTimer();

  std::string FOwnerVersion;
  std::string FServerHostName;
  std::string FProgramFolder;
  std::string FStartupTime;
  std::string FStartupModuleTimeStamp;
  std::shared_ptr<TKOVELDocCache> FDocCache;
  int FCachePurgeTimer = 0;

  // OwnerName + "NVBasicMutex", guards the counter; opened at the first
  // start and kept, so a request racing Shutdown never waits on a closed
  // handle. OwnerName + "NVBasicFileOPMutex" is made with it.
  mutable platform::NamedMutex FBasicMutexHandle;
  platform::NamedMutex FFileOPMutexHandle;
  int64_t FTotalCommandsExecuted = 0;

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

// "yyyy/mm/dd hh:nn:ss" of now.
std::string NowText();

}  // namespace castra
