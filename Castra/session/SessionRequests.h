// Requests to this server for the SESSION service's own chains of steps
// (certify, duplicate, the bulk session commands, the emulated session
// lists, the watch script) and the two global-parameter requests other
// modules make. Each is an ordinary request that the host runs in-process
// through the dispatcher, on the calling thread, so the module it names
// must be online.
//
// Texts are passed plain: the session- and global-parameter forms below
// escape keys and values for the request and unescape the values read
// back. Each of those raises std::runtime_error with the text named below
// when the request cannot be delivered or its Result is not "Success".
#pragma once

#include <string>
#include <vector>

#include "Castra/core/ModuleHost.h"

namespace castra {

// SESSION "IncGlobalParam"; the new value. "IncGlobalParam failed".
// SESSION "UpdateGlobalParam". "UpdateGlobalParam failed".
// Both are asked of Host, the calling module's own; while SESSION is not
// online there they fail.
std::string NVIncGlobalParam(TModuleHost* Host, const std::string& Key);
void NVSetGlobalParam(TModuleHost* Host, const std::string& Key, const std::string& Value);

// Session parameters of one session ("GetSessionParam failed",
// "UpdateSessionParam failed", "IncSessionParam failed",
// "ClearSessionParams failed"). ClearSessionParam removes every line that
// begins with Key.
std::string GetSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key, bool AfterDelete);
void SetSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key,
                     const std::string& Value);
std::string IncSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key);
void ClearSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key);

}  // namespace castra
