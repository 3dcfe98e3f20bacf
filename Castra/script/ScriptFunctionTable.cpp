#include "Castra/script/ScriptFunctions.h"

namespace castra::script {

std::vector<TScriptFunction> ScriptFunctionTable() {
  std::vector<TScriptFunction> all;
  for (const auto* family : {&ScriptRunFunctions(), &ScriptServiceFunctions()}) {
    all.insert(all.end(), family->begin(), family->end());
  }
  return all;
}

}  // namespace castra::script
