#include "Castra/core/BasicSvcMod.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <string_view>
#include <thread>

#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/AppConfig.h"
#include "Castra/core/ServerControl.h"
#include "kovel/Calendar.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

const std::vector<TModuleTableEntry>& BasicModuleTable() {
  static const std::vector<TModuleTableEntry> table = {
      {"COUNTER", "Counter"}, {"CONVERT", "Convert"},   {"CONFIG", "Config"},
      {"MASTERS", "Masters"}, {"SESSION", "Session"},   {"ORACLE", "Oracle"},
      {"USER", "User"},       {"ALARM", "Alarm"},       {"CSVIF", "CSVIF"},
      {"TRANSFER", "Transfer"}, {"WEBPROXY", "WebProxy"}, {"DIRUVAZA", "DIRUVAZA"},
      {"SCRIPT", "Script"},   {"MAIL", "Mail"},         {"XBEE", "XBEE"},
      {"SERIAL", "Serial"},   {"ZB", "ZB"},             {"MQTT", "MQTT"},
      {"LAST", ""}};
  return table;
}

TBasicSvcMod::TBasicSvcMod() : TServiceModule("BASIC") {
  // Module control logs its failures at level 7, as the monitor does; the
  // utility commands stay quiet: they answer their failures without a log line.
  constexpr THandlerLog kControl{"BASIC", 7};
  RegisterHandlers<TBasicSvcMod>({
      {"GetServerName", &TBasicSvcMod::GetServerName},
      {"GetServerInfo", &TBasicSvcMod::GetServerInfo},
      {"StartupModules", &TBasicSvcMod::StartupModules, kControl},
      {"ShutdownModules", &TBasicSvcMod::ShutdownModules, kControl},
      {"ServiceHalt", &TBasicSvcMod::ServiceHalt, kControl},
      {"RestartModule", &TBasicSvcMod::RestartModule, kQuiet},
      {"WaitReply", &TBasicSvcMod::WaitReply, kQuiet},
      {"EchoDocument", &TBasicSvcMod::EchoDocument, kQuiet},
      {"EchoList", &TBasicSvcMod::EchoList, kQuiet},
      // Logs the inner request's error itself and answers a text of its own.
      {"FactorialValue", &TBasicSvcMod::FactorialValue, kQuiet},
      {"EncodeString", &TBasicSvcMod::EncodeString, kQuiet},
      {"LogMessage", &TBasicSvcMod::LogMessage, kQuiet},
      {"DocCacheDump", &TBasicSvcMod::DocCacheDump, kQuiet},
      {"DocCacheReset", &TBasicSvcMod::DocCacheReset, kQuiet},
      {"AutoBackupMode", &TBasicSvcMod::AutoBackupMode, kQuiet},
      {"SelectFiles", &TBasicSvcMod::SelectFiles, kQuiet},
      {"OS_FileCopy", &TBasicSvcMod::OS_FileCopy, kQuiet},
      {"OS_FileRename", &TBasicSvcMod::OS_FileRename, kQuiet},
      {"OS_FileDelete", &TBasicSvcMod::OS_FileDelete, kQuiet},
      {"OS_FileTouch", &TBasicSvcMod::OS_FileTouch, kQuiet},
      {"OS_FileVersion", &TBasicSvcMod::OS_FileVersion, kQuiet},
  });
}

TBasicSvcMod::~TBasicSvcMod() = default;

TServerControl& TBasicSvcMod::Control() const {
  // BASIC controls the server it runs in, through what its host hands out.
  TServerControl* control = Host() != nullptr ? Host()->ServerControl() : nullptr;
  if (control == nullptr) throw EBasicModError("BASIC runs only inside the service");
  return *control;
}

void TBasicSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.OwnerName(), "1.0", Host.Config().ConfigFolderName);
}

void TBasicSvcMod::Startup(const std::string& OwnerName, const std::string& OwnerVerStr,
                           const std::string& ProgFolder) {
  FServerHostName = kovel::XmtGetHostName();
  FOwnerName = OwnerName;
  FOwnerVersion = OwnerVerStr;
  FProgramFolder = ProgFolder;
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    FStartupModuleTimeStamp.clear();
    FShutdownUserMessage.clear();
  }
  OpenModuleMutex(FBasicMutexHandle, "NVBasicMutex");
  OpenModuleMutex(FFileOPMutexHandle, "NVBasicFileOPMutex");
  {
    kovel::NamedLockGuard lock(FBasicMutexHandle, 1000);
    FTotalCommandsExecuted = 0;
  }
  FStartupTime = kovel::NowText("yyyy/mm/dd hh:nn:ss");
  std::atomic_store(&FDocCache, std::make_shared<TKOVELDocCache>());
  SetOnline(true);
  if (Host() != nullptr) AddModuleTimer(600000, [this] { CachePurgeTimerTimer(); });
  Log("BASIC startup...");
}

