#include "Castra/data/StoreHandlerFrame.h"

#include <optional>

#include "Castra/core/HostPermission.h"
#include "Castra/core/NVAppService.h"
#include "Castra/data/JobAbort.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

bool RunStoreHandler(pugi::xml_document& Request, kovel::Lines& Reply, const std::string& Prefix,
                     platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker) {
  const std::string command = kovel::GetPathText(Request, "Request/Command");
  TRequestView view(Request);
  const bool inquire = view.InquirePermission();
  const std::string sender = NVAppService != nullptr ? RequestSender(*NVAppService, view) : "";
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    if (inquire && (NVAppService == nullptr || !CheckInquireParmission(*NVAppService, sender, "COUNTER"))) throw EJobAbort("sender-host is not authorized");
    TStoreResult result;
    int usedDB;
    {
      std::optional<kovel::NamedLockGuard<EJobAbort>> lock;
      if (ModuleMutex != nullptr) lock.emplace(*ModuleMutex, COUNTER_MUTEX_WAIT_MS);
      usedDB = Worker(Request, command, result);
      if (lock) lock->Leave();
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("UsedDB", std::to_string(usedDB), Reply);
    for (const auto& [node, value] : result.Nodes) kovel::AddReplyNode(node, value, Reply);
    if (!result.List.empty()) kovel::AppendXMLList(result.List, Reply);
  } catch (const std::exception& e) {
    SvcLogMsg("COUNTER", Prefix + ":*EXCEPTION* " + e.what());
    kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
    kovel::SetReplyResult(Reply, "Fail", e.what(), "ERR01001");
  }
  return true;
}

}  // namespace castra
