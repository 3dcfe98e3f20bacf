// SESSION handlers of the sessions themselves: create, list, get, delete,
// duplicate, certify and renew.

#include "Castra/core/HostPermission.h"
#include "Castra/session/DecimalText.h"
#include "Castra/session/SessionRequests.h"
#include "Castra/session/SessionToken.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// "Y..." or "T..." in either case.
bool FlagText(const std::string& s) {
  // Only the first letter decides, so "yes", "True" and "T" all count as set; an empty or absent
  // element counts as not set.
  if (s.empty()) return false;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return c == 'Y' || c == 'T';
}

std::string Child(const pugi::xml_node& n, const char* name) { return n.child(name).text().get(); }

// The certify commands answer every failure with the certification code.
template <class F>
void Certifying(F&& Work) {
  // The order of the clauses matters: the std::exception clause comes last because it would also
  // take more specific exceptions derived from it. Transport faults leave unchanged, while any
  // other standard exception becomes an EJobAbort with the same text and the certification code.
  try {
    Work();
  } catch (const EJobAbort& e) {
    throw e.WithDefaultCode(ErrorCode::SessionCertify);
  } catch (const ETransportFault&) {
    throw;
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), ErrorCode::SessionCertify);
  }
}

}  // namespace

kovel::TSubReply TUserSessionMod::SessionCall(const std::string& Command,
                                       const std::vector<kovel::TNameValue>& Elements,
                                       const std::string& MessageBackup) {
  // MessageBackup is handed on with each step, so the whole chain runs under the value the
  // caller's request carried.
  return CallHost(Host(), kovel::TSubRequest("SESSION", Command).Elems(Elements).Elem("MessageBackup", MessageBackup));
}

std::string TUserSessionMod::RequiredToken(const TRequestView& Request) {
  std::string token = Request.Raw("SessionToken");
  if (token.empty()) throw EUserSessionError("SessionToken parameter error");
  return token;
}

// The reference points into the table itself, so the caller must hold the store lock before
// calling and for as long as it uses the record.
TUserSessionInfo& TUserSessionMod::SessionOf(const std::string& Token) {
  TUserSessionInfo* info = FUserSessions->Find(Token);
  if (info == nullptr) throw EUserSessionError("SessionToken not found");
  return *info;
}

void TUserSessionMod::CreateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  pugi::xml_node doc = Request.Node("Document/Session");
  std::string token = Child(doc, "SessionToken");
  if (token.empty()) token = NewSessionToken();
  std::string lastText = Child(doc, "LastUpdate");
  std::string startText = Child(doc, "SessionStart");

  // The limit check, the duplicate check and the Add below share one lock; releasing it between
  // them would let two requests take the last place or the same token.
  TStoreLock lock(*this);
  // With a limit of 99, the 99th session is still accepted (count 98) and the 100th is refused
  // (count 99).
  if (static_cast<int64_t>(FUserSessions->Count()) >= FSessionLimit) {
    throw EUserSessionError("session limit exceeded");
  }
  // The lookup ignores letter case, so "st0a" collides with a stored "ST0A". Since this check runs
  // under the same lock, the result of Add further down needs no test.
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
  TSessionTime now = TSessionClock::now();
  // An unreadable date raises here, before anything is added, so a rejected document leaves the
  // table as it was.
  info.LastUpdate = lastText.empty() ? now : StrToSessionTime(lastText);
  info.SessionStart = startText.empty() ? now : StrToSessionTime(startText);
  // Each element child becomes one line whatever its name, and blank text or comments between them
  // are skipped. AddLine does not look for an existing key, so repeated keys and their order
  // survive a copy.
  for (pugi::xml_node p = doc.child("SessionParamList").first_child(); p; p = p.next_sibling()) {
    if (p.type() == pugi::node_element) info.SessionParams.AddLine(p.text().get());
  }
  // The token is a credential: the log shows only its head.
  Log("CreateDocument: new session created, token = " + TokenForLog(token) + " user = " + info.LoginName +
      " terminal = " + info.TerminalName + " webpxyappsvr = " + info.WebProxyAppServer);
  // The record is moved into the table here, so the log line above has to read its fields first.
  FUserSessions->Add(token, std::move(info));
  Reply.Success();
  Reply.Node("SessionToken", token);
}

