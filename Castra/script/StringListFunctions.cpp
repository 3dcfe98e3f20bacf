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

// Service classes the functions registered below send to: shared and session lists go to the
// first, permanent lists to the second. The common shapes take the class as a parameter instead,
// so that other stores can reuse them.
constexpr const char* kSession = "SESSION";
constexpr const char* kCounter = "COUNTER";

// Flags travel as the words yes and no, never as true or 1, and a false flag is sent explicitly
// rather than left out.
kovel::TNameValue YesNo(const char* Attr, bool Flag) { return {Attr, Flag ? "yes" : "no"}; }
// Here i is the script's argument position, counted from 1. It is 1 for shared lists but 2 for
// session lists, where the token or token-list channel comes first.
kovel::TNameValue Channel(const TScriptCallFrame& F, int i) { return {"Channel", F.Escape(F.Text(i))}; }
kovel::TNameValue String(const TScriptCallFrame& F, int i) { return {"String", F.Escape(F.Text(i))}; }

// true, or false after logging.
int Done(TScriptCallFrame& F, const kovel::TSubReply& R) { return R.Ok ? F.PushTrue() : F.FailedCall(R); }

}  // namespace

// The shapes most functions share, for a class and command.

int ChannelDone(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  // The count check, the escaped elements, the attributes and the sending all go through T rather
  // than F, so the same body serves this server and another target.
  T.ExpectCount(F, 1, 1);
  const kovel::TNameValue channel = T.Escaped("Channel", F, 1);
  return Done(F, T.Send(F, Class, Command, {channel}, T.Attrs({})));
}

int ChannelStringDone(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  T.ExpectCount(F, 2, 2);
  // Reads both arguments before anything is sent, channel first and string second.
  const std::vector<kovel::TNameValue> elements = {T.Escaped("Channel", F, 1), T.Escaped("String", F, 2)};
  return Done(F, T.Send(F, Class, Command, elements, T.Attrs({})));
}

int PeekString(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  T.ExpectCount(F, 1, 2);
  const kovel::TNameValue channel = T.Escaped("Channel", F, 1);
  // The peek flag is always sent, as yes or no, so one command serves both forms of the call.
  kovel::TSubReply r = T.Send(F, Class, Command, {channel}, T.Attrs({YesNo("peek_only", T.Flag(F, 2))}));
  return r.Ok ? F.PushTrue(F.ReplyText(r, "String")) : F.FailedCall(r);
}

// Separates two kinds of failure: a request that failed ends in FailedCall, while a successful
// reply with a negative count still gives two results. A Count of 3 pushes true and 3, 0 pushes
// true and 0, and -1 pushes false and -1.
int ChannelCount(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  T.ExpectCount(F, 1, 1);
  const kovel::TNameValue channel = T.Escaped("Channel", F, 1);
  kovel::TSubReply r = T.Send(F, Class, Command, {channel}, T.Attrs({}));
  if (!r.Ok) return F.FailedCall(r);
  // The count arrives as text. An exception from the number parser is not caught here and leaves
  // the function before anything is pushed.
  const int32_t n = TextToInt(F.ReplyText(r, "Count"));
  F.PushBool(n >= 0);
  F.PushInt(n);
  return 2;
}

int AddDBString(TScriptCallFrame& F, const char* Class, const TCallTarget& T) {
  T.ExpectCount(F, 2, 3);
  const std::vector<kovel::TNameValue> elements = {T.Escaped("Channel", F, 1), T.Escaped("String", F, 2)};
  return Done(F, T.Send(F, Class, "AddDBStringList", elements, T.Attrs({YesNo("unique_only", T.Flag(F, 3))})));
}

// Works on a reply already received, so the caller must pass the same Delete and MaxList that it
// sent. Delete decides whether a cut list is an error or a partial success, and MaxList is only
// quoted in the warning.
int ChannelStrings(TScriptCallFrame& F, const kovel::TSubReply& Reply, const char* Command, const char* MaxList, bool Delete,
                   bool CutFails) {
  // BreakList is looked at only in a successful reply and must be exactly "True". A failed reply
  // therefore counts as not cut and passes on to ListReply below.
  const bool cut = Reply.Ok && F.ReplyText(Reply, "BreakList") == "True";
  const std::string exceeded = std::string(Command) + " maxlist exceeded";
  // Thrown before any result is pushed. A cut read with delete must not end here, because its
  // strings have already left the channel and would be lost to the script.
  if (cut && !Delete && CutFails) throw ELUASessionCtrlError(exceeded);
  const bool more = cut && Delete;
  if (more) {
    F.Log(std::string(F.Name()) + ":*WARNING* " + exceeded + "; the strings after the first " + MaxList +
          " stay in the channel");
  }
  // The list goes first because results are returned in the order pushed. With true and the table
  // n is 2, and the extra flag makes it 3; the flag must come last and be counted in the return
  // value.
  const int n = F.ListReply(Reply, Command);
  if (!more) return n;
  F.PushBool(true);
  return n + 1;
}