void TBasicSvcMod::Shutdown() {
  GoOffline();
  std::atomic_store(&FDocCache, std::shared_ptr<TKOVELDocCache>());
  Log("BASIC shutdown.");
}

void TBasicSvcMod::CachePurgeTimerTimer() {
  auto cache = DocCache();
  if (Online() && cache && cache->Enabled()) cache->DC_Purge();
}

void TBasicSvcMod::IncExecCntr() { FTotalCommandsExecuted.fetch_add(1, std::memory_order_relaxed); }

int64_t TBasicSvcMod::TotalCommandsExecuted() const {
  return FTotalCommandsExecuted.load(std::memory_order_relaxed);
}

std::string TBasicSvcMod::ShutdownUserMessage() const {
  std::lock_guard<std::mutex> lk(FTextMutex);
  return FShutdownUserMessage;
}

namespace {

// True when this host is among the hosts the request already passed.
bool PassedThisHost(const pugi::xml_document& Document) {
  const std::string self = kovel::XmtGetHostName();
  pugi::xml_node repeater = kovel::FindPath(Document, "Header/Repeater");
  for (pugi::xml_node h = repeater.child("HostName"); h; h = h.next_sibling("HostName")) {
    if (self == h.text().get()) return true;
  }
  return false;
}

}  // namespace

void TBasicSvcMod::RepeatRequest(const std::string& Host, int Port, const pugi::xml_document& Document,
                                 TReplyWriter& Reply) {
  const std::string msgId = kovel::GetPathText(Document, "Header/MsgID");
  // A request that already passed this host would go round for ever
  // between servers that forward to each other: refuse it here.
  if (PassedThisHost(Document)) {
    const std::string self = kovel::XmtGetHostName();
    Log("RepeatRequest:*ERROR* forwarding loop, request already passed " + self, 7);
    Reply.Start(msgId);
    Reply.Fail("repeater loop detected, host = " + self);
    Reply.AddRepeater();
    return;
  }

  // Always over TCP, whatever the name (the repeater may be another server
  // of this machine), through the one path of calls to other servers: a
  // kill of the script run the request came from, or the server's stop,
  // ends it.
  kovel::TSubRequest forward(Document);
  kovel::AddRepeaterDoc(forward.Doc());
  TModuleHost* server = TServiceModule::Host();
  kovel::TSubReply r;
  if (server != nullptr) {
    r = server->CallRemote(Host, forward, Port);
  } else {
    r.RawErrorText = "service is not running";
  }
  if (r.Answered()) {
    Reply.Assign(std::move(r.Doc));
  } else {
    Reply.Start(msgId);
    Reply.Fail(r.RawErrorText);
  }
  Reply.AddRepeater();
}

void TBasicSvcMod::SetReplayServiceNotReady(const std::string& ClassName, TReplyWriter& Reply) {
  std::string message = ShutdownUserMessage();
  if (!message.empty()) {
    Reply.Fail(message, ErrorCode::NotReady);
  } else {
    Log("SetReplayServiceNotReady:*ERROR* service not ready, class = " + ClassName, 7);
    Reply.Fail("service not ready", ErrorCode::NotReady);
  }
}

void TBasicSvcMod::UnknownCommand(const TRequestView& Request, TReplyWriter& Reply) {
  Log("UnknownCommand: sender = " + Request.Path("Header/Sender/HostName") +
      " command = " + Request.Command());
  Reply.Start(Request.MsgID());
  Reply.Fail("unknown class or command", ErrorCode::Unknown);
}

// ---------------------------------------------------------------- handlers

void TBasicSvcMod::GetServerName(const TRequestView&, TReplyWriter& Reply) {
  Reply.Success();
  Reply.Node("HostName", FServerHostName);
}

