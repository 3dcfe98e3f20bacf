// The BASIC requests of the client programs: the server's information and
// name, its modules' states and their switching, a file's version on the server and the server's string encoder.
#pragma once

#include <string>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// What a BASIC GetServerInfo reply says of the server (Document/ServerInfo);
// a missing element reads as "".
struct TServerInfo {
  std::string ServerName, Version, ProgramFolder, StartupTime;
};
// BASIC GetServerInfo.
TRequestResult<TServerInfo> GetServerInfo(const TServerLink& Link);
// The server information of a reply read as it came.
TServerInfo ServerInfoOf(const kovel::TSubReply& Reply);

// A service module's state as GetServerInfo lists it under
// Document/Modules ("ONLINE", "OFFLINE", ...; "" for a module not listed).
TRequestResult<std::string> ModuleStatus(const TServerLink& Link, const std::string& Module);
// BASIC StartupModules or ShutdownModules for one module (TargetClass).
// The server's module monitor switches it on its next tick.
TRequestOutcome StartupModule(const TServerLink& Link, const std::string& Module);
TRequestOutcome ShutdownModule(const TServerLink& Link, const std::string& Module);
// BASIC GetServerInfo with inquire_permission="yes": a question a server
// answers only for the senders it lets in, which runs nothing there.
TRequestOutcome InquirePermission(const TServerLink& Link);

// BASIC GetServerName: the reply's HostName.
TRequestResult<std::string> GetServerName(const TServerLink& Link);

// BASIC FileVersion of TargetFile (a path on the server): the reply's
// FileVersion ("" for a file without a version mark).
TRequestResult<std::string> FileVersion(const TServerLink& Link, const std::string& TargetFile);

// BASIC EncodeString of PlainText: the reply's EncodeText.
TRequestResult<std::string> EncodeString(const TServerLink& Link, const std::string& PlainText);

}  // namespace castra::client
