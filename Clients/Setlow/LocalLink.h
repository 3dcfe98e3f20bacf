// The link to the local server, where every request of the wizard but the
// remote host test goes (the request files' calls on LocalLink, run
// through the page's runner: encrypted, without a login session), and the
// wizard's event lines.
#pragma once

#include <string>

#include "Clients/common/ServerLink.h"

namespace setlow {

// The local server: "localhost" on CASTRA_PORT or 27101.
std::string LocalHost();
int LocalPort();
castra::client::TServerLink LocalLink();

// One event line under the module "Setlow".
void Log(const std::string& Text);

}  // namespace setlow
