// The request dispatcher: the one entry through which every request reaches
// a service module, from the listener's connection threads and from
// in-process calls alike. One request passes these steps in order:
//   StampPeer        the sender's address into the header
//   BackupRequest    message backup of the request, when asked
//   Count            BASIC's command counter
//   CheckTimeStamp   an expired header routes the request nowhere
//   Route            class and command to the module's handler, through
//                    the reply cache; an offline module's request goes to
//                    its repeater or gets the not-ready answer
//   AfterHandler     replication hook, default repeater, unknown command
//   EchoPassString   the request's PassString back in the reply
//   BackupReply      message backup of the reply

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/HostPermission.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/core/ReplyCacheRules.h"
#include "Castra/core/RoutingTable.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// One request on its way through the dispatcher.
class TDispatch {
 public:
  TDispatch(TNVAppService& Service, const pugi::xml_document& Request, pugi::xml_document& Reply)
      : FSvc(Service),
        FCfg(*Service.ConfigValue),
        FBasic(Service.BasicSvcMod),
        FBackup(Service.MsgBackupMod),
        FDoc(Request),
        FView(Request),
        FReply(Reply) {}

  // The reply taken away as its bytes (the writer holds none afterwards).
  std::string ReplyBytes() { return FReply.TakeBytes(); }

  void Run() {
    FCommand = FView.Command();
    FClass = FView.Class();
    FPassString = FView.Path("Request/PassString");

    BackupRequest();
    FBasicOnline = FBasic != nullptr && FBasic->Online();
    Count();
    CheckTimeStamp();
    if (!Route()) AfterHandler();
    EchoPassString();
    BackupReply();
  }