void TUserSessionMod::SelectDocument(const TRequestView& Request, TReplyWriter& Reply) {
  // Every session's token: for this machine only.
  if (!FromLoopbackPeer(Request)) throw EUserSessionError("sender-host is not authorized");
  bool shortList = Request.Option("short_list");
  Reply.Success();
  TXmlElement records = Reply.Block("List").Add("Records");
  // Held to the end of the handler, because ForEach hands out references into the table while the
  // reply is being built.
  TStoreLock lock(*this);
  FUserSessions->ForEach([&](const std::string& token, const TUserSessionInfo& s) {
    TXmlElement item = records.Add("Item");
    item.Add("SessionToken", token);
    if (!shortList) {
      item.Add("LoginName", s.LoginName);
      item.Add("UserUID", s.UserUID);
      item.Add("TerminalName", s.TerminalName);
      item.Add("WebProxyAppServer", s.WebProxyAppServer);
      item.Add("LastUpdate", SessionTimeToStr(s.LastUpdate));
      item.Add("SessionStart", SessionTimeToStr(s.SessionStart));
      item.Add("Indefinite", s.Indefinite ? "Yes" : "No");
    } else {
      item.Add("UserUID", s.UserUID);
    }
  });
}

void TUserSessionMod::GetDocument(const TRequestView& Request, TReplyWriter& Reply) {
  std::string token = RequiredToken(Request);
  TStoreLock lock(*this);
  const TUserSessionInfo& s = SessionOf(token);
  Reply.Success();
  TXmlElement session = Reply.Block("Document").Add("Session");
  // Shows the token as it was stored, not as the caller spelled it. The pointer cannot be null
  // here, because SessionOf found the same token under this lock.
  session.Add("SessionToken", *FUserSessions->StoredToken(token));
  session.Add("LoginName", s.LoginName);
  session.Add("UserUID", s.UserUID);
  session.Add("UserID", s.UserID);
  session.Add("ReferenceID", s.ReferenceID);
  session.Add("TerminalName", s.TerminalName);
  session.Add("WebProxyAppServer", s.WebProxyAppServer);
  session.Add("ApplicationName", s.ApplicationName);
  session.Add("Indefinite", s.Indefinite ? "Yes" : "No");
  session.Add("LastUpdate", SessionTimeToStr(s.LastUpdate));
  session.Add("SessionStart", SessionTimeToStr(s.SessionStart));
  TXmlElement params = session.Add("SessionParamList");
  for (const auto& line : s.SessionParams.Lines()) params.Add("Item", line);
}

void TUserSessionMod::DeleteDocument(const TRequestView& Request, TReplyWriter& Reply) {
  if (!FromLoopbackPeer(Request)) throw EUserSessionError("sender-host is not authorized");
  std::string token = RequiredToken(Request);
  {
    // The inner block limits the lock to the removal; the reply needs nothing from the table.
    TStoreLock lock(*this);
    if (!FUserSessions->Remove(token)) throw EUserSessionError("SessionToken not found");
  }
  Reply.Success();
  Reply.Node("SessionToken", token);
}

void TUserSessionMod::DuplicateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  std::string token = Request.Raw("SessionToken");
  if (token.empty()) {
    // Answered without a code and without a log line.
    Reply.Fail("SessionToken parameter error", "");
    return;
  }
  std::string newToken = Request.Raw("NewSessionToken");
  if (newToken.empty()) newToken = NewSessionToken();
  std::string backup = Request.Raw("MessageBackup");

  // No store lock is held across the two sub-requests, as each handler takes its own. The copy
  // therefore shows the session as it was when this step read it.
  kovel::TSubReply got = SessionCall("GetSession", {{"SessionToken", token}}, backup);
  if (!got.Ok) throw EUserSessionError("session not found");
  pugi::xml_node session = got.Path("Document/Session");
  // Only the token is replaced in the fetched document; the dates, the flag and the parameter
  // lines go into the copy unchanged.
  session.child("SessionToken").text().set(newToken.c_str());

  // The copy travels as a session document of its own request.
  kovel::TSubRequest create("SESSION", "CreateSession");
  create.Elem("MessageBackup", backup);
  TXmlElement(create.Block("Document")).Copy(session);
  kovel::TSubReply created = CallHost(Host(), create);
  if (!created.Ok) throw EUserSessionError(created.ErrorText);
  Reply.Success();
  Reply.Node("NewSessionToken", newToken);
}

