// Script functions for COUNTER's permanent parameters (the persistent
// key/value store scripts call permanent data) and its statistics data
// (numbers stored per key with a time stamp). The shapes are those of
// StoreCalls.h.
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/StoreCalls.h"

namespace castra::script {

namespace {

constexpr const char* kCounter = "COUNTER";

// get_permanent_data(key[, delete]): true and the value.
CASTRA_SCRIPT_FUNCTION(get_permanent_data) { return GetPermanentData(F, kCounter, true); }
CASTRA_SCRIPT_FUNCTION(set_permanent_data) { return SetPermanentData(F, kCounter); }
CASTRA_SCRIPT_FUNCTION(clear_permanent_data) { return ClearPermanentData(F, kCounter); }
CASTRA_SCRIPT_FUNCTION(inc_permanent_data) { return StepPermanentData(F, kCounter, "IncPermanentParam"); }
// dec_permanent_data(key): true and the new value ("" once it is removed).
CASTRA_SCRIPT_FUNCTION(dec_permanent_data) { return StepPermanentData(F, kCounter, "DecPermanentParam"); }

// add_stat_data(key, value[, time stamp])
CASTRA_SCRIPT_FUNCTION(add_stat_data) { return AddSample(F, kCounter, kStatCommands); }
// clear_stat_data([key[, to[, from]]])
CASTRA_SCRIPT_FUNCTION(clear_stat_data) { return ClearSamples(F, kCounter, kStatCommands); }
// search_stat_data(key, ascending, from, to, until[, rows[, rows_to]])
CASTRA_SCRIPT_FUNCTION(search_stat_data) { return SearchSamples(F, kCounter, kStatCommands); }
// key_list_stat_data([prefix])
CASTRA_SCRIPT_FUNCTION(key_list_stat_data) { return ListSampleKeys(F, kCounter, kStatCommands); }
// summary_stat_data(key, from, interval, count)
CASTRA_SCRIPT_FUNCTION(summary_stat_data) { return SummaryStatData(F, kCounter); }

}  // namespace

const std::vector<TScriptFunction>& ScriptPermanentDataFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"get_permanent_data", &get_permanent_data},
      {"set_permanent_data", &set_permanent_data},
      {"clear_permanent_data", &clear_permanent_data},
      {"inc_permanent_data", &inc_permanent_data},
      {"dec_permanent_data", &dec_permanent_data},
      {"add_stat_data", &add_stat_data},
      {"clear_stat_data", &clear_stat_data},
      {"search_stat_data", &search_stat_data},
      {"key_list_stat_data", &key_list_stat_data},
      {"summary_stat_data", &summary_stat_data},
  };
  return table;
}

}  // namespace castra::script
