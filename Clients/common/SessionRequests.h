// The SESSION requests of the client programs: the session check the
// tools repeat (which also keeps the session alive), and the session list
// of the viewer with its removal.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// SESSION CertifyUpdateSession (SessionToken).
TRequestOutcome CertifySession(const TServerLink& Link, const std::string& SessionToken);
// Its request, for a caller that keeps the whole reply.
kovel::TSubRequest CertifySessionRequest(const std::string& SessionToken);

// What a session certification came to.
enum class TSessionState {
  Certified,    // the server knows the session (and kept it alive)
  Unknown,      // the server answered that it knows no such session
  Failed,       // no answer of the server's (connection, transfer), or
                // another failure: the session's state is not known
};
// CertifySession, telling the server's "no such session" (also for an
// empty token) from a failed exchange; Error gets the failure text.
TSessionState SessionState(const TServerLink& Link, const std::string& SessionToken, std::string& Error);

// One row of SESSION ListAllSessions.
struct TSessionRow {
  std::string LoginName, SessionStart, LastUpdate, TerminalName, WebProxyAppServer, SessionToken;
};
// SESSION ListAllSessions with short_list="yes" or "no", in the server's order.
TRequestResult<std::vector<TSessionRow>> ListAllSessions(const TServerLink& Link, bool ShortList);

// SESSION DeleteSession (SessionToken, escaped for the protocol).
TRequestOutcome DeleteSession(const TServerLink& Link, const std::string& SessionToken);

}  // namespace castra::client
