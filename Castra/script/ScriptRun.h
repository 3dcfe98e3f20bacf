// One script run: a script file executed in a pooled state on the calling
// thread, with the run's globals set first:
//   g_params        table of the parameters (key -> value)
//   g_taskid        the task id ("LUA" and 14 hexadecimal digits)
//   g_tasknumber    the state's index in the pool
//   g_sender        the sender's host name
//   g_script        the script name as asked
//   g_mutex_handles the named mutexes the script holds (empty at start)
// The debug hook polls the state's signal while the script runs. Whatever
// happens, the named mutexes the script still holds are released (one
// warning line each), the run record is cleared and the state given back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/ScriptPath.h"

namespace castra::script {

struct TRunRequest {
  std::string TaskID;
  TScriptFile File;
  std::string ShortName;
  std::string Sender;
  // Keys and values as the script sees them; a later key replaces an
  // earlier one.
  std::vector<std::pair<std::string, std::string>> Params;
  // The name the run's log lines carry ("ExecuteScript",
  // "TForkScriptExecThread").
  std::string LogOp = "ExecuteScript";
};

// Runs Request in a free state of Pool and returns the state's index.
// Raises with the run's failure text: the pool's reservation texts,
// "luaL_loadfile failed" (the Lua message logged), "lua_pcall error
// detected" (a script error, logged with its message, or a kill), or the
// text of a script function's failure that ended the run.
int RunScript(TLUASessionPool& Pool, const TRunRequest& Request);
// The same in the state Index, already reserved by the caller (and given
// back here in every case).
void RunScriptIn(TLUASessionPool& Pool, int Index, const TRunRequest& Request);

// A new task id, different from every other recent one.
std::string NewTaskID();

}  // namespace castra::script
