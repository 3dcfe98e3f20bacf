// Running a named event script: what every event source of the server
// (device receptions, timers, mail, gateways) does to let a script react.
//
// RunEventScript sends SCRIPT ExecuteScript to this server in-process, on
// the calling thread, with the event's data as the parameter list, exactly
// as a client's request would run it (so an offline SCRIPT answers "service
// not ready", or its repeater answers), and waits for the run to end.
// Threads that must not wait (a device's receive thread) hand the event to
// TScriptSvcMod::PostEventScript instead, which queues the same call on the
// script service's bounded queue and logs it when it has to drop it.
#pragma once

#include <string>
#include <vector>

#include "Castra/core/ModuleHost.h"

namespace castra::script {

// Params are plain texts (escaped here). With ResultRecords the reply
// carries the run's result pairs (List/ResultRecords). Never raises.
kovel::TSubReply RunEventScript(TModuleHost& Host, const std::string& ScriptName,
                         const std::vector<kovel::TNameValue>& Params, bool ResultRecords = false);

// The request RunEventScript sends.
kovel::TSubRequest EventScriptRequest(const std::string& ScriptName, const std::vector<kovel::TNameValue>& Params,
                               bool ResultRecords);

}  // namespace castra::script
