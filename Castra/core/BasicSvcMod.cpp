#include "Castra/core/BasicSvcMod.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <thread>

#include "Castra/core/BasicUtility.h"
#include "Castra/core/HandlerFrame.h"
#include "Castra/core/HostPermission.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/NVAppService.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/NVUtils.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

std::string MsgIdOf(const pugi::xml_document& doc) { return kovel::GetPathText(doc, "Header/MsgID"); }

}  // namespace

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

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
  RegisterHandler("GetServerName", [this](auto& q, auto& r) { return GetServerName(q, r); });
  RegisterHandler("GetServerInfo", [this](auto& q, auto& r) { return GetServerInfo(q, r); });
  RegisterHandler("StartupModules", [this](auto& q, auto& r) { return StartupModules(q, r); });
  RegisterHandler("ShutdownModules", [this](auto& q, auto& r) { return ShutdownModules(q, r); });
  RegisterHandler("ServiceHalt", [this](auto& q, auto& r) { return ServiceHalt(q, r); });
  RegisterHandler("RestartModule", [this](auto& q, auto& r) { return RestartModule(q, r); });
  RegisterBasicUtility(*this);
}

TBasicSvcMod::~TBasicSvcMod() = default;

void TBasicSvcMod::Log(const std::string& Text, int Level) { SvcLogMsg("BASIC", Text, Level); }

void TBasicSvcMod::StartupFromConfig(TNVAppService& Service) {
  Startup(OWNER_NAME, "1.0", Service.ConfigValue->ConfigFolderName);
}

void TBasicSvcMod::Startup(const std::string& OwnerName, const std::string& OwnerVerStr,
                           const std::string& ProgFolder) {
  char host[256] = {0};
  FServerHostName = gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
  FOwnerName = OwnerName;
  FOwnerVersion = OwnerVerStr;
  FProgramFolder = ProgFolder;
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    FStartupModuleTimeStamp.clear();
    FShutdownUserMessage.clear();
  }
  if (!FBasicMutexHandle.IsOpen()) {
    FBasicMutexHandle = platform::NamedMutex(OwnerName + "NVBasicMutex");
    if (!FBasicMutexHandle.IsOpen()) {
      throw EBasicModError("could not create mutex, " + OwnerName + "NVBasicMutex");
    }
  }
  if (!FFileOPMutexHandle.IsOpen()) {
    FFileOPMutexHandle = platform::NamedMutex(OwnerName + "NVBasicFileOPMutex");
    if (!FFileOPMutexHandle.IsOpen()) {
      throw EBasicModError("could not create mutex, " + OwnerName + "NVBasicFileOPMutex");
    }
  }
  {
    kovel::NamedLockGuard<EBasicModError> lock(FBasicMutexHandle, 1000);
    FTotalCommandsExecuted = 0;
  }
  FStartupTime = NowText();
  std::atomic_store(&FDocCache, std::make_shared<TKOVELDocCache>());
  SetOnline(true);
  if (NVAppService != nullptr) {
    if (FCachePurgeTimer == 0) {
      FCachePurgeTimer =
          NVAppService->MainLoop().AddTimer(600000, [this] { CachePurgeTimerTimer(); }, false);
    }
    NVAppService->MainLoop().SetEnabled(FCachePurgeTimer, true);
  }
  Log("BASIC startup...");
}

void TBasicSvcMod::Shutdown() {
  if (NVAppService != nullptr && FCachePurgeTimer != 0) {
    NVAppService->MainLoop().SetEnabled(FCachePurgeTimer, false);
  }
  SetOnline(false);
  WaitForHandlers();
  std::atomic_store(&FDocCache, std::shared_ptr<TKOVELDocCache>());
  Log("BASIC shutdown.");
}

void TBasicSvcMod::CachePurgeTimerTimer() {
  auto cache = DocCache();
  if (Online() && cache && cache->Enabled()) cache->DC_Purge();
}

