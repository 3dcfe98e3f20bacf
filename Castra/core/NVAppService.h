// The service object: the server's one instance of TNVAppService. It is the
// host every module is started in (configuration, main loop, event log,
// requests to the server's own services), and it runs the service start
// and stop, the 5-second tick with the module monitor, and the request
// dispatcher.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/core/ServerControl.h"
#include "Castra/core/ServiceModule.h"
#include "kovel/AppEventMsg.h"
#include "kovel/KOVELServer.h"
#include "kovel/Lines.h"
#include "kovel/RefusalLog.h"

namespace castra {

// The fixed owner name of every module of the server.
inline constexpr const char* OWNER_NAME = "NVAppService";

class TBasicSvcMod;
class TMsgBackupMod;

// Raised by the service start.
class ENVAppServiceErr : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the command line gives the service.
struct TServiceOptions {
  std::string ProgramFilesDir = "/opt";  // --home
  std::string BindAddress;               // --bind; "" = every address
  std::string LogHost = "127.0.0.1";     // event datagrams go here
  int LogPort = 2056;                    // --log-port
  // Where the database server is asked whether it accepts connections
  // ("host:port", at every address of the host name, as the database
  // connections reach it); "none" means there is no database server to
  // wait for.
  std::string DatabaseServer = "localhost:3050";  // --firebird
  int MonitorIntervalMs = 5000;
};

class TNVAppService : public TModuleHost, public TServerControl {
 public:
  explicit TNVAppService(TServiceOptions Options);
  ~TNVAppService() override;

  // --- the host every module is started in ---
  const TServerSettings& Config() const override { return *ConfigValue; }
  TMainLoop& MainLoop() override { return FMainLoop; }
  void Log(const std::string& Module, const std::string& Text, int Level = 0) override;
  std::string OwnerName() const override { return OWNER_NAME; }
  int MonitorIntervalMs() const override { return FOptions.MonitorIntervalMs; }
  std::string IBLibraryPath() const override { return FIBLibraryPath; }
  std::string BindAddress() const override { return FOptions.BindAddress; }
  TCallResult Send(const std::string& Host, kovel::Lines& Request) override;
  kovel::TSubReply SendHere(const pugi::xml_document& Request) override;
  std::shared_ptr<TGlobalParams> GlobalParams() override;
  void OfferGlobalParams(std::shared_ptr<TGlobalParams> Store) override;
  std::shared_ptr<TMasterLookup> Masters() override;
  void OfferMasters(std::shared_ptr<TMasterLookup> Lookup) override;
  TServerControl* ServerControl() override { return this; }
  void SetPostCommandHook(TPostCommandHook Hook) override;
  void DropCachedReply(const std::string& Class, const std::string& Key) override;

  // --- the control BASIC has over the server ---
  bool ModuleOnline(std::string_view ClassName) const override;
  void SwitchModule(const std::string& ClassName, bool On) override;
  bool ServerOnline() const override { return ServerOnlineFlag; }
  void Halt() override { HaltSwitch = true; }
  TMsgBackupMod* MessageBackup() const override { return MsgBackupMod; }

  // The module of ClassName among the server's own, or nullptr.
  TServiceModule* FindModule(std::string_view ClassName) const;

  // The modules, created once in the server's fixed order; the service
  // object keeps them. `Self` stands in the list at the service object's
  // own place and is not owned.
  void SetModules(std::vector<TServiceModule*> CreationOrder);

  // Service start and stop, run on the control thread. ServiceStart
  // returns false when the start failed; the reason is logged and kept in
  // StartFailure.
  bool ServiceStart();
  void ServiceStop();
  const std::string& StartFailure() const { return FStartFailure; }

  // The 5-second tick: halt handling, then the module monitor.
  void SvcMonTimerTimer();
  void SvcMonitor();

  // The one entry of every request (listener threads and in-process
  // calls): the parsed request in, the reply document out (left empty
  // when there is none), or its bytes into ReplyBytes when that is given
  // (Reply is then not filled). A failure that leaves it is answered by
  // the transport ("E7").
  void DispatchDocument(void* Sender, pugi::xml_document& Request, pugi::xml_document& Reply,
                        const std::string& PeerIPAddr, std::string* ReplyBytes = nullptr);
  // The same for a request made inside the server: no peer, and the
  // request is only read.
  void DispatchHere(const pugi::xml_document& Request, pugi::xml_document& Reply);

  // True when the database server accepts a connection.
  bool IsDatabaseServerRunning() const;

  const TServiceOptions& Options() const { return FOptions; }

  // The hook to call after a module's handler while replication is
  // switched on (empty when none is set).
  std::shared_ptr<const TPostCommandHook> PostCommandHook() const;

  // Views of what the private owners below hold (FSvcLog, FConfig, FSvr).
  // Each is set by ServiceStart on the control thread once its object is
  // made, and cleared by ServiceStop before the object is destroyed; it is
  // valid from then until the stop, i.e. for as long as any module is
  // online. Threads that may outlive a module's stop (listeners, workers)
  // must not keep a copy. None of them is guarded: they change only while
  // no request is dispatched and no module runs.
  kovel::TAppEventMsg* SvcLog = nullptr;   // the event log sender (FSvcLog)
  TServerSettings* ConfigValue = nullptr;  // the settings read at this start (FConfig)
  std::atomic<bool> ServerOnlineFlag{false};
  kovel::TKOVELServer* Svr = nullptr;      // the KOVEL listener (FSvr)
  std::atomic<bool> HaltSwitch{false};

  // Modules the core itself calls. Set once by the program before the first
  // start and never changed afterwards; the modules belong to the program's
  // TServerModules, which keeps them until after the last ServiceStop.
  TBasicSvcMod* BasicSvcMod = nullptr;
  TMsgBackupMod* MsgBackupMod = nullptr;

 private:
  void SetupIBLibraryPath();
  // Logs LogText, keeps Reason as the start failure, and returns false.
  bool StartFailed(const std::string& LogText, const std::string& Reason);
  void StopModules();
  std::string ProgramVersion() const;

  std::string FIBLibraryPath;
  TServiceOptions FOptions;
  TMainLoop FMainLoop;
  std::vector<TServiceModule*> FModules;
  // The modules by class name (the names are the modules' own).
  std::unordered_map<std::string_view, TServiceModule*> FModulesByName;
  std::unique_ptr<kovel::TAppEventMsg> FSvcLog;
  std::unique_ptr<TServerSettings> FConfig;
  // The listener's refused requests, logged bounded; told by FSvr's
  // refusal report, so it outlives the listener.
  kovel::TRefusalLog FRefusals;
  std::unique_ptr<kovel::TKOVELServer> FSvr;
  // Keeps a monitor pass and the stop sequence apart.
  std::mutex FMonitorMutex;
  int FMonitorTimer = 0;
  std::string FStartFailure;
  // What modules offered: guarded, since a module sets them on the
  // monitor thread while listener threads read them.
  mutable std::mutex FOfferMutex;
  std::shared_ptr<TGlobalParams> FGlobalParams;
  std::shared_ptr<TMasterLookup> FMasters;
  std::shared_ptr<const TPostCommandHook> FPostCommandHook;
  // Set with the hook: the request path asks the mutex only when one is set.
  std::atomic<bool> FHasPostCommandHook{false};
};

}  // namespace castra
