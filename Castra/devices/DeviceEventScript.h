// Running a device event script: SCRIPT ExecuteScript, in-process, with
// the script's name and the event's data as the key/value items of the
// payload block List/Params (plain texts; the request carries them in the
// protocol's text escaping, which the script engine undoes).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace castra {
class TModuleHost;
}

namespace castra::devices {

using TScriptParams = std::vector<std::pair<std::string, std::string>>;

// Runs Script to its end on the calling thread. A run that finds every
// script state taken asks again until StateWait has passed, so an event
// waits for a free state rather than being lost to a busy moment. Returns
// "" on success, else the failure's text (unescaped).
std::string RunEventScript(TModuleHost& Host, const std::string& Script, const TScriptParams& Params,
                           std::chrono::milliseconds StateWait = std::chrono::seconds(30));

// A port's event-script runner on Host: runs Script by RunEventScript and
// logs a failure under LogName as "<Script>:*ERROR* ExecuteScript failed,
// msg = <text>".
std::function<void(const std::string& Script, const TScriptParams& Params)> EventScriptRunner(
    TModuleHost& Host, std::string LogName);

// One log line under Module: through Host's log, or the process log front
// when there is no host (a module a test started on its own).
void LogUnder(TModuleHost* Host, const std::string& Module, const std::string& Text);
// A port's log: lines under LogName, as LogUnder writes them.
std::function<void(const std::string& Text)> PortLogTo(TModuleHost* Host, std::string LogName);

}  // namespace castra::devices
