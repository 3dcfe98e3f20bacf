// The request call path: send a request document to a service and read the
// reply's result, and move one file to or from a server.
//
// PerformKOVELCmdEx short-cuts to the local listener's service handler, on
// the calling thread, when the target is this host ("localhost" in any
// letter case, "127.0.0.1", or exactly this host's name) and MyService is
// given with a handler set. Without a handler the call goes over TCP like
// any other (and a listener without a handler answers "E1").
//
// None of these raise: a failure is false with ErrorText set (the message
// of what failed), or -1 for the file functions.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace kovel {

class TKOVELServer;

// True for the names the call path treats as this host: "localhost" in
// any letter case, "127.0.0.1" and exactly this host's name.
bool IsLocalHost(const std::string& Host);

// Sends SendDoc and fills RecvDoc with the reply. True exactly when the
// reply's Reply/Result is "Success"; UsedDB then holds Reply/UsedDB. On
// "Fail" (or any other result) ErrorText holds Reply/ErrorText as it
// stands in the reply (still escaped). Over TCP UsedDB, ErrorText and
// RecvDoc are cleared first; the in-process path leaves them as they are
// until the handler has run. UseCrypt picks "SMG:" over "MSG:".
bool PerformKOVELCmdEx(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                       Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                       bool UseCrypt, TKOVELServer* MyService);

// What the in-process path makes of the reply document a handler filled:
// RecvDoc gets its lines (none without a root element), and the result is
// read as PerformKOVELCmdEx reads it. Raises when the lines do not read.
bool InProcessReply(const pugi::xml_document& Reply, Lines& RecvDoc, std::string& UsedDB,
                    std::string& ErrorText);

// As PerformKOVELCmdEx over the UTF-8 commands ("USS:" or "USG:").
bool PerformAgentCmdEx(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                       Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                       bool UseCrypt, TKOVELServer* MyService);

// As PerformKOVELCmdEx, always over TCP.
bool PerformKOVELCmd(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                     Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                     bool UseCrypt);

// Uploads ("SPT:" with UseCrypt, else "PUT:") or downloads ("SGT:" or
// "GET:") one file on a connection of its own. The client's result code,
// or -1 when anything raised (also when no connection could be opened).
int XmtPutRemoteFile(void* AOwner, const std::string& Host, int PortNum,
                     const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt);
int XmtGetRemoteFile(void* AOwner, const std::string& Host, int PortNum,
                     const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt);

}  // namespace kovel
