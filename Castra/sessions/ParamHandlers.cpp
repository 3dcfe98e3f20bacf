// SESSION handlers of the parameter stores: global parameters and their
// watch script, session parameters, the bulk session commands and address
// registration.

#include "Castra/core/HostPermission.h"
#include "Castra/core/NVAppService.h"
#include "Castra/sessions/HandlerFrame.h"
#include "Castra/sessions/SessionRequests.h"
#include "Castra/sessions/TextCompare.h"
#include "Castra/sessions/UserSessionMod.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// Keys and values travel encoded inside the XML text: Dec turns them into the plain form the
// stores hold, and Enc is applied before they go back out.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// The watch script may change a watched key through a request, which runs
// the watch script again on the same thread; this bounds the nesting.
constexpr int kMaxWatchDepth = 8;
// One counter per thread, so a chain of nested scripts on one thread does not use up the allowance
// of another.
thread_local int tlsWatchDepth = 0;

// An ordinary channel of the channel string list: AddGlobalStringListEx with this Channel and a
// key as String makes that key watched.
const char* const kWatchChannel = "$GLOBAL_WATCH";

}  // namespace

// The throws are meant for a caller running inside RunSessionHandler, which turns them into a
// "Fail" reply. Call it before touching a store, so that a refused request changes nothing.
void TUserSessionMod::CheckSender(const pugi::xml_document& Request) {
  if (!SenderPermitted(TRequestView(Request))) {
    throw EUserSessionError("sender-host is not authorized");
  }
  if (CommandOption(Request, "agent_only")) throw EUserSessionError("agent_only is specified");
}

// Pred runs while the lock is held, so it must be quick and must not send a request to this
// server.
void TUserSessionMod::RemoveGlobalKeys(const std::function<bool(const std::string&)>& Pred) {
  TStoreLock lock(*this);
  FGlobalParams->RemoveKeysIf(Pred);
}

void TUserSessionMod::RemoveSessionKeys(const std::string& Token,
                                        const std::function<bool(const std::string&)>& Pred) {
  TStoreLock lock(*this);
  TUserSessionInfo& s = SessionOf(Token);
  s.SessionParams.RemoveKeysIf(Pred);
  // Removing keys counts as an update and restarts the session's expiration time, even when Pred
  // selected nothing.
  s.LastUpdate = TSessionClock::now();
}

// Looks Key up in the watch channel and, on a hit, sends a SCRIPT request with the key and value
// as parameters. The caller's change is already stored, so failures are logged and not passed on.
void TUserSessionMod::WatchCheck(const std::string& Key, const std::string& Value) {
  try {
    {
      // The block ends the hold before the script request goes out, since the script may itself
      // send requests that need the lock.
      TStoreLock lock(*this);
      if (!FMyChannelStrList->Find(kWatchChannel, Key)) return;
    }
    // The outermost script starts at depth 0, so eight can be nested; a ninth is logged and
    // skipped, while the change that would have started it stays.
    if (tlsWatchDepth >= kMaxWatchDepth) {
      SessionLog("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = watch scripts nested too deep");
      return;
    }
    kovel::Lines req;
    kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", req, false);
    kovel::AddRequestNode("Name", "GLOBAL_WATCH", req);
    // The parameters are added as nodes of a parsed document, which leaves the escaping of key and
    // value to pugixml.
    pugi::xml_document doc;
    kovel::LoadLines(doc, req);
    pugi::xml_node params = doc.document_element().append_child("List").append_child("Params");
    for (const auto& [k, v] : {std::pair<std::string, std::string>{"SharedDataKey", Key}, {"SharedDataValue", Value}}) {
      pugi::xml_node item = params.append_child("Item");
      item.append_child("Key").text().set(k.c_str());
      item.append_child("Value").text().set(v.c_str());
    }
    req = kovel::SaveLines(doc);
    kovel::Lines reply;
    std::string error;
    ++tlsWatchDepth;
    bool ok = false;
    try {
      ok = LocalRequest(req, reply, error);
    } catch (...) {
      // The depth has to come down on this path too; otherwise each throwing request would use up
      // one level of this thread for good, until its watch scripts no longer ran.
      --tlsWatchDepth;
      throw;
    }
    --tlsWatchDepth;
    if (!ok) SessionLog("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = " + Dec(error));
  } catch (const std::exception& e) {
    // The change itself is done; its reply stays "Success".
    SessionLog(std::string("UpdateGlobalParam:*ERROR* ExecuteScript failed, msg = ") + e.what());
  }
}

