// SESSION handlers of the parameter stores: global parameters and their
// watch script, session parameters, the bulk session commands and address
// registration.

#include "Castra/session/SessionRequests.h"
#include "Castra/session/TextCompare.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// The watch script may change a watched key through a request, which runs
// the watch script again on the same thread; this bounds the nesting.
constexpr int kMaxWatchDepth = 8;
thread_local int tlsWatchDepth = 0;

// Names a channel in FMyChannelStrList, the same object that the GlobalStringListEx commands work
// on; its strings are the watched keys.
const char* const kWatchChannel = "$GLOBAL_WATCH";

// A payload block of a store listing: one Item per line, escaped, under
// List/<Inner>.
void ItemBlock(TReplyWriter& Reply, std::string_view Inner, const kovel::Lines& Lines) {
  TXmlElement block = Reply.Block("List").Add(Inner);
  for (const auto& l : Lines) block.AddEscaped("Item", l);
}

}  // namespace

void TUserSessionMod::CheckSender(const TRequestView& Request) {
  if (!SenderPermitted(Request)) throw EUserSessionError("sender-host is not authorized");
  if (Request.Option("agent_only")) throw EUserSessionError("agent_only is specified");
}

// Runs the whole sweep under one store lock, so no other lock holder sees the keys half removed.
// Pred runs inside that lock and should stay short.
void TUserSessionMod::RemoveGlobalKeys(const std::function<bool(const std::string&)>& Pred) {
  TStoreLock lock(*this);
  FGlobalParams->RemoveKeysIf(Pred);
}

// The session reference is used under the lock that found it. LastUpdate moves even when Pred
// matched no key.
void TUserSessionMod::RemoveSessionKeys(const std::string& Token,
                                        const std::function<bool(const std::string&)>& Pred) {
  TStoreLock lock(*this);
  TUserSessionInfo& s = SessionOf(Token);
  s.SessionParams.RemoveKeysIf(Pred);
  s.LastUpdate = TSessionClock::now();
}

// Runs the GLOBAL_WATCH script when Key is among the watched ones, passing key and value as script
// parameters. The caller has made the change already, so a failed reply or a std::exception is
// logged and goes no further.
void TUserSessionMod::WatchCheck(const std::string& Key, const std::string& Value) {
  try {
    {
      // The lock is dropped before the script runs, since the script may send requests that need
      // the store lock themselves.
      TStoreLock lock(*this);
      if (!FMyChannelStrList->Find(kWatchChannel, Key)) return;
    }
    // The count is 0 for an outside request, so eight scripts can nest; a change made within the
    // eighth finds 8, is logged and starts no further script. The change itself stays.
    if (tlsWatchDepth >= kMaxWatchDepth) {
      Log("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = watch scripts nested too deep");
      return;
    }
    kovel::TSubRequest run("SCRIPT", "ExecuteScript");
    run.Elem("Name", "GLOBAL_WATCH");
    TXmlElement list = TXmlElement(run.Block("List")).Add("Params");
    for (const auto& [k, v] : {kovel::TNameValue{"SharedDataKey", Key}, kovel::TNameValue{"SharedDataValue", Value}}) {
      TXmlElement item = list.Add("Item");
      item.Add("Key", k);
      item.Add("Value", v);
    }
    // The destructor lowers the count even when CallHost throws. Without that, each such failure
    // would use up one level on this thread for good, and after eight its watch scripts would stop
    // running.
    struct TDepth {
      TDepth() { ++tlsWatchDepth; }
      ~TDepth() { --tlsWatchDepth; }
    } depth;
    kovel::TSubReply r = CallHost(Host(), run);
    if (!r.Ok) Log("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = " + r.ErrorText);
  } catch (const std::exception& e) {
    // The change itself is done; its reply stays "Success".
    Log(std::string("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = ") + e.what());
  }
}

