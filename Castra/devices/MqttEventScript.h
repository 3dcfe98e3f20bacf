// Runs one of the MQTT event scripts ("MQTT_PUBLISH",
// "MQTT_KEEP_ALIVE_TIMER") through SCRIPT ExecuteScript, in-process on the
// calling thread, and returns when the run has ended.
#pragma once

#include <string>
#include <vector>

#include "Castra/core/ModuleHost.h"

namespace castra {

// Params are plain texts; each value goes into the request with the
// protocol's text escaping, so the script reads it back unchanged. Never
// raises.
TCallResult MQTTRunEventScript(TModuleHost& Host, const std::string& ScriptName,
                               const std::vector<TNameValue>& Params);

}  // namespace castra
