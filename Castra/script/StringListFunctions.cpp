// Script functions for named string lists (channels) of three kinds:
// shared lists (SESSION's channel lists, server-wide, in memory), session
// lists (kept in one login session's parameters) and permanent lists
// (COUNTER's table in Firebird). Each function is one request to the
// service, in-process.
//
// Channels and strings travel with the protocol's escaping; session tokens
// and the name of a token-list channel travel as they are.
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/StringListCalls.h"

namespace castra::script {

namespace {

constexpr const char* kSession = "SESSION";
constexpr const char* kCounter = "COUNTER";

TNameValue YesNo(const char* Attr, bool Flag) { return {Attr, Flag ? "yes" : "no"}; }
TNameValue Channel(const TScriptCallFrame& F, int i) { return {"Channel", F.Escape(F.Text(i))}; }
TNameValue String(const TScriptCallFrame& F, int i) { return {"String", F.Escape(F.Text(i))}; }

// true, or false after logging.
int Done(TScriptCallFrame& F, const TSubReply& R) { return R.Ok ? F.PushTrue() : F.FailedCall(R); }

}  // namespace

// The shapes most functions share, for a class and command.

int ChannelDone(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(1);
  return Done(F, F.Call(Class, Command, {Channel(F, 1)}));
}

int ChannelStringDone(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(2);
  return Done(F, F.Call(Class, Command, {Channel(F, 1), String(F, 2)}));
}

int PeekString(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(1, 2);
  TSubReply r = F.Call(Class, Command, {Channel(F, 1)}, {YesNo("peek_only", F.Flag(2))});
  return r.Ok ? F.PushTrue(F.ReplyText(r, "String")) : F.FailedCall(r);
}

int ChannelCount(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(1);
  TSubReply r = F.Call(Class, Command, {Channel(F, 1)});
  if (!r.Ok) return F.FailedCall(r);
  const int32_t n = TextToInt(F.ReplyText(r, "Count"));
  F.PushBool(n >= 0);
  F.PushInt(n);
  return 2;
}

int AddDBString(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(2, 3);
  return Done(F, F.Call(Class, "AddDBStringList", {Channel(F, 1), String(F, 2)}, {YesNo("unique_only", F.Flag(3))}));
}

int GetDBStrings(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(1, 2);
  const bool del = F.Flag(2);
  TSubReply r = F.Call(Class, "GetDBStringList", {Channel(F, 1)},
                         {{"maxlist", "10000000"}, {"long_list", "no"}, YesNo("after_delete", del)});
  const bool cut = r.Ok && F.ReplyText(r, "BreakList") == "True";
  if (cut) {
    if (!del) throw ELUASessionCtrlError("GetDBStringList maxlist exceeded");
    F.Log(std::string(F.Name()) + ":*WARNING* GetDBStringList maxlist exceeded; the strings after the first "
          "10000000 stay in the channel");
  }
  const int n = F.ListReply(r, "GetDBStringList");
  if (!cut) return n;
  F.PushBool(true);
  return n + 1;
}

namespace {

// ([prefix]): true and the channel names.
int ChannelNames(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(0, 1);
  return F.ListReply(F.Call(Class, Command, {Channel(F, 1)}, {{"maxlist", "5000"}}), Command);
}

// --- shared lists ---

// add_shared_strlist(channel, string[, unique[, limit]])
CASTRA_SCRIPT_FUNCTION(add_shared_strlist) {
  F.ExpectCount(2, 4);
  const int32_t limit = F.Given(4) ? F.Int(4) : 0;
  return Done(F, F.Call(kSession, "AddGlobalStringListEx", {Channel(F, 1), String(F, 2)},
                        {YesNo("unique_only", F.Flag(3)), {"limit", std::to_string(limit)}}));
}

CASTRA_SCRIPT_FUNCTION(get_shared_strlist) {
  F.ExpectCount(1, 2);
  return F.ListReply(F.Call(kSession, "GetGlobalStringListEx", {Channel(F, 1)},
                            {YesNo("after_delete", F.Flag(2)), {"maxlist", "100000"}}),
                     "GetGlobalStringList");
}

CASTRA_SCRIPT_FUNCTION(clear_shared_strlist) { return ChannelDone(F, kSession, "ClearGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(remove_shared_strlist) { return ChannelStringDone(F, kSession, "RemoveGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(shift_shared_strlist) { return PeekString(F, kSession, "ShiftGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(pop_shared_strlist) { return PeekString(F, kSession, "PopGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(count_shared_strlist) { return ChannelCount(F, kSession, "CountGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(list_shared_strlist) { return ChannelNames(F, kSession, "ListGlobalStringListEx"); }

// --- session lists ---

CASTRA_SCRIPT_FUNCTION(add_session_strlist) {
  F.ExpectCount(3, 4);
  return Done(F, F.Call(kSession, "AddSessionStringList", {{"SessionToken", F.Text(1)}, Channel(F, 2), String(F, 3)},
                        {YesNo("unique_only", F.Flag(4))}));
}

CASTRA_SCRIPT_FUNCTION(get_session_strlist) {
  F.ExpectCount(2, 3);
  return F.ListReply(F.Call(kSession, "GetSessionStringList", {{"SessionToken", F.Text(1)}, Channel(F, 2)},
                            {YesNo("after_delete", F.Flag(3))}),
                     "GetSessionStringList");
}

CASTRA_SCRIPT_FUNCTION(clear_session_strlist) {
  F.ExpectCount(2);
  return Done(F, F.Call(kSession, "ClearSessionStringList", {{"SessionToken", F.Text(1)}, Channel(F, 2)}));
}

CASTRA_SCRIPT_FUNCTION(add_all_session_strlist) {
  F.ExpectCount(3, 4);
  return Done(F, F.Call(kSession, "AddSessionStringListAll",
                        {{"SessionTokenListChannel", F.Text(1)}, Channel(F, 2), String(F, 3)},
                        {YesNo("unique_only", F.Flag(4))}));
}

CASTRA_SCRIPT_FUNCTION(clear_all_session_strlist) {
  F.ExpectCount(2);
  return Done(F, F.Call(kSession, "ClearSessionStringListAll", {{"SessionTokenListChannel", F.Text(1)}, Channel(F, 2)}));
}

// --- permanent lists ---

CASTRA_SCRIPT_FUNCTION(add_permanent_strlist) { return AddDBString(F, kCounter); }
CASTRA_SCRIPT_FUNCTION(get_permanent_strlist) { return GetDBStrings(F, kCounter); }
CASTRA_SCRIPT_FUNCTION(clear_permanent_strlist) { return ChannelDone(F, kCounter, "ClearDBStringList"); }
CASTRA_SCRIPT_FUNCTION(remove_permanent_strlist) { return ChannelStringDone(F, kCounter, "RemoveDBStringList"); }
CASTRA_SCRIPT_FUNCTION(shift_permanent_strlist) { return PeekString(F, kCounter, "ShiftDBStringList"); }
CASTRA_SCRIPT_FUNCTION(pop_permanent_strlist) { return PeekString(F, kCounter, "PopDBStringList"); }
CASTRA_SCRIPT_FUNCTION(count_permanent_strlist) { return ChannelCount(F, kCounter, "CountDBStringList"); }
CASTRA_SCRIPT_FUNCTION(list_permanent_strlist) { return ChannelNames(F, kCounter, "ListChannelsDBStringList"); }

}  // namespace

const std::vector<TScriptFunction>& ScriptStringListFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"add_shared_strlist", &add_shared_strlist},
      {"get_shared_strlist", &get_shared_strlist},
      {"clear_shared_strlist", &clear_shared_strlist},
      {"remove_shared_strlist", &remove_shared_strlist},
      {"shift_shared_strlist", &shift_shared_strlist},
      {"pop_shared_strlist", &pop_shared_strlist},
      {"count_shared_strlist", &count_shared_strlist},
      {"list_shared_strlist", &list_shared_strlist},
      {"add_session_strlist", &add_session_strlist},
      {"get_session_strlist", &get_session_strlist},
      {"clear_session_strlist", &clear_session_strlist},
      {"add_all_session_strlist", &add_all_session_strlist},
      {"clear_all_session_strlist", &clear_all_session_strlist},
      {"add_permanent_strlist", &add_permanent_strlist},
      {"get_permanent_strlist", &get_permanent_strlist},
      {"clear_permanent_strlist", &clear_permanent_strlist},
      {"remove_permanent_strlist", &remove_permanent_strlist},
      {"shift_permanent_strlist", &shift_permanent_strlist},
      {"pop_permanent_strlist", &pop_permanent_strlist},
      {"count_permanent_strlist", &count_permanent_strlist},
      {"list_permanent_strlist", &list_permanent_strlist},
  };
  return table;
}

}  // namespace castra::script