// Handles the five global parameter commands: check the sender, do the work, let WatchCheck report
// a change, then reply. reading marks the commands whose reply carries a Value.
void TUserSessionMod::UpdateGlobalParam(const TRequestView& Request, TReplyWriter& Reply) {
  std::string cmd = Request.Command();
  std::string keyText = Request.Raw("Key");
  std::string valueText = Request.Raw("Value");
  std::string key = Dec(keyText);
  bool afterDelete = Request.Option("after_delete");
  CheckSender(Request);

  std::string result;
  bool reading = true;
  if (cmd == "UpdateGlobalParam") {
    DX_SetGlobalParam(key, Dec(valueText));
    reading = false;
  } else if (cmd == "GetGlobalParam") {
    result = DX_GetGlobalParam(key, afterDelete);
  } else if (cmd == "IncGlobalParam") {
    result = DX_IncGlobalParam(key);
  } else if (cmd == "DecGlobalParam") {
    result = DX_DecGlobalParam(key);
  } else if (cmd == "ClearGlobalParams") {
    DX_ClearGlobalParam(key, Request.Option("exact_name_match"));
    reading = false;
  } else {
    throw EUserSessionError("command not found");
  }

  // A plain read is not reported; one with after_delete is, if it found a value. The report is ""
  // for after_delete, else the result, else the request's Value: Inc from 4 reports "5", an update
  // to 7 reports "7". The key goes in undecoded, since the strings of the watch channel are kept
  // as they arrive.
  if (!keyText.empty() && (cmd != "GetGlobalParam" || (afterDelete && !result.empty()))) {
    std::string report = afterDelete ? "" : !result.empty() ? Enc(result) : valueText;
    WatchCheck(keyText, report);
  }
  Reply.Success();
  if (reading) Reply.NodeEscaped("Value", result);
}

void TUserSessionMod::ListParams(const TRequestView& Request, TReplyWriter& Reply) {
  CheckSender(Request);
  bool keyOnly = Request.Option("key_only");
  kovel::Lines lines;
  {
    // The lines are copied under the lock and written afterwards, so building a long reply does
    // not hold up the store.
    TStoreLock lock(*this);
    lines = keyOnly ? FGlobalParams->Keys() : FGlobalParams->Lines();
  }
  Reply.Success();
  ItemBlock(Reply, "GlobalParams", lines);
}

void TUserSessionMod::UpdateSessionParam(const TRequestView& Request, TReplyWriter& Reply) {
  std::string cmd = Request.Command();
  std::string token = RequiredToken(Request);
  std::string nowText = SessionTimeToStr(TSessionClock::now());
  // The time is read back from its text, so the LastUpdate stored by a change equals the one in
  // the reply, without any finer part that the text leaves out.
  TSessionTime now = StrToSessionTime(nowText);
  std::string key = Dec(Request.Raw("Key"));
  std::string result;
  bool reading = false;
  {
    TStoreLock lock(*this);
    TUserSessionInfo& s = SessionOf(token);
    auto needKey = [&] {
      if (key.empty()) throw EUserSessionError("Key is null");
    };
    if (cmd == "UpdateSessionParam") {
      needKey();
      s.SessionParams.Set(key, Dec(Request.Raw("Value")));
      s.LastUpdate = now;
    } else if (cmd == "GetSessionParam") {
      needKey();
      result = s.SessionParams.Get(key);
      if (Request.Option("after_delete")) s.SessionParams.Delete(key);
      reading = true;
    } else if (cmd == "IncSessionParam") {
      needKey();
      result = s.SessionParams.Inc(key);
      s.LastUpdate = now;
      reading = true;
    } else if (cmd == "ClearSessionParams") {
      // needKey is left out here because an empty key has a meaning: it clears the whole session
      // store. Otherwise exact_name_match picks one key, and without it Key is a prefix.
      if (key.empty()) {
        s.SessionParams.Clear();
      } else if (Request.Option("exact_name_match")) {
        s.SessionParams.Delete(key);
      } else {
        s.SessionParams.ClearPrefix(key);
      }
      s.LastUpdate = now;
    } else {
      throw EUserSessionError("command not found");
    }
  }
  Reply.Success();
  Reply.Node("SessionToken", token);
  Reply.Node("LastUpdate", nowText);
  if (reading) Reply.NodeEscaped("Value", result);
}

void TUserSessionMod::ListSessionParams(const TRequestView& Request, TReplyWriter& Reply) {
  std::string token = RequiredToken(Request);
  kovel::Lines lines;
  {
    TStoreLock lock(*this);
    lines = SessionOf(token).SessionParams.Lines();
  }
  Reply.Success();
  ItemBlock(Reply, "SessionParams", lines);
}