 private:
  void BackupRequest() {
    FBackupOnline = FBackup != nullptr && FBackup->Online();
    if (!FBackupOnline) return;
    std::string mark = FView.Path("Request/MessageBackup");
    char m = mark.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(mark[0])));
    FBackupAsked = FBackup->AutoBackup() || m == 'Y' || m == 'T';
    if (FBackupAsked) FBackup->ReqMsgBackup(FDoc, Stamp());
  }

  // The time stamp that names the request's backup and its reply's, taken
  // when the first of them is written.
  const std::string& Stamp() {
    if (FStamp.empty()) FStamp = kovel::TimeStampStr();
    return FStamp;
  }

  void Count() {
    if (FBasicOnline) FBasic->IncExecCntr();
  }

  void CheckTimeStamp() {
    if (FCfg.TimeStampMargin <= 0) return;
    // A date that does not read raises to the transport, as for a request
    // that does not parse.
    auto sent = kovel::XmtStrToDateTime(FView.Path("Header/Date") + " " + FView.Path("Header/Time"));
    // Whole seconds on both sides, as the header carries them. Now is read
    // from the clock every stamp is written from: time() reads the kernel's
    // coarse clock, which a few milliseconds into a second may still show
    // the one before, so a stamp written there just now would read a
    // second younger than it is.
    const auto now = std::chrono::system_clock::now();
    long long diff = std::llabs(static_cast<long long>(std::chrono::system_clock::to_time_t(now)) -
                                static_cast<long long>(std::chrono::system_clock::to_time_t(sent)));
    if (diff > FCfg.TimeStampMargin) {
      FSvc.Log("ServiceMain", "*ERROR* requested timestamp value had been expired");
      FClass = "OVERRIDE_ABORT_CLASS";
    }
  }

  // True when the request was answered for an offline module (forwarded
  // or not ready): the steps after the handler are then skipped.
  bool Route() {
    FRoute = FindRouteClass(kovel::XmtUpperCase(FClass));
    TServiceModule* module = FRoute ? FSvc.FindModule(FRoute->ClassName) : nullptr;
    if (module == nullptr) return false;
    // The command is decided here once: the route names the handler, the
    // module finds it, and the call goes straight to it.
    if (FRoute->ClassName == "BASIC") {
      if (!FBasicOnline) return false;
      if (const TServiceModule::TEntry* handler = module->FindHandler(FindRouteHandler(*FRoute, FCommand))) {
        FHandled = module->CallHandler(*handler, FView, FReply);
      }
      return false;
    }
    if (!module->Online()) return AnswerOffline();
    const TServiceModule::TEntry* handler = module->FindHandler(FindRouteHandler(*FRoute, FCommand));
    if (handler == nullptr) return false;
    if (!CallThroughCache(*module, *handler)) {
      // The module went offline between the test and the call.
      return AnswerOffline();
    }
    FHandled = true;
    return false;
  }

  bool AnswerOffline() {
    std::optional<TRepeaterSetting> repeater;
    if (FRoute->HasRepeater) repeater = FCfg.RepeaterFor(FRoute->Section);
    if (FBasicOnline && repeater && repeater->UseRepeater) {
      FBasic->RepeatRequest(repeater->RepeaterHost, FCfg.RepeaterPortNumber, FDoc, FReply);
    } else {
      FReply.Start(FView.MsgID());
      FBasic->SetReplayServiceNotReady(FClass, FReply);
    }
    return true;
  }

  // Calls the handler under the reply cache's rule for the command. False
  // when the module was offline by the time of the call.
  bool CallThroughCache(TServiceModule& Module, const TServiceModule::TEntry& Handler) {
    TCacheRule rule = FindCacheRule(FRoute->ClassName, FCommand);
    std::shared_ptr<TKOVELDocCache> cache;
    if (rule.Action != TCacheAction::None && FCfg.DocumentCache && FBasic != nullptr) {
      cache = FBasic->DocCache();
      if (cache != nullptr && !cache->Enabled()) cache = nullptr;
    }
    if (cache == nullptr) return Module.CallHandler(Handler, FView, FReply);

    const std::string& kind = FRoute->ClassName;
    const std::string key = rule.UseUID ? FView.Path("Request/UID") : std::string(rule.FixedKey);
    switch (rule.Action) {
      case TCacheAction::Serve: {
        kovel::Lines cached;
        if (cache->UseCacheDocument(key, kind, cached)) {
          try {
            FReply.Assign(cached);
            return true;
          } catch (const kovel::EXMLDocError&) {
            cache->RemoveCacheDocument(key, kind);
          }
        }
        // A write of the key that drops it while the handler runs keeps
        // this reply out of the cache.
        const std::uint64_t drops = cache->DropCount(key, kind);
        if (!Module.CallHandler(Handler, FView, FReply)) return false;
        if (!rule.StoreWhenMarked || FReply.Cacheable()) {
          cache->StoreCacheDocument(key, kind, FReply.Lines(), drops);
        }
        return true;
      }
      case TCacheAction::DropAround: {
        // Before, so that no read during the write is served the old reply;
        // after, so that no read that ran beside the write stores it.
        cache->RemoveCacheDocument(key, kind);
        const bool called = Module.CallHandler(Handler, FView, FReply);
        cache->RemoveCacheDocument(key, kind);
        return called;
      }
      case TCacheAction::DropAfter:
        if (!Module.CallHandler(Handler, FView, FReply)) return false;
        cache->RemoveCacheDocument(key, kind);
        return true;
      case TCacheAction::None:
        break;
    }
    return Module.CallHandler(Handler, FView, FReply);
  }

  void AfterHandler() {
    // Replication hook (TRANSFER sets it when AutoTransfer is on).
    if (FHandled) {
      if (auto hook = FSvc.PostCommandHook()) (*hook)(FDoc, FReply.Doc());
    }
    // Default repeater.
    if (!FHandled && FBasicOnline && FCfg.UseDefaultRepeater && !FCfg.DefaultRepeaterHost.empty()) {
      FBasic->RepeatRequest(FCfg.DefaultRepeaterHost, FCfg.RepeaterPortNumber, FDoc, FReply);
      FHandled = true;
    }
    // Nobody took it.
    if (!FHandled) {
      if (FBasicOnline) {
        FBasic->UnknownCommand(FView, FReply);
      } else {
        FReply.Start(FView.MsgID());
        FReply.Fail("BASIC module is down", ErrorCode::BasicDown);
      }
    }
  }

  void EchoPassString() {
    if (!FPassString.empty() && !FReply.Empty()) FReply.Node("PassString", FPassString);
  }

  void BackupReply() {
    if (FBackupOnline && FBackup->Online() && (FBackup->AutoBackup() || FBackupAsked)) {
      FBackup->RplMsgBackup(FDoc, FReply.Doc(), Stamp());
    }
  }

  TNVAppService& FSvc;
  const TServerSettings& FCfg;
  TBasicSvcMod* FBasic;
  TMsgBackupMod* FBackup;
  const pugi::xml_document& FDoc;
  TRequestView FView;
  TReplyWriter FReply;

  std::string FCommand, FClass, FPassString, FStamp;
  const TRouteClass* FRoute = nullptr;
  bool FBackupOnline = false;
  bool FBackupAsked = false;
  bool FBasicOnline = false;
  bool FHandled = false;
};

// The peer the listener saw. A process of this machine that relays a
// document (a repeater, the HTTP gateway of another server here) has
// already stamped the peer it served: that one stays, so a relayed request
// is judged by its outside peer. A peer of another machine cannot name one.
void StampPeer(pugi::xml_document& Request, const std::string& PeerIPAddr) {
  if (PeerIPAddr.empty()) return;
  if (IsLoopbackAddress(PeerIPAddr) && !kovel::GetPathText(Request, "Header/PeerIPAddr").empty()) return;
  kovel::SetPathText(Request, "Header/PeerIPAddr", PeerIPAddr);
}

}  // namespace

void TNVAppService::DispatchDocument(void* Sender, pugi::xml_document& Request,
                                     pugi::xml_document& Reply, const std::string& PeerIPAddr,
                                     std::string* ReplyBytes) {
  (void)Sender;
  StampPeer(Request, PeerIPAddr);
  TDispatch dispatch(*this, Request, Reply);
  dispatch.Run();
  if (ReplyBytes != nullptr) *ReplyBytes = dispatch.ReplyBytes();
}

void TNVAppService::DispatchHere(const pugi::xml_document& Request, pugi::xml_document& Reply) {
  TDispatch(*this, Request, Reply).Run();
}

}  // namespace castra