bool TUserSessionMod::UpdateGlobalParam(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "UpdateGlobalParam", "ERR01001", [&] {
    std::string cmd = RequestText(Request, "Command");
    std::string keyText = RequestText(Request, "Key");
    std::string valueText = RequestText(Request, "Value");
    // Two forms of the key are kept from here on: the decoded one for the store, and the text as
    // sent for the watch check. Channel texts are stored as they arrive, so only the sent form
    // compares equal to a listed key that was encoded.
    std::string key = Dec(keyText);
    bool afterDelete = CommandOption(Request, "after_delete");
    CheckSender(Request);

    std::string result;
    bool reading = true;
    if (cmd == "UpdateGlobalParam") {
      // The direct entry points take the lock for themselves and reject an empty key, so neither
      // is done here.
      DX_SetGlobalParam(key, Dec(valueText));
      reading = false;
    } else if (cmd == "GetGlobalParam") {
      result = DX_GetGlobalParam(key, afterDelete);
    } else if (cmd == "IncGlobalParam") {
      result = DX_IncGlobalParam(key);
    } else if (cmd == "DecGlobalParam") {
      result = DX_DecGlobalParam(key);
    } else if (cmd == "ClearGlobalParams") {
      DX_ClearGlobalParam(key, CommandOption(Request, "exact_name_match"));
      reading = false;
    } else {
      throw EUserSessionError("command not found");
    }

    // A plain read changes nothing and is not reported; a read with after_delete is, if it
    // returned a value. Clearing the whole store has no key to look up, so it is skipped too.
    if (!keyText.empty() && (cmd != "GetGlobalParam" || (afterDelete && !result.empty()))) {
      // The script gets "" after a delete, the new number after IncGlobalParam or DecGlobalParam,
      // and otherwise the Value text as sent. Inc returning "6" therefore reports "6".
      std::string report = afterDelete ? "" : !result.empty() ? Enc(result) : valueText;
      WatchCheck(keyText, report);
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    if (reading) kovel::AddReplyNode("Value", Enc(result), Reply);
  });
  return true;
}

bool TUserSessionMod::ListParams(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "ListParams", "ERR01001", [&] {
    CheckSender(Request);
    bool keyOnly = CommandOption(Request, "key_only");
    kovel::Lines lines;
    {
      // The lines are copied under the lock, and the slower escaping and reply building run after
      // it is released.
      TStoreLock lock(*this);
      lines = keyOnly ? FGlobalParams->Keys() : FGlobalParams->Lines();
    }
    kovel::Lines rows;
    rows.reserve(lines.size());
    for (const auto& l : lines) rows.push_back(XmlLine(6, "Item", Enc(l)));
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AppendXMLList(ListBlock("GlobalParams", rows), Reply);
  });
  return true;
}

