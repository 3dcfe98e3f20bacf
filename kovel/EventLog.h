// The program's log front: one event sender set by the program at start,
// and helpers that write the usual line forms under a module name:
//   LogError     -> "op:*ERROR* text"
//   LogException -> "op:*EXCEPTION* message"
//   LogWarning   -> "op:*WARNING* text"
// A program in the foreground also copies every line to standard error
// (SetEventLogEcho), so that a terminal, or journald under systemd, shows
// it. While no sender is set (or when sending fails) lines go to standard
// error all the same, so none is lost. The helpers never raise, so they
// are safe on failure paths.
//
// Log lines travel in clear: never pass passwords, keys, session secrets
// or other confidential values in a text.
#pragma once

#include <string>
#include <string_view>

namespace kovel {

class TAppEventMsg;

// Sets the program-wide sender (nullptr: stderr). The program clears it
// before it destroys the sender.
void SetEventLogSender(TAppEventMsg* sender);
TAppEventMsg* EventLogSender();

// Copies every line to standard error as well (off by default).
void SetEventLogEcho(bool on);

// The standard-error form of one line, without its line end:
//   "yyyy-mm-dd hh:mm:ss [module] text"
// in local time. Control characters, line and paragraph separators and
// bytes that are not UTF-8 become "?", so one event is always exactly one
// line; a line longer than 4000 bytes is cut and ends in "...".
std::string EventLogEchoLine(std::string_view text, std::string_view module);
// Text with those characters replaced, as the echo line shows it.
std::string EventLogPrintable(std::string_view text);

// Sends one line as it stands.
void EventLog(std::string_view text, std::string_view module, int level = 0, int action = 0);

void LogError(std::string_view module, std::string_view op, std::string_view text, int level = 0);
void LogException(std::string_view module, std::string_view op, std::string_view message,
                  int level = 0);
void LogWarning(std::string_view module, std::string_view op, std::string_view text,
                int level = 0);

}  // namespace kovel