void TBasicSvcMod::StartupMe() {
  kovel::Lines req, reply;
  kovel::BuildCmdSkel("Basic", "StartupModules", req, false);
  std::string usedDB, errorText;
  if (!kovel::PerformKOVELCmdEx(nullptr, "localhost", NVAppService->ConfigValue->PortNumber, req,
                                reply, usedDB, errorText, true, NVAppService->Svr)) {
    throw EBasicModError("startup command failed");
  }
}

void TBasicSvcMod::IncExecCntr() {
  kovel::NamedLockGuard<EBasicModError> lock(FBasicMutexHandle, 1000);
  ++FTotalCommandsExecuted;
}

int64_t TBasicSvcMod::TotalCommandsExecuted() const {
  kovel::NamedLockGuard<EBasicModError> lock(FBasicMutexHandle, 1000);
  return FTotalCommandsExecuted;
}

std::string TBasicSvcMod::ShutdownUserMessage() const {
  std::lock_guard<std::mutex> lk(FTextMutex);
  return FShutdownUserMessage;
}

void TBasicSvcMod::RepeatRequest(const std::string& Host, int Port, pugi::xml_document& Document,
                                 kovel::Lines& ResultXML) {
  // A request that already passed this host would go round for ever
  // between servers that forward to each other: refuse it here.
  std::string self = kovel::XmtGetHostName();
  pugi::xml_node repeater = kovel::FindPath(Document, "Header/Repeater");
  for (pugi::xml_node h = repeater.child("HostName"); h; h = h.next_sibling("HostName")) {
    if (self == h.text().get()) {
      Log("RepeatRequest:*ERROR* forwarding loop, request already passed " + self, 7);
      kovel::BuildReplySkel(MsgIdOf(Document), ResultXML);
      kovel::SetReplyResult(ResultXML, "Fail", "repeater loop detected, host = " + self, "ERR01001");
      kovel::AddRepeater(ResultXML);
      return;
    }
  }

  kovel::Lines send = kovel::SaveLines(Document);
  kovel::AddRepeater(send);
  kovel::Lines recv;
  std::string usedDB, errorText;
  bool ok = kovel::PerformKOVELCmd(nullptr, Host, Port, send, recv, usedDB, errorText, true);
  ResultXML = recv;
  if (!ok && ResultXML.empty()) {
    kovel::BuildReplySkel(MsgIdOf(Document), ResultXML);
    kovel::SetReplyResult(ResultXML, "Fail", errorText, "ERR01001");
  }
  kovel::AddRepeater(ResultXML);
}

void TBasicSvcMod::SetReplayServiceNotReady(const std::string& ClassName,
                                            kovel::Lines& ReplyDocList) {
  std::string message = ShutdownUserMessage();
  if (!message.empty()) {
    kovel::SetReplyResult(ReplyDocList, "Fail", message, "SVC01001");
  } else {
    Log("SetReplayServiceNotReady:*ERROR* service not ready, class = " + ClassName, 7);
    kovel::SetReplyResult(ReplyDocList, "Fail", "service not ready", "SVC01001");
  }
}

void TBasicSvcMod::UnknownCommand(pugi::xml_document& Document, kovel::Lines& ResultXML) {
  Log("UnknownCommand: sender = " + kovel::GetPathText(Document, "Header/Sender/HostName") +
      " command = " + kovel::GetPathText(Document, "Request/Command"));
  kovel::BuildReplySkel(MsgIdOf(Document), ResultXML);
  kovel::SetReplyResult(ResultXML, "Fail", "unknown class or command", "SVC01003");
}

bool TBasicSvcMod::GetServerName(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  kovel::SetReplyResult(Reply, "Success", "", "");
  kovel::AddReplyNode("HostName", FServerHostName, Reply);
  return true;
}