void TUserSessionMod::CertifyUpdateSession(const TRequestView& Request, TReplyWriter& Reply) {
  Certifying([&] {
    std::string token = RequiredToken(Request);
    std::string alter = Request.Raw("AlterLastUpdate");
    // The default also goes through text, so the stored time has whole seconds and equals the
    // LastUpdate given in the reply.
    if (alter.empty()) alter = SessionTimeToStr(TSessionClock::now());
    std::string check = Request.Raw("CheckTerminalName");
    std::string webProxy;
    {
      TStoreLock lock(*this);
      TUserSessionInfo& s = SessionOf(token);
      // The names are compared only when both are present, and exactly: "PC1" against a stored
      // "pc1" fails, while a stored empty name passes. Checking before the assignment below keeps
      // a mismatch from renewing the session.
      if (!check.empty() && !s.TerminalName.empty() && check != s.TerminalName) {
        throw EUserSessionError("TerminalName mismatch");
      }
      s.LastUpdate = StrToSessionTime(alter);
      // Copied out under the lock, because the reply is written after the lock is released and the
      // record may be gone by then.
      webProxy = s.WebProxyAppServer;
    }
    Reply.Success();
    Reply.Node("SessionToken", token);
    Reply.Node("WebProxyAppServer", webProxy);
    Reply.Node("LastUpdate", alter);
  });
}

void TUserSessionMod::CertifyNewSession(const TRequestView& Request, TReplyWriter& Reply) {
  Certifying([&] {
    std::string token = RequiredToken(Request);
    std::string busyText = Request.Raw("BusyDetect");
    std::string check = Request.Raw("CheckTerminalName");
    std::string alter = Request.Raw("AlterLastUpdate");
    std::string backup = Request.Raw("MessageBackup");

    // The session is fetched only when a check was asked for; otherwise a missing session first
    // shows as a failed duplicate step.
    if (!busyText.empty() || !check.empty()) {
      kovel::TSubReply got = SessionCall("GetSession", {{"SessionToken", token}}, backup);
      if (!got.Ok) throw EUserSessionError("session not found");
      pugi::xml_node s = got.Path("Document/Session");
      if (!busyText.empty()) {
        int32_t busy = StrToInt32(busyText);
        TSessionTime last = StrToSessionTime(Child(s, "LastUpdate"));
        // With BusyDetect 30, a session updated 30 seconds ago is still busy and one updated 31
        // seconds ago is not. A negative value never matches, since the gap is never below 0.
        if (busy >= SecondsBetween(last, TSessionClock::now())) throw EUserSessionError("session busy");
      }
      if (!check.empty()) {
        std::string terminal = Child(s, "TerminalName");
        if (!terminal.empty() && terminal != check) throw EUserSessionError("TerminalName mismatch");
      }
    }

    // Duplicating comes before deleting, so a failure here leaves the old session in place. Both
    // sessions are in the table for a moment, so the copy needs a free place under the session
    // limit. The empty NewSessionToken makes the duplicate step draw a fresh token.
    kovel::TSubReply dup =
        SessionCall("DuplicateSession", {{"SessionToken", token}, {"NewSessionToken", ""}}, backup);
    if (!dup.Ok) throw EUserSessionError("DuplicateSession failed");
    std::string newToken = dup.Node("NewSessionToken");
    if (!SessionCall("DeleteSession", {{"SessionToken", token}}, backup).Ok) {
      throw EUserSessionError("DeleteSession failed");
    }
    // Certifying must follow the copy, which still carries the old LastUpdate. An empty
    // AlterLastUpdate means the current time, and the terminal name is not passed again because it
    // was checked above.
    kovel::TSubReply cert = SessionCall("CertifyUpdateSession",
                                 {{"SessionToken", newToken}, {"AlterLastUpdate", alter}}, backup);
    if (!cert.Ok) throw EUserSessionError("CertifyUpdateSession failed");
    Reply.Success();
    Reply.Node("NewSessionToken", newToken);
    Reply.Node("WebProxyAppServer", cert.Node("WebProxyAppServer"));
    Reply.Node("LastUpdate", cert.Node("LastUpdate"));
  });
}

}  // namespace castra
