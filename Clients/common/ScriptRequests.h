// The SCRIPT requests of the client programs: the script list and the
// runs of the script tester, the task list of the task viewer and the
// stop of a task.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// Key and value pairs of a run's parameters or of its stored results.
using TScriptPairs = std::vector<std::pair<std::string, std::string>>;

// SCRIPT SelectAllScript: the script names, in the server's order.
TRequestResult<std::vector<std::string>> SelectAllScript(const TServerLink& Link);

// The request of a run of Name: SCRIPT ExecuteScript with
// result_records="yes", or ForkExecuteScript; Params go as List/Params
// with one Item (Key, Value) per pair, each escaped for the protocol.
kovel::TSubRequest ScriptRunRequest(const std::string& Name, const TScriptPairs& Params, bool Fork);
// SCRIPT ExecuteScript: what the run stored with script_result
// (List/ResultRecords), keys and values unescaped.
TRequestResult<TScriptPairs> ExecuteScript(const TServerLink& Link, const std::string& Name,
                                           const TScriptPairs& Params);
// SCRIPT ForkExecuteScript: the run starts; nothing comes back.
TRequestOutcome ForkExecuteScript(const TServerLink& Link, const std::string& Name, const TScriptPairs& Params);

// One pool state of SCRIPT JobRoster.
struct TTaskRow {
  std::string Active, TaskID, IDX, LastReserved, Signal, ShortName, ScriptName;
};
// SCRIPT JobRoster with active_only="yes" or "no".
TRequestResult<std::vector<TTaskRow>> JobRoster(const TServerLink& Link, bool ActiveOnly);

// SCRIPT KillTask (TaskID escaped for the protocol, Signal "9").
TRequestOutcome KillTask(const TServerLink& Link, const std::string& TaskID);

}  // namespace castra::client