namespace {

// The status of a module on its repeater host, "OFFLINE" on any failure.
std::string GetServerModuleInfoOnRepeater(const std::string& ModuleName,
                                          const std::string& RepeaterHost) {
  std::string result = "OFFLINE";
  try {
    kovel::Lines req, reply;
    kovel::BuildCmdSkel2("BASIC", "GetServerInfo", req, {"check_repeater=yes"});
    std::string usedDB, errorText;
    if (kovel::PerformKOVELCmd(nullptr, RepeaterHost, NVAppService->ConfigValue->PortNumber, req,
                               reply, usedDB, errorText, true)) {
      pugi::xml_document doc;
      kovel::LoadLines(doc, reply);
      pugi::xml_node n = kovel::FindPath(doc, "Document/Modules/" + ModuleName);
      result = n.text().get();
    }
  } catch (const std::exception&) {
    result = "OFFLINE";
  }
  return result;
}

}  // namespace

bool TBasicSvcMod::GetServerInfo(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  if (InquirePermissionAsked(Request) && !CheckInquireParmission(RequestSender(Request))) {
    kovel::SetReplyResult(Reply, "Fail", "sender-host is not authorized", "ERR01001");
    return true;
  }
  pugi::xml_node cmd = kovel::FindPath(Request, "Request/Command");
  bool checkRepeater = std::string(cmd.attribute("check_repeater").value()) == "yes";
  kovel::SetReplyResult(Reply, "Success", "", "");

  std::string startupStamp;
  {
    std::lock_guard<std::mutex> lk(FTextMutex);
    startupStamp = FStartupModuleTimeStamp;
  }
  kovel::Lines block = {
      "  <Document>",
      "    <ServerInfo>",
      "      <ServerName>" + FOwnerName + "</ServerName>",
      "      <Version>" + FOwnerVersion + "</Version>",
      "      <ProgramFolder>" + FProgramFolder + "</ProgramFolder>",
      "      <StartupTime>" + FStartupTime + "</StartupTime>",
      "      <StartupModuleTimeStamp>" + startupStamp + "</StartupModuleTimeStamp>",
      "      <TotalCommandsExecuted>" + std::to_string(TotalCommandsExecuted()) +
          "</TotalCommandsExecuted>",
      "    </ServerInfo>",
      "    <Modules>"};
  TMsgBackupMod* backup = NVAppService->MsgBackupMod;
  if (backup != nullptr && backup->Online()) {
    block.push_back(std::string("      <MessageBackup autobackup=\"") +
                    (backup->AutoBackup() ? "yes" : "no") + "\">ONLINE</MessageBackup>");
  } else {
    block.push_back("      <MessageBackup>OFFLINE</MessageBackup>");
  }
  const TConfigMod& cfg = *NVAppService->ConfigValue;
  for (const auto& entry : BasicModuleTable()) {
    TServiceModule* m = NVAppService->FindModule(entry.Name);
    std::string name = entry.Name;
    std::string status = "OFFLINE";
    if (m != nullptr && m->Online()) {
      status = "ONLINE";
    } else if (name != "WEBPROXY" && name != "LAST" && checkRepeater) {
      auto r = cfg.RepeaterFor(entry.Section);
      if (r && r->UseRepeater) status = GetServerModuleInfoOnRepeater(name, r->RepeaterHost);
    }
    block.push_back("      <" + name + ">" + status + "</" + name + ">");
  }
  block.push_back("    </Modules>");
  block.push_back("  </Document>");
  kovel::AppendXMLList(block, Reply);
  return true;
}

