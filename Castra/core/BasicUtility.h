// The BASIC commands that neither control modules nor report the server's
// state: tests of the protocol and the call path (WaitReply, EchoDocument,
// EchoList, FactorialValue), file commands (Catalog, FileCopy, FileRename,
// FileDelete, FileTouch, FileVersion), the password encoder, a log line on
// request, and the switches of the reply cache and of message backup.
//
// File commands work only inside the program folder (the configuration
// folder) and, but for FileVersion, only while Class/Basic/AllowFileOperation
// is set. FileVersion stays open without it, read-only and inside the same
// folder, because the client programs compare their versions with it.
#pragma once

#include <cstdint>

namespace castra {

class TBasicSvcMod;

// Registers the handlers of these commands on BASIC (once, from its
// constructor).
void RegisterBasicUtility(TBasicSvcMod& Basic);

// FactorialValue nests one in-process request per unit of Value on one
// thread: larger values are refused instead of exhausting the stack.
inline constexpr int64_t MaxFactorialValue = 100;
// The longest WaitReply sleep, in seconds.
inline constexpr int64_t MaxWaitReplySeconds = 600;

}  // namespace castra
