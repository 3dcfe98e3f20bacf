// The frame the COUNTER store handlers share (series strings, string
// lists, statistics data, permanent parameters): the sender check for
// requests marked inquire_permission="yes", the module mutex where the
// store needs it, the worker, and the reply -- "Success" with UsedDB and
// the store's own elements, or "Fail" with the failure's text and
// "ERR01001".
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/Lines.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// What a store worker hands back besides its session index.
struct TStoreResult {
  // Reply elements after UsedDB, in order (Count, Value, BreakList, ...).
  std::vector<std::pair<std::string, std::string>> Nodes;
  // Payload lines inserted before "</Message>" (a List block), or none.
  kovel::Lines List;
};

// A store worker: runs the command (the request's Command text) and
// returns the session index it used.
using TStoreWorker =
    std::function<int(pugi::xml_document& Request, const std::string& Command, TStoreResult& Out)>;

// Runs one store handler. Prefix names the handler in its log lines
// ("UpdateSeriesString:*EXCEPTION* ..."); ModuleMutex, when given, is held
// around the worker (waited at most 3000 ms). Always fills Reply with a
// complete reply and returns true.
bool RunStoreHandler(pugi::xml_document& Request, kovel::Lines& Reply, const std::string& Prefix,
                     platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker);

// How long the COUNTER module waits for its mutex.
inline constexpr long long COUNTER_MUTEX_WAIT_MS = 3000;

}  // namespace castra
