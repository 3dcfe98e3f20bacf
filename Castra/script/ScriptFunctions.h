// The script functions registered in every pooled state, one table per
// family. A family file defines its functions with CASTRA_SCRIPT_FUNCTION
// (ScriptFunction.h) and lists each with one line in its table; the
// families still to come add their table to ScriptFunctionTable.
#pragma once

#include <vector>

#include "Castra/script/LuaSessionPool.h"

namespace castra::script {

// Script runs and tasks: script_result.
const std::vector<TScriptFunction>& ScriptRunFunctions();
// Services, logging and synchronisation: log_msg, wait_time,
// critical_session_enter and _leave (also as critical_section_...),
// event_set, event_wait.
const std::vector<TScriptFunction>& ScriptServiceFunctions();

// Every registered function of every family.
std::vector<TScriptFunction> ScriptFunctionTable();

}  // namespace castra::script