// Handles the four commands on one session's parameters. The session lookup and the change share
// one hold of the lock, so the session cannot expire or be deleted between them. Errors are logged
// under the name "UpdateDocument".
bool TUserSessionMod::UpdateSessionParam(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "UpdateDocument", "ERR01001", [&] {
    std::string cmd = RequestText(Request, "Command");
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    std::string nowText = SessionTimeToStr(TSessionClock::now());
    // Converting the time to text and back gives the stored LastUpdate the same precision as the
    // text in the reply, so a client can compare the two.
    TSessionTime now = StrToSessionTime(nowText);
    std::string key = Dec(RequestText(Request, "Key"));
    std::string result;
    bool reading = false;
    {
      TStoreLock lock(*this);
      // The reference points into the session table and must not be used after this block ends.
      TUserSessionInfo& s = SessionOf(token);
      auto needKey = [&] {
        // Checked per command because ClearSessionParams gives an empty key a meaning of its own.
        if (key.empty()) throw EUserSessionError("Key is null");
      };
      if (cmd == "UpdateSessionParam") {
        needKey();
        s.SessionParams.Set(key, Dec(RequestText(Request, "Value")));
        s.LastUpdate = now;
      } else if (cmd == "GetSessionParam") {
        needKey();
        result = s.SessionParams.Get(key);
        // Reading leaves LastUpdate alone, even with after_delete, so polling a parameter does not
        // keep a session alive.
        if (CommandOption(Request, "after_delete")) s.SessionParams.Delete(key);
        reading = true;
      } else if (cmd == "IncSessionParam") {
        needKey();
        result = s.SessionParams.Inc(key);
        s.LastUpdate = now;
        reading = true;
      } else if (cmd == "ClearSessionParams") {
        // The empty key is tested first, so it clears everything even when exact_name_match is
        // given. Otherwise a Key of "a" with that option removes "a" alone, and without it
        // whatever begins with "a".
        if (key.empty()) {
          s.SessionParams.Clear();
        } else if (CommandOption(Request, "exact_name_match")) {
          s.SessionParams.Delete(key);
        } else {
          s.SessionParams.ClearPrefix(key);
        }
        s.LastUpdate = now;
      } else {
        throw EUserSessionError("command not found");
      }
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("SessionToken", token, Reply);
    kovel::AddReplyNode("LastUpdate", nowText, Reply);
    if (reading) kovel::AddReplyNode("Value", Enc(result), Reply);
  });
  return true;
}

bool TUserSessionMod::ListSessionParams(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "ListSessionParams", "ERR01001", [&] {
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    kovel::Lines lines;
    {
      TStoreLock lock(*this);
      // The copy lets the reply be built without the lock. Listing does not renew the session.
      lines = SessionOf(token).SessionParams.Lines();
    }
    kovel::Lines rows;
    rows.reserve(lines.size());
    for (const auto& l : lines) rows.push_back(XmlLine(6, "Item", Enc(l)));
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AppendXMLList(ListBlock("SessionParams", rows), Reply);
  });
  return true;
}

