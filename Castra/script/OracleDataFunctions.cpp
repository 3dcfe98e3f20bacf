// Script functions for the stores of the ORACLE service, the twin of
// COUNTER on an Oracle database: permanent parameters, statistics data and
// channel string lists. Each is built as its COUNTER twin (StoreCalls.h,
// StringListCalls.h), with these differences: get_oracle_data takes no
// delete flag, and there is no decrement, statistics search or key list,
// nor a list of channels.
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/StoreCalls.h"
#include "Castra/script/StringListCalls.h"

namespace castra::script {

namespace {

constexpr const char* kOracle = "ORACLE";

// get_oracle_data(key): true and the value; the key always stays.
CASTRA_SCRIPT_FUNCTION(get_oracle_data) { return GetPermanentData(F, kOracle, false); }
CASTRA_SCRIPT_FUNCTION(set_oracle_data) { return SetPermanentData(F, kOracle); }
CASTRA_SCRIPT_FUNCTION(clear_oracle_data) { return ClearPermanentData(F, kOracle); }
CASTRA_SCRIPT_FUNCTION(inc_oracle_data) { return StepPermanentData(F, kOracle, "IncPermanentParam"); }

CASTRA_SCRIPT_FUNCTION(add_stat_oracle) { return AddSample(F, kOracle, kStatCommands); }
// clear_stat_oracle([key[, to[, from]]]): ORACLE's upper bound is the
// instant given, COUNTER's the whole second.
CASTRA_SCRIPT_FUNCTION(clear_stat_oracle) { return ClearSamples(F, kOracle, kStatCommands); }
CASTRA_SCRIPT_FUNCTION(summary_stat_oracle) { return SummaryStatData(F, kOracle); }

CASTRA_SCRIPT_FUNCTION(add_oracle_strlist) { return AddDBString(F, kOracle); }
CASTRA_SCRIPT_FUNCTION(get_oracle_strlist) { return GetDBStrings(F, kOracle); }
CASTRA_SCRIPT_FUNCTION(clear_oracle_strlist) { return ChannelDone(F, kOracle, "ClearDBStringList"); }
CASTRA_SCRIPT_FUNCTION(remove_oracle_strlist) { return ChannelStringDone(F, kOracle, "RemoveDBStringList"); }
CASTRA_SCRIPT_FUNCTION(count_oracle_strlist) { return ChannelCount(F, kOracle, "CountDBStringList"); }
CASTRA_SCRIPT_FUNCTION(shift_oracle_strlist) { return PeekString(F, kOracle, "ShiftDBStringList"); }
CASTRA_SCRIPT_FUNCTION(pop_oracle_strlist) { return PeekString(F, kOracle, "PopDBStringList"); }

}  // namespace

const std::vector<TScriptFunction>& ScriptOracleDataFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"get_oracle_data", &get_oracle_data},
      {"set_oracle_data", &set_oracle_data},
      {"clear_oracle_data", &clear_oracle_data},
      {"inc_oracle_data", &inc_oracle_data},
      {"add_stat_oracle", &add_stat_oracle},
      {"clear_stat_oracle", &clear_stat_oracle},
      {"summary_stat_oracle", &summary_stat_oracle},
      {"add_oracle_strlist", &add_oracle_strlist},
      {"get_oracle_strlist", &get_oracle_strlist},
      {"clear_oracle_strlist", &clear_oracle_strlist},
      {"remove_oracle_strlist", &remove_oracle_strlist},
      {"count_oracle_strlist", &count_oracle_strlist},
      {"shift_oracle_strlist", &shift_oracle_strlist},
      {"pop_oracle_strlist", &pop_oracle_strlist},
  };
  return table;
}

}  // namespace castra::script
