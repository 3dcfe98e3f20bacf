/*
 * Runs one store command between its sender check and its reply. The worker fills a local result
 * and returns a pool ticket while the locks are held; the reply is written only after that, so a
 * worker that throws leaves it untouched.
 */
#include "Castra/data/StoreHandlerFrame.h"

#include <optional>

#include "Castra/core/JobAbort.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

TXmlElement TStoreResult::Block(std::string_view Name) {
  pugi::xml_node block = Payload.document_element();
  // The first call fixes the element's name: after Block("Document"), List() returns that same
  // Document element.
  if (!block) block = Payload.append_child(std::string(Name).c_str());
  return TXmlElement(block);
}

void RunStoreWork(const TRequestView& Request, TReplyWriter& Reply, bool Permitted, const TStoreLocks& Locks,
                  const TStoreWorker& Worker) {
  if (!Permitted) throw EJobAbort("sender-host is not authorized");
  const std::string command = Request.Command();
  TStoreResult result;
  TPoolTicket usedDB;
  {
    std::optional<kovel::NamedLockGuard> lock;
    if (Locks.Mutex != nullptr) lock.emplace(*Locks.Mutex, COUNTER_MUTEX_WAIT_MS);
    TStoreGate::Hold gate(Locks.Gate, Locks.Exclusive, COUNTER_MUTEX_WAIT_MS);
    TNameLocks::Hold name(Locks.Names, Locks.Name, COUNTER_MUTEX_WAIT_MS);
    usedDB = Worker(Request, command, result);
    // Let go in the reverse of the order taken, so copying a long payload into the reply keeps no
    // other command waiting.
    name.Leave();
    gate.Leave();
    if (lock) lock->Leave();
  }
  Reply.Success();
  Reply.Node("UsedDB", usedDB);
  for (const auto& [node, value] : result.Nodes) Reply.Node(node, value);
  if (pugi::xml_node list = result.Payload.document_element()) Reply.CopyBlock(list);
}

void RunStoreWork(const TRequestView& Request, TReplyWriter& Reply, bool Permitted,
                  platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker) {
  TStoreLocks locks;
  locks.Mutex = ModuleMutex;
  RunStoreWork(Request, Reply, Permitted, locks, Worker);
}

}  // namespace castra
