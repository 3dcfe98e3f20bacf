// The net twins of the data functions: SESSION's global parameters and
// channel lists, COUNTER's permanent parameters, lists, statistics and
// series strings, and SCRIPT's list of script files, on any server of the
// system, this one included. Each takes the host as an extra argument
// (where is told by one table, kHostRules), sends its request there
// through the lost-connection list (LostHosts.h) and answers as its local
// twin does: the shapes are those of StoreCalls.h and StringListCalls.h
// with the host as their target.
//
// Where the local shapes mend what a script might expect, the twins do the
// same: a statistics value that is no number fails instead of storing 0,
// an interval of a summary without samples gives false for its mean,
// maximum and minimum, and a search or key list cut at 5000 items adds a
// result true. A failure while the results are pushed answers false, not
// true alone. get_net_strlist with delete takes only what it returns; a
// cut read adds a result true and logs that the rest stays.
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "Castra/core/AppConfig.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/CallTarget.h"
#include "Castra/script/NetHostRules.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/StoreCalls.h"
#include "Castra/script/StringListCalls.h"

namespace castra::script {

namespace {

constexpr const char* kSession = "SESSION";
constexpr const char* kCounter = "COUNTER";

kovel::TNameValue YesNo(const char* Attr, bool Flag) { return {Attr, Flag ? "yes" : "no"}; }

// The function's count checked, its host read and the default filled in.
// A failure of these calls is false also while results are pushed.
TCallTarget NetTarget(TScriptCallFrame& F) {
  const THostRule& rule = NetHostRule(F.Name());
  F.ExpectCount(rule.Min, rule.Max);
  F.FalseOnAnyFailure();
  TCallTarget t;
  t.Remote = true;
  t.Host = NetHostArgument(F.L(), F.Count(), rule);
  if (t.Host.empty() && F.Host() != nullptr) t.Host = F.Host()->Config().DefaultRemoteHost;
  return t;
}

int Done(TScriptCallFrame& F, const kovel::TSubReply& R) { return R.Ok ? F.PushTrue() : F.FailedCall(R); }

// --- SESSION: global parameters ---

CASTRA_SCRIPT_FUNCTION(get_net_data) {
  const TCallTarget t = NetTarget(F);
  const bool del = t.Flag(F, 2);
  const kovel::TNameValue key = t.Escaped("Key", F, 1);
  kovel::TSubReply r = t.Send(F, kSession, "GetGlobalParam", {key}, {YesNo("after_delete", del), {"inquire_permission", "yes"}});
  return r.Ok ? F.PushTrue(F.ReplyText(r, "Value")) : F.FailedCall(r);
}

CASTRA_SCRIPT_FUNCTION(set_net_data) {
  const TCallTarget t = NetTarget(F);
  const std::vector<kovel::TNameValue> elements = {t.Escaped("Key", F, 1), t.Escaped("Value", F, 2)};
  return Done(F, t.Send(F, kSession, "UpdateGlobalParam", elements, t.Attrs({})));
}

CASTRA_SCRIPT_FUNCTION(inc_net_data) { return StepPermanentData(F, kSession, "IncGlobalParam", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(dec_net_data) { return StepPermanentData(F, kSession, "DecGlobalParam", NetTarget(F)); }

// --- SESSION: channel lists ---

// add_net_strlist(channel, string[, unique[, limit]][, host])
CASTRA_SCRIPT_FUNCTION(add_net_strlist) {
  const TCallTarget t = NetTarget(F);
  const bool unique = t.Flag(F, 3);
  const bool limited = F.Given(4) && lua_type(F.L(), 3) == LUA_TBOOLEAN && lua_type(F.L(), 4) == LUA_TNUMBER;
  const int32_t limit = limited ? F.Int(4) : 0;
  const std::vector<kovel::TNameValue> elements = {t.Escaped("Channel", F, 1), t.Escaped("String", F, 2)};
  return Done(F, t.Send(F, kSession, "AddGlobalStringListEx", elements,
                        t.Attrs({YesNo("unique_only", unique), {"limit", std::to_string(limit)}})));
}

// get_net_strlist(channel[, delete][, host]): true and the strings; a read
// cut at 100000 strings adds true (with delete the rest stays).
CASTRA_SCRIPT_FUNCTION(get_net_strlist) {
  const TCallTarget t = NetTarget(F);
  const bool del = t.Flag(F, 2);
  const kovel::TNameValue channel = t.Escaped("Channel", F, 1);
  constexpr const char* kMax = "100000";
  kovel::TSubReply r = t.Send(F, kSession, "GetGlobalStringListEx", {channel},
                       t.Attrs({YesNo("after_delete", del), {"maxlist", kMax}}));
  return ChannelStrings(F, r, "GetGlobalStringListEx", kMax, del, false);
}

CASTRA_SCRIPT_FUNCTION(clear_net_strlist) { return ChannelDone(F, kSession, "ClearGlobalStringListEx", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(remove_net_strlist) {
  return ChannelStringDone(F, kSession, "RemoveGlobalStringListEx", NetTarget(F));
}
CASTRA_SCRIPT_FUNCTION(shift_net_strlist) { return PeekString(F, kSession, "ShiftGlobalStringListEx", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(pop_net_strlist) { return PeekString(F, kSession, "PopGlobalStringListEx", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(count_net_strlist) { return ChannelCount(F, kSession, "CountGlobalStringListEx", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(list_net_strlist) { return ChannelNames(F, kSession, "ListGlobalStringListEx", NetTarget(F)); }

// --- COUNTER: permanent parameters and lists ---

CASTRA_SCRIPT_FUNCTION(get_per_net_data) { return GetPermanentData(F, kCounter, true, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(set_per_net_data) { return SetPermanentData(F, kCounter, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(clear_per_net_data) { return ClearPermanentData(F, kCounter, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(inc_per_net_data) { return StepPermanentData(F, kCounter, "IncPermanentParam", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(dec_per_net_data) { return StepPermanentData(F, kCounter, "DecPermanentParam", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(add_per_net_strlist) { return AddDBString(F, kCounter, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(clear_per_net_strlist) { return ChannelDone(F, kCounter, "ClearDBStringList", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(get_per_net_strlist) { return GetDBStrings(F, kCounter, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(remove_per_net_strlist) {
  return ChannelStringDone(F, kCounter, "RemoveDBStringList", NetTarget(F));
}
CASTRA_SCRIPT_FUNCTION(shift_per_net_strlist) { return PeekString(F, kCounter, "ShiftDBStringList", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(pop_per_net_strlist) { return PeekString(F, kCounter, "PopDBStringList", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(count_per_net_strlist) { return ChannelCount(F, kCounter, "CountDBStringList", NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(list_per_net_strlist) {
  return ChannelNames(F, kCounter, "ListChannelsDBStringList", NetTarget(F));
}

// --- COUNTER: statistics and series strings ---

CASTRA_SCRIPT_FUNCTION(add_stat_net_data) { return AddSample(F, kCounter, kStatCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(clear_stat_net_data) { return ClearSamples(F, kCounter, kStatCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(summary_stat_net_data) { return SummaryStatData(F, kCounter, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(search_stat_net_data) { return SearchSamples(F, kCounter, kStatCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(key_list_stat_net_data) { return ListSampleKeys(F, kCounter, kStatCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(add_series_net_str) { return AddSample(F, kCounter, kSeriesCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(clear_series_net_str) { return ClearSamples(F, kCounter, kSeriesCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(search_series_net_str) { return SearchSamples(F, kCounter, kSeriesCommands, NetTarget(F)); }
CASTRA_SCRIPT_FUNCTION(key_list_series_net_str) {
  return ListSampleKeys(F, kCounter, kSeriesCommands, NetTarget(F));
}

// count_series_net_str(key[, host]): the count of exactly that key, and
// whether it is 0 or more.
CASTRA_SCRIPT_FUNCTION(count_series_net_str) {
  const TCallTarget t = NetTarget(F);
  const kovel::TNameValue key = t.Escaped("Key", F, 1);
  kovel::TSubReply r = t.Send(F, kCounter, "CountSeriesString", {key}, t.Attrs({{"exact_name_match", "yes"}}));
  if (!r.Ok) return F.FailedCall(r);
  const int32_t n = TextToInt(F.ReplyText(r, "Count"));
  F.PushBool(n >= 0);
  F.PushInt(n);
  return 2;
}

// --- SCRIPT ---

// script_net_list([folder[, host]]): true and the script names. It asks no
// permission and goes with the single-byte message command.
CASTRA_SCRIPT_FUNCTION(script_net_list) {
  TCallTarget t = NetTarget(F);
  const std::string folder = t.Text(F, 1);
  return F.ListReply(t.Send(F, "SCRIPT", "SelectAllScript", {{"ScriptFolder", folder}}, {}, {}, false),
                     "SelectAllScript");
}

}  // namespace

const std::vector<TScriptFunction>& ScriptNetDataFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"get_net_data", &get_net_data},
      {"set_net_data", &set_net_data},
      {"inc_net_data", &inc_net_data},
      {"dec_net_data", &dec_net_data},
      {"add_net_strlist", &add_net_strlist},
      {"clear_net_strlist", &clear_net_strlist},
      {"get_net_strlist", &get_net_strlist},
      {"remove_net_strlist", &remove_net_strlist},
      {"shift_net_strlist", &shift_net_strlist},
      {"pop_net_strlist", &pop_net_strlist},
      {"count_net_strlist", &count_net_strlist},
      {"list_net_strlist", &list_net_strlist},
      {"get_per_net_data", &get_per_net_data},
      {"set_per_net_data", &set_per_net_data},
      {"clear_per_net_data", &clear_per_net_data},
      {"inc_per_net_data", &inc_per_net_data},
      {"dec_per_net_data", &dec_per_net_data},
      {"add_per_net_strlist", &add_per_net_strlist},
      {"clear_per_net_strlist", &clear_per_net_strlist},
      {"get_per_net_strlist", &get_per_net_strlist},
      {"remove_per_net_strlist", &remove_per_net_strlist},
      {"shift_per_net_strlist", &shift_per_net_strlist},
      {"pop_per_net_strlist", &pop_per_net_strlist},
      {"count_per_net_strlist", &count_per_net_strlist},
      {"list_per_net_strlist", &list_per_net_strlist},
      {"add_stat_net_data", &add_stat_net_data},
      {"clear_stat_net_data", &clear_stat_net_data},
      {"summary_stat_net_data", &summary_stat_net_data},
      {"search_stat_net_data", &search_stat_net_data},
      {"key_list_stat_net_data", &key_list_stat_net_data},
      {"add_series_net_str", &add_series_net_str},
      {"clear_series_net_str", &clear_series_net_str},
      {"search_series_net_str", &search_series_net_str},
      {"key_list_series_net_str", &key_list_series_net_str},
      {"count_series_net_str", &count_series_net_str},
      {"script_net_list", &script_net_list},
  };
  return table;
}

}  // namespace castra::script
