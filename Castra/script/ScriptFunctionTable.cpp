/*
 * Joins the tables of all the script function families into one list, in the order of the array
 * below. Names are not compared, so one listed in two families would appear twice.
 */
#include "Castra/script/ScriptFunctions.h"

namespace castra::script {

std::vector<TScriptFunction> ScriptFunctionTable() {
  // One family a line.
  const std::vector<TScriptFunction>* const families[] = {
      &ScriptRunFunctions(),
      &ScriptServiceFunctions(),
      &ScriptTextFunctions(),
      &ScriptDateBitGpsFunctions(),
      &ScriptSharedDataFunctions(),
      &ScriptStringListFunctions(),
      &ScriptPermanentDataFunctions(),
      &ScriptSeriesStringFunctions(),
      &ScriptOracleDataFunctions(),
      &ScriptMasterDataFunctions(),
      &ScriptNetDataFunctions(),
      &ScriptNetworkFunctions(),
      &ScriptSessionGatewayFunctions(),
      &ScriptRadioFunctions(),
      &ScriptSerialFunctions(),
      &ScriptTavroFunctions(),
      &ScriptAlarmDeviceFunctions(),
      &ScriptMqttFunctions(),
      &ScriptMailFunctions(),
  };
  std::vector<TScriptFunction> all;
  // The array holds pointers to the families' own tables; their entries are copied, so the caller
  // may change the result freely.
  for (const auto* family : families) all.insert(all.end(), family->begin(), family->end());
  return all;
}

}  // namespace castra::script
