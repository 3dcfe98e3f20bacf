// The steps the COUNTER store handlers (series strings, string lists,
// statistics data, permanent parameters) wrap their work in, inside the
// module's handler frame: the sender check for requests marked
// inquire_permission="yes", the locks the command needs (TStoreLocks), the
// worker, and the reply -- "Success" with UsedDB and the store's own
// elements and payload block. A failure is raised to the frame, which
// answers "Fail" with its text and logs it under the handler's name.
//
// A lock is held only where it guards something the command shares with
// others: a string list's numbering, a permanent parameter, a deletion
// that must not meet an addition in flight. Independent additions (a new
// sample, a new series string) hold no lock across their database round
// trip, so they never wait for each other.
//
//   void TCounterSvcMod::SearchSeriesString(const TRequestView& Request, TReplyWriter& Reply) {
//     RunStoreWork(Request, Reply, SenderPermitted(Request), nullptr, worker);
//   }
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "Castra/data/NameLocks.h"
#include "Castra/data/PoolTickets.h"
#include "Castra/data/StoreGate.h"
#include "Castra/data/StoreQuery.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// What a store worker hands back besides its reservation's ticket.
struct TStoreResult {
  // Reply elements after UsedDB, in order (Count, Value, BreakList, ...).
  std::vector<std::pair<std::string, std::string>> Nodes;
  // The payload block at the end of the reply (List/Records/...), made on
  // first use; none when the worker never asks for it. Block names the
  // block's element (Document for an aggregate); List() is Block("List").
  TXmlElement Block(std::string_view Name);
  TXmlElement List() { return Block("List"); }
  pugi::xml_document Payload;
};

// The store logic of one handler, run in the open transaction of Session:
// it reads the request, runs the command (the request's Command text) and
// fills Out.
using TStoreBody = void (*)(TStoreSession& Session, const TRequestView& Request,
                            const std::string& Command, TStoreResult& Out);

// A store worker: runs the command (the request's Command text) and
// returns the ticket of the reservation it used (the reply's UsedDB).
using TStoreWorker =
    std::function<TPoolTicket(const TRequestView& Request, const std::string& Command, TStoreResult& Out)>;

// What a store command holds around its worker, each part only when
// given, taken in this order and each waited at most
// COUNTER_MUTEX_WAIT_MS: the module's (or the store's) named mutex, the
// store table's gate (shared for an addition, exclusive for a change that
// reads across the table), the lock of one name (a string list's
// channel).
struct TStoreLocks {
  platform::NamedMutex* Mutex = nullptr;
  TStoreGate* Gate = nullptr;
  bool Exclusive = false;
  TNameLocks* Names = nullptr;
  std::string Name;
};

// Runs Worker with the store's steps and writes its "Success" reply.
// Permitted is the module's sender check of the request
// (SenderPermitted); false raises "sender-host is not authorized" before
// the worker runs. Locks are held around the worker.
void RunStoreWork(const TRequestView& Request, TReplyWriter& Reply, bool Permitted, const TStoreLocks& Locks,
                  const TStoreWorker& Worker);
// The same with ModuleMutex alone (none when null).
void RunStoreWork(const TRequestView& Request, TReplyWriter& Reply, bool Permitted,
                  platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker);

// How long the COUNTER module waits for its mutex.
inline constexpr long long COUNTER_MUTEX_WAIT_MS = 3000;

}  // namespace castra
