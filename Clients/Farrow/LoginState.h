// Farrow's login state (the user, the session and what the tool bar read
// after the login) and its event lines. Every request goes to the login
// host with the encrypted exchange, through a request file on the login's
// link, off the GUI thread with the busy box after a moment.
#pragma once

#include <string>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ServerLink.h"
#include "Clients/common/UserRequests.h"

namespace farrow {

// What the tool bar reads after the login: the server's information, then
// the user's record (its permissions). Read says whether the reads ran;
// the user's record is not asked when the server's information failed.
struct TBarReads {
  bool Read = false;
  castra::client::TRequestResult<castra::client::TServerInfo> Server;
  castra::client::TRequestResult<castra::client::TUserRecord> User;
};

struct TLogin {
  std::string Host;
  int Port = 0;
  std::string UID, LoginName, SessionToken, LoginTimeStamp, PrevLoginTimeStamp;
  // Read by the login flow for the tool bar; a login made elsewhere has
  // none, and the bar reads them itself.
  TBarReads Bar;

  castra::client::TServerLink Link() const { return {Host, Port}; }
};

// One event line under "Farrow".
void Log(const std::string& Text);

}  // namespace farrow
