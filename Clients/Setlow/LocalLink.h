// The link to the local server, where every request of the wizard but the
// remote host test goes (the request files' calls on LocalLink, run
// through the page's runner: encrypted, without a login session), and the
// wizard's event lines.
#pragma once

#include <QString>

#include <string>

#include "Clients/common/ServerLink.h"

namespace castra::client {
struct TRequestOutcome;
}
namespace castra::ui {
class TBoxText;
}

namespace setlow {

// The local server: "localhost" on CASTRA_PORT or 27101.
std::string LocalHost();
int LocalPort();
castra::client::TServerLink LocalLink();

// One event line under the module "Setlow".
void Log(const std::string& Text);

// The box of a request to the local server that failed (not stopped by
// the user). When the server answered, Sentence (the page's words for what
// it could not do) and what the server answered on a line of its own
// ("service not ready" of a module that is not online, named as a value
// from outside); when the request reached the server and its reply never
// came (the server runs), Sentence, that no reply came and the request's
// error, each on a line of its own; when it never reached the server,
// that the server does not run.
castra::ui::TBoxText ServerFailureBox(const QString& Sentence, const castra::client::TRequestOutcome& R);

}  // namespace setlow