namespace {

// The status of each module on one repeater host, asked once per host and
// request. The request carries the hosts the question already passed
// (under Repeater, as forwarding does), so a repeater that points back to
// a server on the way answers from its own state instead of asking again.
class TRepeaterStatus {
 public:
  TRepeaterStatus(TModuleHost& Host, const pugi::xml_document& Request) : FHost(Host) {
    FPassed = kovel::FindPath(Request, "Header/Repeater");
  }

  std::string Of(const std::string& ModuleName, const std::string& RepeaterHost) {
    auto it = FReplies.find(RepeaterHost);
    if (it == FReplies.end()) it = FReplies.emplace(RepeaterHost, Ask(RepeaterHost)).first;
    if (!it->second) return "OFFLINE";
    std::string status = kovel::GetPathText(*it->second, "Document/Modules/" + ModuleName);
    return status;
  }

 private:
  std::shared_ptr<pugi::xml_document> Ask(const std::string& RepeaterHost) {
    try {
      kovel::TSubRequest req("BASIC", "GetServerInfo");
      req.Flag("check_repeater", true);
      pugi::xml_node into = kovel::EnsurePath(req.Doc(), "Header/Repeater");
      for (pugi::xml_node h = FPassed.child("HostName"); h; h = h.next_sibling("HostName")) {
        into.append_copy(h);
      }
      kovel::AddRepeaterDoc(req.Doc());
      kovel::TSubReply r = FHost.CallOn(RepeaterHost, req);
      if (!r.Ok) return nullptr;
      auto doc = std::make_shared<pugi::xml_document>();
      doc->reset(r.Doc);
      return doc;
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  TModuleHost& FHost;
  pugi::xml_node FPassed;
  std::map<std::string, std::shared_ptr<pugi::xml_document>> FReplies;
};

}  // namespace

void TBasicSvcMod::GetServerInfo(const TRequestView& Request, TReplyWriter& Reply) {
  if (!SenderPermitted(Request)) {
    Reply.Fail("sender-host is not authorized");
    return;
  }
  // A question that already passed this server is answered from its own
  // state: asking the repeaters again would go round for ever.
  const bool checkRepeater = Request.Option("check_repeater") && !PassedThisHost(Request.Doc());
  TServerControl& control = Control();
  Reply.Success();

  std::string startupStamp;
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    startupStamp = FStartupModuleTimeStamp;
  }
  TXmlElement document = Reply.Block("Document");
  TXmlElement info = document.Add("ServerInfo");
  info.Add("ServerName", FOwnerName);
  info.Add("Version", FOwnerVersion);
  info.Add("ProgramFolder", FProgramFolder);
  info.Add("StartupTime", FStartupTime);
  info.Add("StartupModuleTimeStamp", startupStamp);
  info.Add("TotalCommandsExecuted", TotalCommandsExecuted());

  TXmlElement modules = document.Add("Modules");
  TMsgBackupMod* backup = control.MessageBackup();
  if (backup != nullptr && backup->Online()) {
    modules.Add("MessageBackup", "ONLINE").Attr("autobackup", backup->AutoBackup() ? "yes" : "no");
  } else {
    modules.Add("MessageBackup", "OFFLINE");
  }
  const TServerSettings& cfg = Host()->Config();
  TRepeaterStatus repeaters(*Host(), Request.Doc());
  for (const auto& entry : BasicModuleTable()) {
    const std::string_view name = entry.Name;
    if (control.ModuleOnline(name)) {
      modules.Add(name, "ONLINE");
      continue;
    }
    if (name != "WEBPROXY" && name != "LAST" && checkRepeater) {
      auto r = cfg.RepeaterFor(entry.Section);
      if (r && r->UseRepeater) {
        modules.Add(name, repeaters.Of(std::string(name), r->RepeaterHost));
        continue;
      }
    }
    modules.Add(name, "OFFLINE");
  }
}

void TBasicSvcMod::StartupModules(const TRequestView& Request, TReplyWriter& Reply) {
  TServerControl& control = Control();
  std::string target = Request.Path("Request/TargetClass");
  Log(target.empty() ? "StartupModules: start..." : "StartupModules: start... module = " + target);
  if (auto cache = DocCache(); cache && cache->Enabled()) cache->DC_Reset();
  std::string upperTarget = kovel::XmtUpperCase(target);
  const TServerSettings& cfg = Host()->Config();
  for (const auto& entry : BasicModuleTable()) {
    if (std::string(entry.Name) == "LAST") continue;
    if (!upperTarget.empty() && upperTarget != entry.Name) continue;
    // The switch is set whether or not the module still runs: one that
    // was switched off and is waiting for the monitor to stop it must
    // keep running after this Success.
    if (cfg.AutoOnlineFor(entry.Section)) control.SwitchModule(entry.Name, true);
  }
  if (target.empty()) control.SwitchModule("LAST", true);
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    FStartupModuleTimeStamp = kovel::NowText("yyyy/mm/dd hh:nn:ss");
  }
  Reply.Success();
}