bool TBasicSvcMod::StartupModules(pugi::xml_document& Request, kovel::Lines& Reply) {
  static const THandlerLog kLog{"BASIC", "BASIC", 7};
  return RunHandler(Request, Reply, "ERR01001", [&] {
    std::string target = kovel::GetPathText(Request, "Request/TargetClass");
    Log(target.empty() ? "StartupModules: start..." : "StartupModules: start... module = " + target);
    if (auto cache = DocCache(); cache && cache->Enabled()) cache->DC_Reset();
    std::string upperTarget = kovel::XmtUpperCase(target);
    const TConfigMod& cfg = *NVAppService->ConfigValue;
    for (const auto& entry : BasicModuleTable()) {
      if (std::string(entry.Name) == "LAST") continue;
      if (!upperTarget.empty() && upperTarget != entry.Name) continue;
      // The switch is set whether or not the module still runs: one that
      // was switched off and is waiting for the monitor to stop it must
      // keep running after this Success.
      TServiceModule* m = NVAppService->FindModule(entry.Name);
      if (m != nullptr && cfg.AutoOnlineFor(entry.Section)) m->SetOnlineSwitch(true);
    }
    if (target.empty()) {
      if (TServiceModule* last = NVAppService->FindModule("LAST")) last->SetOnlineSwitch(true);
    }
    {
      std::lock_guard<std::mutex> lk(FTextMutex);
      FStartupModuleTimeStamp = NowText();
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
  }, &kLog);
}

bool TBasicSvcMod::ShutdownModules(pugi::xml_document& Request, kovel::Lines& Reply) {
  static const THandlerLog kLog{"BASIC", "BASIC", 7};
  return RunHandler(Request, Reply, "ERR01001", [&] {
    std::string target = kovel::GetPathText(Request, "Request/TargetClass");
    {
      std::lock_guard<std::mutex> lk(FTextMutex);
      FStartupModuleTimeStamp.clear();
      FShutdownUserMessage = kovel::GetPathText(Request, "Request/ShutdownUserMessage");
    }
    Log(target.empty() ? "ShutdownModules: start..." : "ShutdownModules: start... module = " + target);
    std::string upperTarget = kovel::XmtUpperCase(target);
    for (const auto& entry : BasicModuleTable()) {
      if (std::string(entry.Name) == "LAST") continue;
      if (!upperTarget.empty() && upperTarget != entry.Name) continue;
      if (TServiceModule* m = NVAppService->FindModule(entry.Name)) m->SetOnlineSwitch(false);
    }
    if (target.empty()) {
      if (TServiceModule* last = NVAppService->FindModule("LAST")) last->SetOnlineSwitch(false);
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
  }, &kLog);
}

bool TBasicSvcMod::ServiceHalt(pugi::xml_document& Request, kovel::Lines& Reply) {
  static const THandlerLog kLog{"BASIC", "BASIC", 7};
  return RunHandler(Request, Reply, "ERR01001", [&] {
    std::string sender = RequestSender(Request);
    if (InquirePermissionAsked(Request) && !CheckInquireParmission(sender)) {
      throw EBasicModError("sender-host is not authorized");
    }
    NVAppService->HaltSwitch = true;
    Log("Halt: halt requested, sender = " + sender);
    kovel::SetReplyResult(Reply, "Success", "", "");
  }, &kLog);
}

bool TBasicSvcMod::RestartModule(pugi::xml_document& Request, kovel::Lines& Reply) {
  // A max_wait that is not a whole number leaves the handler: the
  // transport answers it as a handler failure.
  pugi::xml_node cmd = kovel::FindPath(Request, "Request/Command");
  std::string maxWaitText = cmd.attribute("max_wait").value();
  int maxWait = 60;
  if (!maxWaitText.empty()) {
    size_t pos = 0;
    maxWait = std::stoi(maxWaitText, &pos);
    if (pos != maxWaitText.size()) throw EBasicModError("'" + maxWaitText + "' is not a valid integer value");
  }
  return RunHandler(Request, Reply, "ERR01001", [&] {
    std::string target = kovel::GetPathText(Request, "Request/TargetClass");
    // The status element carries the upper-case name, whatever case the
    // request used, so the waits ask for that.
    std::string name = kovel::XmtUpperCase(target);
    int port = NVAppService->ConfigValue->PortNumber;
    std::string self = NVAppService->SelfHost();
    kovel::NVShutdownModule(self, port, name);
    kovel::NVStartupModule(self, port, name);
    int counter = 0;
    for (;;) {
      ++counter;
      Log("RestartModule: waiting for module startup, class = " + target);
      if (counter >= maxWait) throw EBasicModError("max_wait exceeded");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (kovel::NVGetModuleStatus(self, port, name) == "ONLINE") break;
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
  }, nullptr);
}

}  // namespace castra