// Turns one bulk command into a request per session: parameters are checked, sessions listed,
// narrowed if asked, and then served in turn. An error before that last loop leaves the sessions
// unchanged. Raw texts are passed on as they are, for the per-session handlers to decode.
void TUserSessionMod::UpdateSessionParamAll(const TRequestView& Request, TReplyWriter& Reply) {
  std::string cmd = Request.Command();
  std::string key = Request.Raw("Key");
  std::string channel = Request.Raw("Channel");
  std::string str = Request.Raw("String");
  std::string perSession;
  std::vector<kovel::TNameValue> attrs;
  std::vector<kovel::TNameValue> elements;
  if (cmd == "UpdateSessionParamAll") {
    if (key.empty()) throw EUserSessionError("Key is null");
    perSession = "UpdateSessionParam";
    elements = {{"Key", key}, {"Value", Request.Raw("Value")}};
  } else if (cmd == "AddSessionStringListAll") {
    if (channel.empty() || str.empty()) throw EUserSessionError("parameter is null");
    perSession = "AddSessionStringList";
    attrs = {{"unique_only", Request.Option("unique_only") ? "yes" : "no"}};
    elements = {{"Channel", channel}, {"String", str}};
  } else if (cmd == "ClearSessionStringListAll") {
    if (channel.empty()) throw EUserSessionError("parameter is null");
    perSession = "ClearSessionStringList";
    elements = {{"Channel", channel}};
  } else {
    throw EUserSessionError("command not found");
  }

  kovel::TSubReply listed = CallHost(Host(), kovel::TSubRequest("SESSION", "ListAllSessions").Flag("short_list", true));
  if (!listed.Ok) throw EUserSessionError("ListAllSessions failed");
  kovel::Lines tokens;
  pugi::xml_node records = listed.Path("List/Records");
  for (pugi::xml_node item = records.child("Item"); item; item = item.next_sibling("Item")) {
    tokens.push_back(item.child("SessionToken").text().get());
  }

  // Narrows the tokens to those in a global string list, which is read without being emptied. With
  // sessions T1, T2, T3 and a list of t2, t9, T2 alone is chosen: case is folded and unknown
  // tokens drop out. An empty list chooses no session, and the command still succeeds.
  std::string listChannel = Request.Raw("SessionTokenListChannel");
  if (!listChannel.empty()) {
    kovel::TSubReply got = CallHost(
        Host(), kovel::TSubRequest("SESSION", "GetGlobalStringList").Elem("Channel", listChannel).Flag("after_delete", false));
    if (!got.Ok) throw EUserSessionError("GetGlobalStringList failed");
    kovel::Lines wanted;
    for (pugi::xml_node c = got.Path("List/Records").first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) wanted.push_back(FoldCase(Dec(c.text().get())));
    }
    kovel::Lines chosen;
    for (const auto& t : tokens) {
      std::string folded = FoldCase(t);
      for (const auto& w : wanted) {
        if (w == folded) {
          chosen.push_back(t);
          break;
        }
      }
    }
    tokens = std::move(chosen);
  }

  for (const auto& t : tokens) {
    // The outcome is not looked at.
    CallHost(Host(), kovel::TSubRequest("SESSION", perSession).Elem("SessionToken", t).Elems(elements).Attrs(attrs));
  }
  // Success says that the requests were sent, not that each of them worked.
  Reply.Success();
}

// Stores time, peer address and MAC address as one comma-separated value under "$ADDRINFO_" plus
// Key. It goes through the UpdateGlobalParam request, which decodes the value, hence Enc, and also
// looks for a watch on the key.
void TUserSessionMod::RegisterMyAddress(const TRequestView& Request, TReplyWriter& Reply) {
  std::string key = Request.Raw("Key");
  if (key.empty()) throw EUserSessionError("Key is null");
  std::string value = SessionTimeToStr(TSessionClock::now()) + "," + Request.Path("Header/PeerIPAddr") +
                      "," + Request.Path("Header/Sender/MACAddr");
  kovel::TSubReply r = CallHost(
      Host(), kovel::TSubRequest("SESSION", "UpdateGlobalParam").Elem("Key", "$ADDRINFO_" + key).Elem("Value", Enc(value)));
  if (!r.Ok) throw EUserSessionError("UpdateGlobalParam failed");
  Reply.Success();
}

}  // namespace castra
