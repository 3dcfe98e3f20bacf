// One login session: who logged in, from which terminal and program, when,
// and the session's own parameters. Texts are kept as the creator sent them.
#pragma once

#include <string>

#include "Castra/session/ParamStore.h"
#include "Castra/session/SessionDates.h"

namespace castra {

struct TUserSessionInfo {
  std::string LoginName;
  std::string UserUID;            // the user's document; logins count sessions by it
  std::string UserID;
  std::string ReferenceID;
  std::string TerminalName;       // checked by the certify commands when not empty
  std::string WebProxyAppServer;  // where the HTTP gateway relays this session
  std::string ApplicationName;
  bool Indefinite = false;        // never expires
  TSessionTime LastUpdate{};      // expiry is measured from here
  TSessionTime SessionStart{};
  TParamStore SessionParams;
};

}  // namespace castra
