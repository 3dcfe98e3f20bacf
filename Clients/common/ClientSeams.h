// The fixed numbers and folders of the client programs, each read in one
// place so that a test (or a site) can move them through the environment:
//   CASTRA_PORT      the server's request port where a program finds the
//                    server itself (default 27101)
//   CASTRA_LOG_PORT  the event log port the programs send to (default 2056)
//   CASTRA_HOME      the program files folder (default /etc/castra)
// A variable that is unset, empty or not a port number (1 to 65535) leaves
// the default in force.
#pragma once

#include <string>

namespace castra::client {

inline constexpr int DefaultServerPort = 27101;
inline constexpr int DefaultEventLogPort = 2056;
inline constexpr const char* DefaultProgramHome = "/etc/castra";

// CASTRA_PORT, else 27101.
int ServerPort();
// CASTRA_LOG_PORT, else 2056.
int EventLogPort();
// CASTRA_HOME, else "/etc/castra"; no trailing slash is added or removed.
std::string ProgramHome();

}  // namespace castra::client