void TBasicSvcMod::ShutdownModules(const TRequestView& Request, TReplyWriter& Reply) {
  TServerControl& control = Control();
  std::string target = Request.Path("Request/TargetClass");
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    FStartupModuleTimeStamp.clear();
    FShutdownUserMessage = Request.Path("Request/ShutdownUserMessage");
  }
  Log(target.empty() ? "ShutdownModules: start..." : "ShutdownModules: start... module = " + target);
  std::string upperTarget = kovel::XmtUpperCase(target);
  for (const auto& entry : BasicModuleTable()) {
    if (std::string(entry.Name) == "LAST") continue;
    if (!upperTarget.empty() && upperTarget != entry.Name) continue;
    control.SwitchModule(entry.Name, false);
  }
  if (target.empty()) control.SwitchModule("LAST", false);
  Reply.Success();
}

void TBasicSvcMod::ServiceHalt(const TRequestView& Request, TReplyWriter& Reply) {
  std::string sender = RequestSender(Request);
  if (Request.InquirePermission() && !CheckInquireParmission(sender)) {
    throw EBasicModError("sender-host is not authorized");
  }
  Control().Halt();
  Log("Halt: halt requested, sender = " + sender);
  Reply.Success();
}

bool TBasicSvcMod::PauseWhileServing(std::chrono::milliseconds Time) const {
  const auto until = std::chrono::steady_clock::now() + Time;
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    if (!Online() || !Control().ServerOnline()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
}

std::string TBasicSvcMod::ModuleStatus(const std::string& Name) {
  if (Name.empty()) throw EBasicModError("ModuleName is null");
  kovel::TSubReply r = Host()->Call(kovel::TSubRequest("BASIC", "GetServerInfo"));
  if (!r.Ok) throw EBasicModError("GetServerInfo failed");
  return r.Path("Document/Modules").child(Name.c_str()).text().get();
}

void TBasicSvcMod::RestartModule(const TRequestView& Request, TReplyWriter& Reply) {
  // A max_wait that is not a whole number is answered by the transport,
  // as a handler failure.
  int64_t maxWait = 60;
  if (std::string text = Request.Attr("max_wait"); !text.empty()) {
    try {
      maxWait = TRequestView::ParseInt(text, INT32_MIN, INT32_MAX, "max_wait");
    } catch (const ERequestValue& e) {
      throw ETransportFault(e.what());
    }
  }
  (void)Control();  // raises outside the service
  std::string target = Request.Path("Request/TargetClass");
  // The status element carries the upper-case name, whatever case the
  // request used, so the waits ask for that.
  std::string name = kovel::XmtUpperCase(target);
  const EBasicModError stopping("RestartModule interrupted: the server is stopping");
  // Every step goes through this server's own dispatcher, in-process, and
  // every wait ends as soon as the server stops.
  if (!name.empty() &&
      Host()->Call(kovel::TSubRequest("BASIC", "ShutdownModules").Elem("TargetClass", name)).Ok) {
    // The monitor stops the module on its next tick; wait for it, but not
    // for ever (a module the server does not have never reports "OFFLINE").
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (!PauseWhileServing(std::chrono::milliseconds(500))) throw stopping;
      if (ModuleStatus(name) == "OFFLINE" || std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (!name.empty()) Host()->Call(kovel::TSubRequest("BASIC", "StartupModules").Elem("TargetClass", name));
  int64_t counter = 0;
  for (;;) {
    ++counter;
    Log("RestartModule: waiting for module startup, class = " + target);
    if (counter >= maxWait) throw EBasicModError("max_wait exceeded");
    if (!PauseWhileServing(std::chrono::milliseconds(1000))) throw stopping;
    if (ModuleStatus(name) == "ONLINE") break;
  }
  Reply.Success();
}

}  // namespace castra
