// Tormod, the launcher: finds the server, keeps this user's copy of the
// tool bar client Farrow current and signed, starts it and ends. It has no
// window but its boxes and the download's progress window.
//
// Holding Shift at start offers to delete every downloaded file first
// (X11 does not tell the left Shift from the right: either counts);
// holding Ctrl asks for the server's host even when one is stored.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "Clients/common/CheckedProgram.h"

namespace tormod {

struct TLaunchKeys {
  bool Shift = false;
  bool Ctrl = false;
};
// The keys held down now.
TLaunchKeys KeysAtStart();

// The server's program folder (BASIC GetServerInfo, ServerInfo/
// ProgramFolder). Raises std::runtime_error "GetServerExePath:*ERROR*
// GetSeverExePath failed. " + the exchange's error text.
std::string GetServerExePath(const std::string& Host, int Port);

// Starts the checked program (from the sealed copy its check read, never
// by its path again) with no arguments, detached, in Folder; false when
// it could not be started.
using TStartProgram = std::function<bool(const castra::client::TCheckedProgram& Program, const std::string& Folder)>;
bool StartDetached(const castra::client::TCheckedProgram& Program, const std::string& Folder);

// The whole start: boxes, settings, the server's search, the refresh and
// the start. Its exit status (0 also when the user ended it).
int RunLauncher(const TLaunchKeys& Keys, const TStartProgram& Start = StartDetached);

}  // namespace tormod