int GetDBStrings(TScriptCallFrame& F, const char* Class, const TCallTarget& T) {
  T.ExpectCount(F, 1, 2);
  // Read once and used twice, for the after_delete attribute and for judging a cut reply, so the
  // two cannot disagree.
  const bool del = T.Flag(F, 2);
  const kovel::TNameValue channel = T.Escaped("Channel", F, 1);
  // Kept as text because it serves both as the maxlist attribute and as the number quoted in the
  // warning.
  constexpr const char* kMax = "10000000";
  kovel::TSubReply r = T.Send(F, Class, "GetDBStringList", {channel},
                       T.Attrs({{"maxlist", kMax}, {"long_list", "no"}, YesNo("after_delete", del)}));
  // The last argument makes a cut plain read fail instead of passing off part of the channel as
  // the whole.
  return ChannelStrings(F, r, "GetDBStringList", kMax, del, true);
}

// The optional argument is a prefix, although it travels in the Channel element like a full name.
int ChannelNames(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  T.ExpectCount(F, 0, 1);
  const kovel::TNameValue channel = T.Escaped("Channel", F, 1);
  return F.ListReply(T.Send(F, Class, Command, {channel}, T.Attrs({{"maxlist", "5000"}})), Command);
}

namespace {

// --- shared lists ---

// add_shared_strlist(channel, string[, unique[, limit]])
CASTRA_SCRIPT_FUNCTION(add_shared_strlist) {
  F.ExpectCount(2, 4);
  // The limit is read only when a fourth argument is given, otherwise 0 is sent. A call ("jobs",
  // "a", true, 50) sends unique_only yes and limit 50.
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

// These wrappers name no target, so the default kThisServer applies and their requests stay
// in-process.
CASTRA_SCRIPT_FUNCTION(clear_shared_strlist) { return ChannelDone(F, kSession, "ClearGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(remove_shared_strlist) { return ChannelStringDone(F, kSession, "RemoveGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(shift_shared_strlist) { return PeekString(F, kSession, "ShiftGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(pop_shared_strlist) { return PeekString(F, kSession, "PopGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(count_shared_strlist) { return ChannelCount(F, kSession, "CountGlobalStringListEx"); }
CASTRA_SCRIPT_FUNCTION(list_shared_strlist) { return ChannelNames(F, kSession, "ListGlobalStringListEx"); }

// --- session lists ---

CASTRA_SCRIPT_FUNCTION(add_session_strlist) {
  F.ExpectCount(3, 4);
  // The token takes position 1, which moves the channel, string and unique flag to 2, 3 and 4.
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
  // Argument 1 is not a session token but the name of the channel that lists them, hence the
  // different element name.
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
// From here on the shapes are those of the shared lists, with only the class and command changed.
CASTRA_SCRIPT_FUNCTION(clear_permanent_strlist) { return ChannelDone(F, kCounter, "ClearDBStringList"); }
CASTRA_SCRIPT_FUNCTION(remove_permanent_strlist) { return ChannelStringDone(F, kCounter, "RemoveDBStringList"); }
CASTRA_SCRIPT_FUNCTION(shift_permanent_strlist) { return PeekString(F, kCounter, "ShiftDBStringList"); }
CASTRA_SCRIPT_FUNCTION(pop_permanent_strlist) { return PeekString(F, kCounter, "PopDBStringList"); }
CASTRA_SCRIPT_FUNCTION(count_permanent_strlist) { return ChannelCount(F, kCounter, "CountDBStringList"); }
CASTRA_SCRIPT_FUNCTION(list_permanent_strlist) { return ChannelNames(F, kCounter, "ListChannelsDBStringList"); }

}  // namespace

// Maps script names to functions. A new function needs its entry here as well as its definition
// above.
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
  // The table is static, built on the first call, so the returned reference stays valid after the
  // function ends.
  return table;
}

}  // namespace castra::script
