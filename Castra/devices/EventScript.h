// Running a device event script: SCRIPT ExecuteScript, in-process, with
// the script's name and the event's data as the key/value items of the
// payload block List/Params (plain texts; the request carries them in the
// protocol's text escaping, which the script engine undoes).
#pragma once

#include <chrono>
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

}  // namespace castra::devices
