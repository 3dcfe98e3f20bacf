// Requests to this server's SESSION service for other modules and for the
// SESSION service's own chains of steps. Each builds a fresh request and
// sends it in-process through the dispatcher, on the calling thread, so the
// SESSION module must be online. Texts are passed plain: they are escaped
// for the request and the values read back are unescaped.
//
// Each raises std::runtime_error with the text named below when the request
// cannot be delivered or its Result is not "Success".
#pragma once

#include <string>
#include <vector>

#include "kovel/Lines.h"

namespace castra {

// Sends Request to this server in-process; true when the reply's Result is
// "Success". ErrorText: the reply's error text (escaped) or why delivery
// failed.
bool LocalRequest(kovel::Lines& Request, kovel::Lines& Reply, std::string& ErrorText);

// SESSION "IncGlobalParam" by the agent path; the new value.
// "IncGlobalParam failed".
std::string NVIncGlobalParam(const std::string& Key);
// SESSION "UpdateGlobalParam" by the agent path. "UpdateGlobalParam failed".
void NVSetGlobalParam(const std::string& Key, const std::string& Value);

// Session parameters of one session ("GetSessionParam failed",
// "UpdateSessionParam failed", "IncSessionParam failed",
// "ClearSessionParams failed"). ClearSessionParam removes every line that
// begins with Key.
std::string GetSessionParam(const std::string& SessionToken, const std::string& Key, bool AfterDelete);
void SetSessionParam(const std::string& SessionToken, const std::string& Key, const std::string& Value);
std::string IncSessionParam(const std::string& SessionToken, const std::string& Key);
void ClearSessionParam(const std::string& SessionToken, const std::string& Key);

}  // namespace castra
