// The request dispatcher: the one entry through which every request reaches
// a service module, from the listener's connection threads and from
// in-process calls alike.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/DispatchContext.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/core/RoutingTable.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

void TNVAppService::ServiceDispatcher(void* Sender, kovel::Lines& InputDoc, kovel::Lines& OutputDoc,
                                      const std::string& PeerIPAddr) {
  (void)Sender;
  // The parsed copy: handlers, cache, hook and message backup all get this
  // document, never InputDoc itself. A request that does not parse raises
  // to the transport, which answers it as a handler failure.
  pugi::xml_document doc;
  kovel::LoadLines(doc, InputDoc);
  Dispatch(doc, OutputDoc, PeerIPAddr);
}

void TNVAppService::Dispatch(pugi::xml_document& doc, kovel::Lines& OutputDoc,
                             const std::string& PeerIPAddr) {
  TConfigMod& cfg = *ConfigValue;
  TBasicSvcMod* basic = BasicSvcMod;
  TMsgBackupMod* backup = MsgBackupMod;

  std::string command = kovel::GetPathText(doc, "Request/Command");
  std::string cls = kovel::GetPathText(doc, "Request/Class");
  std::string passString = kovel::GetPathText(doc, "Request/PassString");
  std::string stamp = kovel::TimeStampStr();

  // 2. The sender's address, as the listener saw it.
  if (!PeerIPAddr.empty()) kovel::SetPathText(doc, "Header/PeerIPAddr", PeerIPAddr);

  // 3. Message backup of the request.
  bool backupOnline = backup != nullptr && backup->Online();
  bool backupAsked = false;
  if (backupOnline) {
    std::string mark = kovel::GetPathText(doc, "Request/MessageBackup");
    char m = mark.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(mark[0])));
    backupAsked = backup->AutoBackup() || m == 'Y' || m == 'T';
    if (backupAsked) backup->ReqMsgBackup(doc, stamp);
  }

  bool basicOnline = basic != nullptr && basic->Online();
  // 4. Count it.
  if (basicOnline) basic->IncExecCntr();

  // 5. Time stamp check.
  if (cfg.TimeStampMargin > 0) {
    // A date that does not read raises to the transport, as for a request
    // that does not parse.
    auto sent = kovel::XmtStrToDateTime(kovel::GetPathText(doc, "Header/Date") + " " +
                                        kovel::GetPathText(doc, "Header/Time"));
    // Whole seconds on both sides, as the header carries them.
    long long diff = std::llabs(static_cast<long long>(std::time(nullptr)) -
                                static_cast<long long>(std::chrono::system_clock::to_time_t(sent)));
    if (diff > cfg.TimeStampMargin) {
      Log("ServiceMain", "*ERROR* requested timestamp value had been expired");
      cls = "OVERRIDE_ABORT_CLASS";
    }
  }

  // 6. Routing.
  bool handled = false;
  bool answeredHere = false;  // forwarded or offline: steps 7 to 10 are skipped
  std::string upperClass = kovel::XmtUpperCase(cls);
  const TRouteClass* route = FindRouteClass(upperClass);
  TServiceModule* module = route ? FindModule(route->ClassName) : nullptr;

  auto answerOffline = [&]() {
    std::optional<TRepeaterSetting> repeater;
    if (route->HasRepeater) repeater = cfg.RepeaterFor(route->Section);
    if (basicOnline && repeater && repeater->UseRepeater) {
      basic->RepeatRequest(repeater->RepeaterHost, cfg.RepeaterPortNumber, doc, OutputDoc);
    } else {
      kovel::BuildReplySkel(kovel::GetPathText(doc, "Header/MsgID"), OutputDoc);
      basic->SetReplayServiceNotReady(cls, OutputDoc);
    }
    handled = true;
    answeredHere = true;
  };

  if (route != nullptr && module != nullptr) {
    if (route->ClassName == "BASIC") {
      if (basicOnline) {
        std::string handler = FindRouteHandler(*route, command);
        if (!handler.empty() && module->HasHandler(handler)) {
          handled = module->CallHandler(handler, doc, OutputDoc);
        }
      }
    } else if (!module->Online()) {
      answerOffline();
    } else {
      std::string handler = FindRouteHandler(*route, command);
      if (!handler.empty() && module->HasHandler(handler)) {
        // 7. The reply document cache around a few commands.
        std::shared_ptr<TKOVELDocCache> cache =
            (cfg.DocumentCache && basic != nullptr) ? basic->DocCache() : nullptr;
        if (cache != nullptr && !cache->Enabled()) cache = nullptr;
        std::string uid = kovel::GetPathText(doc, "Request/UID");
        bool called = true;
        if (cache != nullptr && route->ClassName == "USER" && command == "GetUser") {
          if (cache->UseCacheDocument(uid, "USER", OutputDoc)) {
            handled = true;
          } else {
            DispatchContext::ResetDocAcquired();
            called = module->CallHandler(handler, doc, OutputDoc);
            if (called && DispatchContext::DocAcquired()) cache->StoreCacheDocument(uid, "USER", OutputDoc);
          }
        } else if (cache != nullptr && route->ClassName == "USER" &&
                   (command == "ReplaceUser" || command == "DeleteUser")) {
          cache->RemoveCacheDocument(uid, "USER");
          called = module->CallHandler(handler, doc, OutputDoc);
        } else if (cache != nullptr && route->ClassName == "ALARM" && command == "GetCachedAlarmList") {
          if (cache->UseCacheDocument("CACHEDALARMLIST", "ALARM", OutputDoc)) {
            handled = true;
          } else {
            called = module->CallHandler(handler, doc, OutputDoc);
            if (called) cache->StoreCacheDocument("CACHEDALARMLIST", "ALARM", OutputDoc);
          }
        } else {
          called = module->CallHandler(handler, doc, OutputDoc);
          if (called && cache != nullptr) {
            if (route->ClassName == "USER" && (command == "DelayCommit" || command == "DelayRollback")) {
              cache->RemoveCacheDocument(uid, "USER");
            } else if (route->ClassName == "ALARM" && command != "FindDeviceByName" &&
                       command != "FindDeviceNameByHost" && command != "GetAlarmDeviceFileName" &&
                       command != "GetAlarmDeviceList" && command != "AllAlarmOFF") {
              cache->RemoveCacheDocument("CACHEDALARMLIST", "ALARM");
            }
          }
        }
        if (!called) {
          // The module went offline between the test and the call.
          answerOffline();
        } else {
          handled = true;
        }
      }
    }
  }

  if (!answeredHere) {
    // 8. Replication hook.
    if (handled && PostCommandHook && cfg.Transfer_AutoTransfer) {
      TServiceModule* transfer = FindModule("TRANSFER");
      if (transfer != nullptr && transfer->Online()) PostCommandHook(doc, OutputDoc);
    }
    // 9. Default repeater.
    if (!handled && basicOnline && cfg.UseDefaultRepeater && !cfg.DefaultRepeaterHost.empty()) {
      basic->RepeatRequest(cfg.DefaultRepeaterHost, cfg.RepeaterPortNumber, doc, OutputDoc);
      handled = true;
    }
    // 10. Nobody took it.
    if (!handled) {
      if (basicOnline) {
        basic->UnknownCommand(doc, OutputDoc);
      } else {
        kovel::BuildReplySkel(kovel::GetPathText(doc, "Header/MsgID"), OutputDoc);
        kovel::SetReplyResult(OutputDoc, "Fail", "BASIC module is down", "SVC01002");
      }
    }
  }

  // 11. Echo the pass string.
  if (!passString.empty() && !OutputDoc.empty()) kovel::AddReplyNode("PassString", passString, OutputDoc);

  // 12. Message backup of the reply.
  if (backupOnline && backup->Online() && (backup->AutoBackup() || backupAsked)) {
    backup->RplMsgBackup(doc, OutputDoc, stamp);
  }
}

}  // namespace castra