// Applies one command to many sessions by sending a separate request for each token. No lock is
// held here, so sessions may come and go while the loop runs.
bool TUserSessionMod::UpdateSessionParamAll(pugi::xml_document& Request, kovel::Lines& Reply) {
  std::string cmd = RequestText(Request, "Command");
  // The routing table sends this listing here as well.
  if (cmd == "ListSessionParams") return ListSessionParams(Request, Reply);
  RunSessionHandler(Request, Reply, "UpdateSessionParamAll", "ERR01001", [&] {
    // These texts are forwarded as they came, because the handler of the per-session command
    // decodes them; decoding here as well would do it twice.
    std::string key = RequestText(Request, "Key");
    std::string channel = RequestText(Request, "Channel");
    std::string str = RequestText(Request, "String");
    std::string perSession;
    kovel::Lines attrs;
    std::vector<std::pair<std::string, std::string>> elements;
    if (cmd == "UpdateSessionParamAll") {
      if (key.empty()) throw EUserSessionError("Key is null");
      perSession = "UpdateSessionParam";
      elements = {{"Key", key}, {"Value", RequestText(Request, "Value")}};
    } else if (cmd == "AddSessionStringListAll") {
      if (channel.empty() || str.empty()) throw EUserSessionError("parameter is null");
      perSession = "AddSessionStringList";
      attrs = {CommandOption(Request, "unique_only") ? "unique_only=yes" : "unique_only=no"};
      elements = {{"Channel", channel}, {"String", str}};
    } else if (cmd == "ClearSessionStringListAll") {
      if (channel.empty()) throw EUserSessionError("parameter is null");
      perSession = "ClearSessionStringList";
      elements = {{"Channel", channel}};
    } else {
      throw EUserSessionError("command not found");
    }

    kovel::Lines req, reply;
    std::string error;
    kovel::BuildCmdSkel2("SESSION", "ListAllSessions", req, {"short_list=yes"});
    if (!LocalRequest(req, reply, error)) throw EUserSessionError("ListAllSessions failed");
    kovel::Lines tokens;
    {
      pugi::xml_document doc;
      kovel::LoadLines(doc, reply);
      pugi::xml_node records = kovel::FindPath(doc, "List/Records");
      for (pugi::xml_node item = records.child("Item"); item; item = item.next_sibling("Item")) {
        tokens.push_back(item.child("SessionToken").text().get());
      }
    }

    // An optional filter: when given, it names a global string list of tokens, and just the listed
    // sessions are updated. The list is read with after_delete=no, so it can be used again.
    std::string listChannel = RequestText(Request, "SessionTokenListChannel");
    if (!listChannel.empty()) {
      kovel::Lines lreq, lreply;
      kovel::BuildCmdSkel2("SESSION", "GetGlobalStringList", lreq, {"after_delete=no"});
      kovel::AddRequestNode("Channel", listChannel, lreq);
      if (!LocalRequest(lreq, lreply, error)) throw EUserSessionError("GetGlobalStringList failed");
      pugi::xml_document doc;
      kovel::LoadLines(doc, lreply);
      kovel::Lines wanted;
      for (const auto& t : PayloadRecords(doc)) wanted.push_back(FoldCase(Dec(t)));
      kovel::Lines chosen;
      for (const auto& t : tokens) {
        // Tokens are compared without regard to letter case, but the session's own spelling is
        // kept for the requests. Listed tokens with no live session drop out, and one listed twice
        // is still chosen once.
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
      kovel::Lines sreq, sreply;
      kovel::BuildCmdSkel2("SESSION", perSession, sreq, attrs);
      kovel::AddRequestNode("SessionToken", t, sreq);
      for (const auto& [k, v] : elements) kovel::AddRequestNode(k, v, sreq);
      std::string ignored;
      // The result is ignored on purpose: a session may have ended since the listing, and that
      // must not stop the others. The reply is "Success" even when no session was reached.
      LocalRequest(sreq, sreply, ignored);
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
  });
  return true;
}

bool TUserSessionMod::RegisterMyAddress(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "RegisterMyAddress", "ERR01001", [&] {
    std::string key = RequestText(Request, "Key");
    if (key.empty()) throw EUserSessionError("Key is null");
    // The stored value is time, peer address and MAC address joined by commas. A header field that
    // is absent leaves its place empty, so the positions stay fixed.
    std::string value = SessionTimeToStr(TSessionClock::now()) + "," +
                        kovel::GetPathText(Request, "Header/PeerIPAddr") + "," +
                        kovel::GetPathText(Request, "Header/Sender/MACAddr");
    kovel::Lines req, reply;
    // Sent as a request and not through DX_SetGlobalParam, so the change passes the sender check
    // and can run the watch script. A Key of "pc1" is stored as "$ADDRINFO_pc1".
    kovel::BuildCmdSkel("SESSION", "UpdateGlobalParam", req, false);
    kovel::AddRequestNode("Key", "$ADDRINFO_" + key, req);
    // Encoded once because UpdateGlobalParam decodes Value; the key is still in the form the
    // client sent.
    kovel::AddRequestNode("Value", Enc(value), req);
    std::string error;
    if (!LocalRequest(req, reply, error)) throw EUserSessionError("UpdateGlobalParam failed");
    kovel::SetReplyResult(Reply, "Success", "", "");
  });
  return true;
}

}  // namespace castra
