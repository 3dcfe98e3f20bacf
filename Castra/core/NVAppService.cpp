#include "Castra/core/NVAppService.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "Castra/core/AbandonedWork.h"
#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/ServiceHome.h"
#include "Castra/core/SettingBounds.h"
#include "kovel/EventLog.h"
#include "kovel/FileVersion.h"
#include "kovel/KovelCall.h"
#include "platform/net/TcpProbe.h"

namespace castra {

namespace {

// Shutdown order of the service stop, after which BASIC and message
// backup follow.
const char* const kStopOrder[] = {"LAST",   "TRANSFER", "MQTT",    "ZB",     "SERIAL",
                                  "XBEE",   "MAIL",     "SCRIPT",  "DIRUVAZA", "WEBPROXY",
                                  "CSVIF",  "ALARM",    "USER",    "ORACLE", "SESSION",
                                  "MASTERS", "CONFIG",  "CONVERT", "COUNTER"};

// Order of one monitor pass between LAST's stop and LAST's start.
const char* const kMonitorOrder[] = {"COUNTER", "CONVERT", "CONFIG",   "MASTERS", "SESSION",
                                     "ORACLE",  "USER",    "ALARM",    "CSVIF",   "WEBPROXY",
                                     "DIRUVAZA", "SCRIPT", "MAIL",     "XBEE",    "SERIAL",
                                     "ZB",      "MQTT",    "TRANSFER"};

// The listener's limits from the configuration. A list of allowed
// networks that does not read raises (EKOVELError): the server then does
// not start rather than serve peers it was told to refuse. Each connection
// has a thread and descriptors of its own: the count is held to what the
// server can hold (SettingBounds.h), with a line to Log, and the listener
// shares the connections the open files allow with CSVIF and the HTTP
// gateway, keeping its slots for this host there too.
void ApplyListenerLimits(kovel::TKOVELServer& Svr, const TServerSettings& Cfg,
                         const std::function<void(const std::string&)>& Log) {
  Svr.MaxConnections = BoundConnections("ServiceMain/MaxConnections", Cfg.MaxConnections, Log);
  Svr.MaxConnectionsPerPeer = std::max(Cfg.MaxConnectionsPerPeer, 0);
  Svr.ReservedLocalConnections = std::max(Cfg.ReservedLocalConnections, 0);
  kovel::TConnectionBudget& shared = ListenerConnections();
  shared.ReservedLocal = Svr.ReservedLocalConnections.load();
  Svr.SharedConnections = &shared;
  Svr.ExchangeGraceMs = std::max(Cfg.ExchangeGraceTime, 0);
  Svr.MinTransferRate = std::max(Cfg.MinTransferRate, 0);
  Svr.PayloadBudgetBytes = static_cast<std::int64_t>(std::max(Cfg.PayloadBudget, 0)) * 1024 * 1024;
  Svr.SetAllowedNetworks(Cfg.AllowedNetworks);
}

}  // namespace

TNVAppService::TNVAppService(TServiceOptions Options)
    : FOptions(std::move(Options)),
      FRefusals("ServiceMain", [](const std::string& Line) { kovel::EventLog(Line, "ServiceMain"); }) {
  FMonitorTimer = FMainLoop.AddTimer(FOptions.MonitorIntervalMs, [this] { SvcMonTimerTimer(); });
  // The refusals a flood left out are told once it has ended; the
  // listener finds a thread for the connections that wait, or closes them.
  FMainLoop.AddTimer(1000, [this] {
    FRefusals.Flush();
    if (Svr != nullptr) Svr->Tend();
  });
}

TNVAppService::~TNVAppService() = default;

void TNVAppService::SetModules(std::vector<TServiceModule*> CreationOrder) {
  FModules = std::move(CreationOrder);
  FModulesByName.clear();
  for (TServiceModule* m : FModules) {
    if (m == nullptr) continue;
    m->AttachHost(*this);
    // The first of a name is the one found, as in creation order.
    if (!m->ClassName().empty()) FModulesByName.emplace(m->ClassName(), m);
  }
}

TServiceModule* TNVAppService::FindModule(std::string_view ClassName) const {
  const auto found = FModulesByName.find(ClassName);
  return found != FModulesByName.end() ? found->second : nullptr;
}

std::shared_ptr<TMasterLookup> TNVAppService::Masters() {
  std::lock_guard<std::mutex> lk(FOfferMutex);
  return FMasters;
}

void TNVAppService::OfferMasters(std::shared_ptr<TMasterLookup> Lookup) {
  std::lock_guard<std::mutex> lk(FOfferMutex);
  FMasters = std::move(Lookup);
}

std::shared_ptr<TGlobalParams> TNVAppService::GlobalParams() {
  std::lock_guard<std::mutex> lk(FOfferMutex);
  return FGlobalParams;
}

void TNVAppService::OfferGlobalParams(std::shared_ptr<TGlobalParams> Store) {
  std::lock_guard<std::mutex> lk(FOfferMutex);
  FGlobalParams = std::move(Store);
}

void TNVAppService::SetPostCommandHook(TPostCommandHook Hook) {
  std::lock_guard<std::mutex> lk(FOfferMutex);
  FPostCommandHook = Hook ? std::make_shared<const TPostCommandHook>(std::move(Hook)) : nullptr;
  FHasPostCommandHook.store(FPostCommandHook != nullptr, std::memory_order_release);
}

void TNVAppService::DropCachedReply(const std::string& Class, const std::string& Key) {
  if (BasicSvcMod == nullptr) return;
  if (std::shared_ptr<TKOVELDocCache> cache = BasicSvcMod->DocCache(); cache && cache->Enabled()) {
    cache->RemoveCacheDocument(Key, Class);
  }
}

std::shared_ptr<const TPostCommandHook> TNVAppService::PostCommandHook() const {
  if (!FHasPostCommandHook.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lk(FOfferMutex);
  return FPostCommandHook;
}

bool TNVAppService::ModuleOnline(std::string_view ClassName) const {
  TServiceModule* m = FindModule(ClassName);
  return m != nullptr && m->Online();
}

void TNVAppService::SwitchModule(const std::string& ClassName, bool On) {
  if (TServiceModule* m = FindModule(ClassName)) m->SetOnlineSwitch(On);
}

void TNVAppService::Log(const std::string& Module, const std::string& Text, int Level) {
  kovel::EventLog(Text, Module, Level);
}

TCallResult TNVAppService::Send(const std::string& Host, kovel::Lines& Request) {
  TCallResult r;
  if (ConfigValue == nullptr) {
    r.ErrorText = "service is not running";
    return r;
  }
  r.Ok = kovel::PerformKOVELCmdEx(nullptr, Host, ConfigValue->PortNumber, Request, r.Reply, r.UsedDB,
                                  r.ErrorText, true, Svr);
  return r;
}

kovel::TSubReply TNVAppService::SendHere(const pugi::xml_document& Request) {
  // Before the dispatcher is attached (and after the stop) a request takes
  // the line transport, which answers it as it always has.
  if (ConfigValue == nullptr || Svr == nullptr || !Svr->DocumentHandler()) return TModuleHost::SendHere(Request);
  pugi::xml_document reply;
  try {
    DispatchHere(Request, reply);
  } catch (const std::exception& e) {
    kovel::TSubReply r;
    r.ErrorText = r.RawErrorText = e.what();
    return r;
  }
  return kovel::TSubReply::From(std::move(reply));
}

std::string TNVAppService::ProgramVersion() const {
  return kovel::XmtGetVersion("/proc/self/exe");
}

void TNVAppService::SetupIBLibraryPath() {
  // The Firebird client library of this system, as the dynamic linker
  // finds it; the session pools load it by this name.
  FIBLibraryPath = "libfbclient.so.2";
}

bool TNVAppService::IsDatabaseServerRunning() const {
  if (FOptions.DatabaseServer == "none") return true;
  // Every address of the name, as the database connections resolve it.
  auto server = platform::net::SplitHostPort(FOptions.DatabaseServer);
  return server && platform::net::AcceptsConnection(server->Host, server->Port, 1000);
}

bool TNVAppService::StartFailed(const std::string& LogText, const std::string& Reason) {
  ServerOnlineFlag = false;
  FStartFailure = Reason;
  Log("ServiceMain", LogText);
  return false;
}

bool TNVAppService::ServiceStart() {
  HaltSwitch = false;
  FStartFailure.clear();
  AllowRemoteCalls();

  FSvcLog = std::make_unique<kovel::TAppEventMsg>(FOptions.LogPort, FOptions.LogHost);
  FSvcLog->StartupWinSock();
  FSvcLog->EnableSender();
  SvcLog = FSvcLog.get();
  kovel::SetEventLogSender(SvcLog);

  // A home that is empty or missing gets its maker folder first.
  bool madeHome = false;
  if (std::string why = MakeServiceFolders(FOptions.ProgramFilesDir, madeHome); !why.empty())
    return StartFailed("ServiceMain:*ERROR* " + why, why);
  if (madeHome) Log("ServiceMain", "ServiceMain: created folder " + MakerFolder(FOptions.ProgramFilesDir));

  FConfig = std::make_unique<TServerSettings>(FOptions.ProgramFilesDir);
  FConfig->AddModuleSections(FModules);
  std::error_code noFile;
  const bool newConfig = !std::filesystem::exists(MakerFolder(FOptions.ProgramFilesDir) + "/NVAppService.xml", noFile);
  FConfig->StartupConfigModule([this](const std::string& m, const std::string& t, int l) { Log(m, t, l); });
  ConfigValue = FConfig.get();
  // A home configured now for the first time gets the event scripts its
  // configuration runs; a script that is there already stays as it is.
  if (newConfig && std::filesystem::exists(FConfig->ConfigFile, noFile)) {
    std::string why;
    for (const std::string& path : MakeEventScripts(FConfig->TextFor("Script", "ScriptFolder"), why)) {
      Log("ServiceMain", "ServiceMain: created event script " + path);
    }
    if (!why.empty()) Log("ServiceMain", "ServiceMain:*WARNING* " + why);
  }

  Log("ServiceMain", "ServiceMain: NVAppService startup.     ver" + ProgramVersion());
  SetupIBLibraryPath();
  Log("ServiceMain", "IBLibraryPath is " + FIBLibraryPath);

  // Every connection, file and database connection takes a descriptor:
  // the server runs with as many as it is allowed.
  long openFilesBefore = 0;
  if (std::string why = RaiseOpenFileLimit(openFilesBefore); !why.empty()) {
    Log("ServiceMain", "ServiceMain:*WARNING* the open-file limit " + std::to_string(openFilesBefore) +
                           " could not be raised: " + why);
  } else if (OpenFileLimit() != openFilesBefore) {
    Log("ServiceMain", "ServiceMain: open-file limit raised from " + std::to_string(openFilesBefore) + " to " +
                           std::to_string(OpenFileLimit()));
  }

  try {
    FSvr = std::make_unique<kovel::TKOVELServer>(ConfigValue->PortNumber, FOptions.BindAddress);
    Svr = FSvr.get();
    Svr->CryptMessageOnly = true;
    Log("ServiceMain", "ServiceMain: KOVEL instance created. (crypt only) port = " +
                           std::to_string(ConfigValue->PortNumber));
    if (!ConfigValue->CryptMessageOnly) {
      Log("ServiceMain", "ServiceMain: plain-text commands are prohibited.");
    }
    Svr->SetRefusalReport([this](const std::string& Peer, const std::string& Answer, const std::string& Why) {
      FRefusals.Refused(Peer, Why, Answer);
    });
    Svr->SetListenerReport([this](const std::string& Text) { Log("ServiceMain", "ServiceMain:*WARNING* " + Text); });
    Svr->AllowFileUpload = ConfigValue->AllowFileUpload;
    Svr->SetAllowFileFolder(ConfigValue->ConfigFolderName);
    ApplyListenerLimits(*Svr, *ConfigValue,
                        [this](const std::string& Why) { Log("ServiceMain", "ServiceMain:*WARNING* " + Why); });
    Log("ServiceMain", "ServiceMain: listener limits: connections " +
                           std::to_string(Svr->MaxConnections.load()) + ", per peer " +
                           std::to_string(Svr->MaxConnectionsPerPeer.load()) +
                           ", allowed networks " + Svr->AllowedNetworks() + ", open files " +
                           (OpenFileLimit() == LONG_MAX ? std::string("unlimited") : std::to_string(OpenFileLimit())) +
                           ", all listeners together " + std::to_string(ListenerConnections().Limit.load()));
  } catch (const std::exception& e) {
    return StartFailed(std::string("ServiceMain:*EXCEPTION* KOVEL instance failed, msg = ") + e.what(),
                       "the listener on port " + std::to_string(ConfigValue->PortNumber) +
                           " could not be made: " + e.what());
  }

  try {
    if (ConfigValue->MsgBck_AutoOnline && MsgBackupMod != nullptr) {
      const std::string& folder = ConfigValue->MsgBck_BackupFolder;
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        std::error_code again;
        if (!std::filesystem::is_directory(folder, again)) {
          Log("ServiceMain", "ServiceMain:*ERROR* could not create folder. folder = " + folder);
          throw ENVAppServiceErr("could not create folder " + folder +
                                 (ec ? ": " + ec.message() : std::string()));
        }
      }
      if (ConfigValue->MsgBck_AutoBackup) {
        Log("ServiceMain", "ServiceMain:*WARNING* autobackup function is prohibited.");
      }
      MsgBackupMod->AttachHost(*this);
      MsgBackupMod->Startup(folder, OWNER_NAME, false);
    }
  } catch (const std::exception& e) {
    return StartFailed(std::string("ServiceMain:*EXCEPTION* MessageBackup startup failed, msg = ") + e.what(),
                       std::string("message backup: ") + e.what());
  }

  TServiceModule* basic = FindModule("BASIC");
  try {
    if (basic == nullptr) throw ENVAppServiceErr("no BASIC module");
    basic->Start(*this);
  } catch (const std::exception& e) {
    return StartFailed(std::string("ServiceMain:*EXCEPTION* BASIC startup failed, msg = ") + e.what(),
                       std::string("BASIC: ") + e.what());
  }

  Svr->SetDocumentHandler([this](void* sender, pugi::xml_document& in, pugi::xml_document& out,
                                 const std::string& peer, std::string* bytes) {
    DispatchDocument(sender, in, out, peer, bytes);
  });
  ServerOnlineFlag = true;

  try {
    if (!Call(kovel::TSubRequest("Basic", "StartupModules")).Ok) throw ENVAppServiceErr("startup command failed");
  } catch (const std::exception& e) {
    return StartFailed("ServiceMain:*EXCEPTION* StartupModules failed",
                       std::string("StartupModules: ") + e.what());
  }
  return true;
}

void TNVAppService::ServiceStop() {
  ServerOnlineFlag = false;
  // A monitor pass that is running finishes before the modules go down.
  std::lock_guard<std::mutex> lk(FMonitorMutex);
  StopModules();
  Svr = nullptr;
  if (WorkAbandoned()) {
    // A connection's thread may be the one a module gave up on: the
    // listener is not waited for, and the program ends right after.
    Log("ServiceMain", "ServiceMain: NVAppService shutdown.    ver" + ProgramVersion());
    return;
  }
  FSvr.reset();
  FRefusals.Flush(true);
  Log("ServiceMain", "ServiceMain: NVAppService shutdown.    ver" + ProgramVersion());
  if (FConfig) FConfig->ShutdownConfigModule();
  ConfigValue = nullptr;
  FConfig.reset();
  if (FSvcLog) {
    kovel::SetEventLogSender(nullptr);
    SvcLog = nullptr;
    try {
      FSvcLog->DisableSender();
      FSvcLog->FinishWinSock();
    } catch (const std::exception&) {
    }
    FSvcLog.reset();
  }
}

void TNVAppService::StopModules() {
  for (const char* name : kStopOrder) {
    TServiceModule* m = FindModule(name);
    if (m != nullptr && m->Online()) m->Shutdown();
    // Once the stop script has run, calls to other servers end: a peer
    // that does not answer holds no module's stop (nor the listener's).
    if (std::string_view(name) == "LAST") AbortRemoteCalls();
  }
  if (TServiceModule* basic = FindModule("BASIC"); basic != nullptr && basic->Online()) basic->Shutdown();
  if (MsgBackupMod != nullptr && MsgBackupMod->Online()) MsgBackupMod->Shutdown();
}

void TNVAppService::SvcMonTimerTimer() {
  if (HaltSwitch) {
    // Ask the service manager to stop this service. Started by systemd, the
    // unit is stopped through it; otherwise, or where the service's user
    // may not ask systemd (the packaged unit runs as castra), the process
    // stops itself the way the service manager would, with SIGTERM: a
    // clean exit leaves the unit stopped. The request repeats on every
    // tick until the stop begins.
    if (std::getenv("INVOCATION_ID") == nullptr ||
        std::system("systemctl stop --no-block NVAppService >/dev/null 2>&1") != 0) {
      kill(getpid(), SIGTERM);
    }
  }
  // A module whose Shutdown raises ends the pass; the rest are handled on
  // the next tick. Say so rather than let the tick end silently.
  try {
    SvcMonitor();
  } catch (const std::exception& e) {
    Log("Main", std::string("SvcMonitor:*EXCEPTION* ") + e.what(), 7);
  }
}

void TNVAppService::SvcMonitor() {
  std::lock_guard<std::mutex> lk(FMonitorMutex);
  if (!ServerOnlineFlag) return;
  if (!IsDatabaseServerRunning()) {
    Log("Main", "SvcMonitor: waiting for firebird startup..", 7);
    return;
  }
  TServiceModule* last = FindModule("LAST");
  if (last != nullptr && !last->OnlineSwitch() && last->Online()) last->Shutdown();

  // The modules this pass tried to start.
  std::vector<TServiceModule*> started;
  auto bringInLine = [this, &started](TServiceModule* m) {
    if (m->OnlineSwitch() == m->Online()) return;
    if (m->OnlineSwitch()) {
      started.push_back(m);
      try {
        m->Start(*this);
      } catch (const std::exception& e) {
        Log("Main", std::string("SvcMonitor:*ERROR* service class startup failed. msg = ") + e.what(), 7);
        m->SetOnlineSwitch(false);
      }
    } else {
      m->Shutdown();
    }
  };
  for (const char* name : kMonitorOrder) {
    if (TServiceModule* m = FindModule(name)) bringInLine(m);
  }
  if (last == nullptr || !last->OnlineSwitch() || last->Online()) return;
  // LAST comes after every other module. A module switched on while this
  // pass was past it (a StartupModules during a pass that stops modules)
  // is started by the next pass, and LAST waits for that pass.
  for (const char* name : kMonitorOrder) {
    TServiceModule* m = FindModule(name);
    if (m == nullptr || !m->OnlineSwitch() || m->Online()) continue;
    if (std::find(started.begin(), started.end(), m) == started.end()) return;
  }
  bringInLine(last);
}

}  // namespace castra
