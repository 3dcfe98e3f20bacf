// SESSION handlers of the sessions themselves: create, list, get, delete,
// duplicate, certify and renew.

#include "Castra/core/NVAppService.h"
#include "Castra/sessions/DecimalText.h"
#include "Castra/sessions/HandlerFrame.h"
#include "Castra/sessions/SessionRequests.h"
#include "Castra/sessions/SessionToken.h"
#include "Castra/sessions/UserSessionMod.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// "Y..." or "T..." in either case.
bool FlagText(const std::string& s) {
  // Only the first character counts: "true" and "yes" give true, "1" and "No" give false. The cast
  // to unsigned char keeps toupper defined for bytes above 127.
  if (s.empty()) return false;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return c == 'Y' || c == 'T';
}

// pugixml answers a missing child with a null node and a null node with empty text, so callers see
// an absent element and an empty one alike.
std::string Child(const pugi::xml_node& n, const char* name) { return n.child(name).text().get(); }

// A SESSION request to this server carrying the outer request's
// MessageBackup text; false when it fails.
bool SessionCall(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& Elements,
                 const std::string& MessageBackup, kovel::Lines& Reply, std::string* ErrorText = nullptr) {
  // The handlers that serve such requests take TStoreLock themselves, so the callers in this file
  // hold no store lock while a request runs.
  kovel::Lines req;
  kovel::BuildCmdSkel("SESSION", Command, req, false);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  kovel::AddRequestNode("MessageBackup", MessageBackup, req);
  std::string error;
  bool ok = LocalRequest(req, Reply, error);
  if (ErrorText != nullptr) *ErrorText = error;
  return ok;
}

}  // namespace

// Returns a reference into the store, not a copy, so callers keep TStoreLock for as long as they
// use it. An unknown token throws, which spares them a null test.
TUserSessionInfo& TUserSessionMod::SessionOf(const std::string& Token) {
  TUserSessionInfo* info = FUserSessions->Find(Token);
  if (info == nullptr) throw EUserSessionError("SessionToken not found");
  return *info;
}

// Builds the whole record in a local variable and adds it to the store last, so a refused token or
// an unreadable date throws before the store has changed. The caller may supply the token and both
// times, which is how DuplicateDocument carries an existing session over.
bool TUserSessionMod::CreateDocument(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "CreateDocument", "ERR01001", [&] {
    pugi::xml_node doc = kovel::FindPath(Request, "Document/Session");
    std::string token = Child(doc, "SessionToken");
    if (token.empty()) token = NewSessionToken();
    std::string lastText = Child(doc, "LastUpdate");
    std::string startText = Child(doc, "SessionStart");

    // One lock spans the limit test, the duplicate test and the Add, so no other holder of the
    // lock can take the last place or the same token in between.
    TStoreLock lock(*this);
    // The limit is the number of sessions that may exist: with a limit of 100 and 100 held, the
    // next request is refused.
    if (static_cast<int64_t>(FUserSessions->Count()) >= FSessionLimit) {
      throw EUserSessionError("session limit exceeded");
    }
    if (FUserSessions->Find(token) != nullptr) throw EUserSessionError("session token error");
    TUserSessionInfo info;
    info.LoginName = Child(doc, "LoginName");
    info.UserUID = Child(doc, "UserUID");
    info.UserID = Child(doc, "UserID");
    info.ReferenceID = Child(doc, "ReferenceID");
    info.TerminalName = Child(doc, "TerminalName");
    info.WebProxyAppServer = Child(doc, "WebProxyAppServer");
    info.ApplicationName = Child(doc, "ApplicationName");
    info.Indefinite = FlagText(Child(doc, "Indefinite"));
    // One reading of the clock serves both defaults, so a session created without times starts
    // with LastUpdate equal to SessionStart.
    TSessionTime now = TSessionClock::now();
    info.LastUpdate = lastText.empty() ? now : StrToSessionTime(lastText);
    info.SessionStart = startText.empty() ? now : StrToSessionTime(startText);
    // Element names inside the list are not checked; each child element gives one parameter line,
    // while comments and other nodes are skipped. A missing list leaves the loop without a pass.
    for (pugi::xml_node p = doc.child("SessionParamList").first_child(); p; p = p.next_sibling()) {
      if (p.type() == pugi::node_element) info.SessionParams.AddLine(p.text().get());
    }
    // The token is a credential and stays out of the log.
    SessionLog("CreateDocument: new session created, user = " + info.LoginName + " terminal = " +
               info.TerminalName + " webpxyappsvr = " + info.WebProxyAppServer);
    // The record is moved away here, so the log line above has to read its fields first.
    FUserSessions->Add(token, std::move(info));
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("SessionToken", token, Reply);
  });
  return true;
}

