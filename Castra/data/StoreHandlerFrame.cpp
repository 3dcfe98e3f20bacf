#include "Castra/data/StoreHandlerFrame.h"

#include <optional>

#include "Castra/core/JobAbort.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

TXmlElement TStoreResult::Block(std::string_view Name) {
  pugi::xml_node block = Payload.document_element();
  if (!block) block = Payload.append_child(std::string(Name).c_str());
  return TXmlElement(block);
}

void RunStoreWork(const TRequestView& Request, TReplyWriter& Reply, bool Permitted,
                  platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker) {
  if (!Permitted) throw EJobAbort("sender-host is not authorized");
  const std::string command = Request.Command();
  TStoreResult result;
  int usedDB;
  {
    std::optional<kovel::NamedLockGuard> lock;
    if (ModuleMutex != nullptr) lock.emplace(*ModuleMutex, COUNTER_MUTEX_WAIT_MS);
    usedDB = Worker(Request, command, result);
    if (lock) lock->Leave();
  }
  Reply.Success();
  Reply.Node("UsedDB", usedDB);
  for (const auto& [node, value] : result.Nodes) Reply.Node(node, value);
  if (pugi::xml_node list = result.Payload.document_element()) Reply.CopyBlock(list);
}

}  // namespace castra
