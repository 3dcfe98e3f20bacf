// Script functions for runs and tasks.
#include "Castra/script/ResultRecords.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"

namespace castra::script {

namespace {

// script_result(task id, key, value): one result pair for the run of that
// task id, collected by its ExecuteScript with result_records="yes".
CASTRA_SCRIPT_FUNCTION(script_result) {
  F.ExpectCount(3);
  std::string task = F.Raw(1);
  std::string key = F.Text(2);
  std::string value = F.Text(3);
  if (task.empty() || key.empty() || value.empty()) {
    throw EScriptRunEnd("parameter error (script_result)");
  }
  TResultRecords(F.Host()).Add(task, key, value);
  return F.PushTrue();
}

}  // namespace

const std::vector<TScriptFunction>& ScriptRunFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"script_result", &script_result},
  };
  return table;
}

}  // namespace castra::script