// Lists the sessions as Item rows. The short form holds only the token and UserUID; the full form
// adds names, times and the Indefinite flag, but not the parameters, which GetDocument returns.
bool TUserSessionMod::SelectDocument(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "SelectDocument", "ERR01001", [&] {
    bool shortList = CommandOption(Request, "short_list");
    // Rows are finished text, so the lock can be dropped before the reply is put together.
    kovel::Lines rows;
    {
      TStoreLock lock(*this);
      FUserSessions->ForEach([&](const std::string& token, const TUserSessionInfo& s) {
        rows.push_back("      <Item>");
        rows.push_back(XmlLine(8, "SessionToken", token));
        if (!shortList) {
          rows.push_back(XmlLine(8, "LoginName", s.LoginName));
          rows.push_back(XmlLine(8, "UserUID", s.UserUID));
          rows.push_back(XmlLine(8, "TerminalName", s.TerminalName));
          rows.push_back(XmlLine(8, "WebProxyAppServer", s.WebProxyAppServer));
          rows.push_back(XmlLine(8, "LastUpdate", SessionTimeToStr(s.LastUpdate)));
          rows.push_back(XmlLine(8, "SessionStart", SessionTimeToStr(s.SessionStart)));
          rows.push_back(XmlLine(8, "Indefinite", s.Indefinite ? "Yes" : "No"));
        } else {
          rows.push_back(XmlLine(8, "UserUID", s.UserUID));
        }
        rows.push_back("      </Item>");
      });
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AppendXMLList(ListBlock("Records", rows), Reply);
  });
  return true;
}

// Writes one session under Document/Session with the element names that CreateDocument reads.
// DuplicateDocument feeds this block back into a create request, so a field added to one of the
// two handlers must be added to the other or copies lose it.
bool TUserSessionMod::GetDocument(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "GetDocument", "ERR01001", [&] {
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    kovel::Lines block = {"  <Document>", "    <Session>"};
    {
      TStoreLock lock(*this);
      const TUserSessionInfo& s = SessionOf(token);
      // Answers with the token as the store holds it, not as the request spelled it. SessionOf has
      // already thrown for an unknown token, so the pointer is used without a test.
      block.push_back(XmlLine(6, "SessionToken", *FUserSessions->StoredToken(token)));
      block.push_back(XmlLine(6, "LoginName", s.LoginName));
      block.push_back(XmlLine(6, "UserUID", s.UserUID));
      block.push_back(XmlLine(6, "UserID", s.UserID));
      block.push_back(XmlLine(6, "ReferenceID", s.ReferenceID));
      block.push_back(XmlLine(6, "TerminalName", s.TerminalName));
      block.push_back(XmlLine(6, "WebProxyAppServer", s.WebProxyAppServer));
      block.push_back(XmlLine(6, "ApplicationName", s.ApplicationName));
      block.push_back(XmlLine(6, "Indefinite", s.Indefinite ? "Yes" : "No"));
      block.push_back(XmlLine(6, "LastUpdate", SessionTimeToStr(s.LastUpdate)));
      block.push_back(XmlLine(6, "SessionStart", SessionTimeToStr(s.SessionStart)));
      kovel::Lines params = s.SessionParams.Lines();
      if (params.empty()) {
        block.push_back("      <SessionParamList></SessionParamList>");
      } else {
        block.push_back("      <SessionParamList>");
        for (const auto& line : params) block.push_back(XmlLine(8, "Item", line));
        block.push_back("      </SessionParamList>");
      }
    }
    block.push_back("    </Session>");
    block.push_back("  </Document>");
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AppendXMLList(block, Reply);
  });
  return true;
}

