// Script functions for COUNTER's series strings: texts stored per key
// with a time stamp, in the order of time. The shapes are those of
// StoreCalls.h, with texts for values.
#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/StoreCalls.h"

namespace castra::script {

namespace {

constexpr const char* kCounter = "COUNTER";

// add_series_str(key, value[, time stamp])
CASTRA_SCRIPT_FUNCTION(add_series_str) { return AddSample(F, kCounter, kSeriesCommands); }
// clear_series_str([key[, to[, from]]])
CASTRA_SCRIPT_FUNCTION(clear_series_str) { return ClearSamples(F, kCounter, kSeriesCommands); }
// search_series_str(key, ascending, from, to, until[, rows[, rows_to]])
CASTRA_SCRIPT_FUNCTION(search_series_str) { return SearchSamples(F, kCounter, kSeriesCommands); }
// key_list_series_str([prefix])
CASTRA_SCRIPT_FUNCTION(key_list_series_str) { return ListSampleKeys(F, kCounter, kSeriesCommands); }

// count_series_str(key): true and the number of entries of exactly that
// key (of every key when it is empty).
CASTRA_SCRIPT_FUNCTION(count_series_str) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kCounter, "CountSeriesString", {{"Key", F.Escape(F.Text(1))}}, {{"exact_name_match", "yes"}});
  if (!r.Ok) return F.FailedCall(r);
  const int32_t n = TextToInt(F.ReplyText(r, "Count"));
  F.PushTrue();
  F.PushInt(n);
  return 2;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptSeriesStringFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"add_series_str", &add_series_str},
      {"clear_series_str", &clear_series_str},
      {"search_series_str", &search_series_str},
      {"key_list_series_str", &key_list_series_str},
      {"count_series_str", &count_series_str},
  };
  return table;
}

}  // namespace castra::script
