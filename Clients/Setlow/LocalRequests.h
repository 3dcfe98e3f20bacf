// Where the wizard's requests go (they are sent with
// castra::ui::PerformInWindow: encrypted, without a login session), and its
// event lines.
#pragma once

#include <string>

namespace setlow {

// The local server: "localhost" on CASTRA_PORT or 27101.
std::string LocalHost();
int LocalPort();

// One event line under the module "Setlow".
void Log(const std::string& Text);

}  // namespace setlow
