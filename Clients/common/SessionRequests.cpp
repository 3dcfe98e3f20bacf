/*
 * Builds the SESSION commands, sends them through Ask on the caller's link and reads what comes
 * back. The certification request is built in one place; CertifySession sends it and SessionState
 * sorts its outcome into three states. That sorting compares the server's error texts word for
 * word, so a changed wording on the server would turn Unknown into Failed.
 */
#include "Clients/common/SessionRequests.h"

#include "kovel/KovelTools.h"

namespace castra::client {

kovel::TSubRequest CertifySessionRequest(const std::string& SessionToken) {
  kovel::TSubRequest r("SESSION", "CertifyUpdateSession");
  r.Elem("SessionToken", SessionToken);
  return r;
}

TRequestOutcome CertifySession(const TServerLink& Link, const std::string& SessionToken) {
  return Ask(Link, CertifySessionRequest(SessionToken));
}

TSessionState SessionState(const TServerLink& Link, const std::string& SessionToken, std::string& Error) {
  const TRequestOutcome o = CertifySession(Link, SessionToken);
  // Set on every path, so a text left from an earlier call does not survive a success.
  Error = o.Error;
  if (o.Ok) return TSessionState::Certified;
  // The server's words for a token it does not hold (an empty token is
  // none either).
  if (o.Answered && (o.ServerError == "SessionToken not found" || o.ServerError == "SessionToken parameter error"))
    return TSessionState::Unknown;
  // A broken connection has Answered false and ends here, so a caller must not treat this state as
  // a lost session.
  return TSessionState::Failed;
}

TRequestResult<std::vector<TSessionRow>> ListAllSessions(const TServerLink& Link, bool ShortList) {
  return Ask<std::vector<TSessionRow>>(
      Link, kovel::TSubRequest("SESSION", "ListAllSessions").Flag("short_list", ShortList),
      [](const kovel::TSubReply& R) {
        std::vector<TSessionRow> rows;
        for (pugi::xml_node item : R.Path("List/Records").children()) {
          if (item.type() != pugi::node_element) continue;
          // Filled by position: keep the order of the fields of TSessionRow.
          rows.push_back({Text(item, "LoginName"), Text(item, "SessionStart"), Text(item, "LastUpdate"),
                          Text(item, "TerminalName"), Text(item, "WebProxyAppServer"), Text(item, "SessionToken")});
        }
        return rows;
      });
}

TRequestOutcome DeleteSession(const TServerLink& Link, const std::string& SessionToken) {
  return Ask(Link, kovel::TSubRequest("SESSION", "DeleteSession")
                       .Elem("SessionToken", kovel::XmtReplaceXMLText(SessionToken, true)));
}

}  // namespace castra::client
