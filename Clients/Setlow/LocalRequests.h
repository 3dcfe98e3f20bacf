// The wizard's requests: encrypted, without a login session, one
// connection each, run off the GUI thread with the busy box (and Cancel).
#pragma once

#include <string>

#include "kovel/Lines.h"

class QWidget;

namespace setlow {

// The local server: "localhost" on CASTRA_PORT or 27101.
std::string LocalHost();
int LocalPort();

// True when the reply's Result is "Success"; else Error says why.
bool Perform(QWidget* Window, const std::string& Host, int Port, kovel::Lines& Request, kovel::Lines& Reply,
             std::string& Error);

// One event line under the module "Setlow".
void Log(const std::string& Text);

}  // namespace setlow
