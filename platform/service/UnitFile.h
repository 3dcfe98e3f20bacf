// The part of a systemd unit file that the pid-file back end runs: the
// [Service] section's ExecStart, WorkingDirectory and Environment, and its
// stop time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::service {

struct TUnitExec {
  std::vector<std::string> Argv;         // ExecStart split into words
  std::string WorkingDirectory;          // "" when the unit names none
  std::vector<std::string> Environment;  // "KEY=value" items
};

// Splits a command line the way a unit file's ExecStart is split: words
// between blanks, "..." and '...' quoting, backslash escapes (\\ \" \' \n
// \t and a backslash before a blank). Raises EServiceError for an open
// quote.
std::vector<std::string> SplitUnitWords(const std::string& Line);

// Reads the unit's text. The first ExecStart counts; its prefixes "-", "@",
// ":", "+" and "!" are dropped. Raises EServiceError naming the unit when
// it has no ExecStart or the line cannot be split.
TUnitExec ParseUnitExec(const std::string& Text, const std::string& UnitName);

// How long a stop waits after SIGTERM before it sends SIGKILL, when the
// unit sets no time-out: systemd's own default.
inline constexpr std::chrono::milliseconds DefaultStopTimeout{90'000};

// The unit's stop time-out: TimeoutStopSec, else TimeoutSec, of its
// [Service] section, written as systemd writes time spans ("90", "1min
// 30s", "500ms"); std::nullopt for "infinity" or 0, which wait for ever.
// DefaultStopTimeout when neither is set or the value cannot be read (as
// systemd ignores a bad setting).
std::optional<std::chrono::milliseconds> ParseStopTimeout(const std::string& Text);

// A time span in systemd's form in milliseconds ("infinity": max()); a
// number without a unit counts seconds. std::nullopt when unreadable.
std::optional<std::chrono::milliseconds> ParseTimeSpan(const std::string& Text);

}  // namespace platform::service
