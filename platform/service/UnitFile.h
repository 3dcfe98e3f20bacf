// The part of a systemd unit file that the pid-file back end runs: the
// [Service] section's ExecStart, WorkingDirectory and Environment.
#pragma once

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

}  // namespace platform::service