bool TUserSessionMod::DeleteDocument(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "DeleteDocument", "ERR01001", [&] {
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    {
      TStoreLock lock(*this);
      // Remove reports whether there was anything to delete, so a second delete of the same token
      // fails instead of passing silently.
      if (!FUserSessions->Remove(token)) throw EUserSessionError("SessionToken not found");
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("SessionToken", token, Reply);
  });
  return true;
}

// Copies a session by reading it through one request and creating it under another token through a
// second. The stored times travel in the block, so the copy keeps the old LastUpdate and
// SessionStart. A chosen NewSessionToken that is already in use is turned down by CreateDocument's
// own test.
bool TUserSessionMod::DuplicateDocument(pugi::xml_document& Request, kovel::Lines& Reply) {
  std::string token = RequestText(Request, "SessionToken");
  if (token.empty()) {
    // This path runs outside RunSessionHandler, so it has to build the reply skeleton itself
    // before it can set a result.
    kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
    kovel::SetReplyResult(Reply, "Fail", "SessionToken parameter error", "");
    return true;
  }
  RunSessionHandler(Request, Reply, "DuplicateDocument", "ERR01001", [&] {
    std::string newToken = RequestText(Request, "NewSessionToken");
    if (newToken.empty()) newToken = NewSessionToken();
    std::string backup = RequestText(Request, "MessageBackup");

    kovel::Lines got;
    if (!SessionCall("GetSession", {{"SessionToken", token}}, backup, got)) {
      throw EUserSessionError("session not found");
    }
    pugi::xml_document gotDoc;
    kovel::LoadLines(gotDoc, got);
    pugi::xml_node session = kovel::FindPath(gotDoc, "Document/Session");
    // The token is replaced before the block is copied; with the old one, the create step would
    // collide with the session still in the store.
    session.child("SessionToken").text().set(newToken.c_str());

    // The copy travels as a session document of its own request.
    kovel::Lines req;
    kovel::BuildCmdSkel("SESSION", "CreateSession", req, false);
    kovel::AddRequestNode("MessageBackup", backup, req);
    pugi::xml_document reqDoc;
    kovel::LoadLines(reqDoc, req);
    // The node belongs to gotDoc, so a deep copy is placed in the new request's tree, which is
    // then turned back into lines for sending.
    reqDoc.document_element().append_child("Document").append_copy(session);
    req = kovel::SaveLines(reqDoc);
    kovel::Lines created;
    std::string error;
    if (!LocalRequest(req, created, error)) {
      // LocalRequest hands the error text over escaped, so it is unescaped before it becomes an
      // exception message.
      throw EUserSessionError(kovel::XmtReplaceXMLText(error, false));
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("NewSessionToken", newToken, Reply);
  });
  return true;
}

// Stamps a session as just used, or with the time given in AlterLastUpdate, after an optional
// terminal check.
bool TUserSessionMod::CertifyUpdateSession(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "UpdateDocument", "ERR03010", [&] {
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    std::string alter = RequestText(Request, "AlterLastUpdate");
    // The default goes through text as well, so the reply and the stored value come from the same
    // string.
    if (alter.empty()) alter = SessionTimeToStr(TSessionClock::now());
    std::string check = RequestText(Request, "CheckTerminalName");
    std::string webProxy;
    {
      TStoreLock lock(*this);
      TUserSessionInfo& s = SessionOf(token);
      // The terminals are compared only when both names are present; a session stored without a
      // TerminalName passes whatever the request asks for.
      if (!check.empty() && !s.TerminalName.empty() && check != s.TerminalName) {
        throw EUserSessionError("TerminalName mismatch");
      }
      // Parsing throws before the assignment, so an unreadable AlterLastUpdate leaves the old time
      // in place.
      s.LastUpdate = StrToSessionTime(alter);
      webProxy = s.WebProxyAppServer;
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("SessionToken", token, Reply);
    kovel::AddReplyNode("WebProxyAppServer", webProxy, Reply);
    kovel::AddReplyNode("LastUpdate", alter, Reply);
  });
  return true;
}

// Swaps a session's token for a fresh one: optional checks, then duplicate, delete the old, and
// certify the new. Each step is a request of its own, and the first failure ends the chain with an
// error naming that step.
bool TUserSessionMod::CertifyNewSession(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "UpdateDocument", "ERR03010", [&] {
    std::string token = RequestText(Request, "SessionToken");
    if (token.empty()) throw EUserSessionError("SessionToken parameter error");
    std::string busyText = RequestText(Request, "BusyDetect");
    std::string check = RequestText(Request, "CheckTerminalName");
    std::string alter = RequestText(Request, "AlterLastUpdate");
    std::string backup = RequestText(Request, "MessageBackup");

    // The old session is fetched only when a check needs it. This must come before the certify
    // step, which overwrites the LastUpdate that the busy test measures from.
    if (!busyText.empty() || !check.empty()) {
      kovel::Lines got;
      if (!SessionCall("GetSession", {{"SessionToken", token}}, backup, got)) {
        throw EUserSessionError("session not found");
      }
      pugi::xml_document gotDoc;
      kovel::LoadLines(gotDoc, got);
      pugi::xml_node s = kovel::FindPath(gotDoc, "Document/Session");
      if (!busyText.empty()) {
        int32_t busy = StrToInt32(busyText);
        TSessionTime last = StrToSessionTime(Child(s, "LastUpdate"));
        // The bound is inclusive: with BusyDetect 30, a session updated 30 seconds ago is still
        // busy and one updated 31 seconds ago is not.
        if (busy >= SecondsBetween(last, TSessionClock::now())) throw EUserSessionError("session busy");
      }
      if (!check.empty()) {
        std::string terminal = Child(s, "TerminalName");
        if (!terminal.empty() && terminal != check) throw EUserSessionError("TerminalName mismatch");
      }
    }

    kovel::Lines dup;
    // The empty NewSessionToken makes DuplicateDocument draw a token itself. Copying comes before
    // deleting, since the copy is read from the old session.
    if (!SessionCall("DuplicateSession", {{"SessionToken", token}, {"NewSessionToken", ""}}, backup, dup)) {
      throw EUserSessionError("DuplicateSession failed");
    }
    std::string newToken = kovel::GetReplyNode("NewSessionToken", dup);
    kovel::Lines del;
    if (!SessionCall("DeleteSession", {{"SessionToken", token}}, backup, del)) {
      throw EUserSessionError("DeleteSession failed");
    }
    kovel::Lines cert;
    // An empty AlterLastUpdate is passed on as it is, and CertifyUpdateSession then uses the
    // current time. Its reply supplies the LastUpdate and WebProxyAppServer returned below.
    if (!SessionCall("CertifyUpdateSession", {{"SessionToken", newToken}, {"AlterLastUpdate", alter}}, backup,
                     cert)) {
      throw EUserSessionError("CertifyUpdateSession failed");
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("NewSessionToken", newToken, Reply);
    kovel::AddReplyNode("WebProxyAppServer", kovel::GetReplyNode("WebProxyAppServer", cert), Reply);
    kovel::AddReplyNode("LastUpdate", kovel::GetReplyNode("LastUpdate", cert), Reply);
  });
  return true;
}

}  // namespace castra
