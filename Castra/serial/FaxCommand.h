// The fax program: how SERIAL's SubmitFaxDocument hands a fax to the
// machine's fax system (a sendfax-style program) in place of a fax service.
//
// The setting Serial/FaxCommand is an argument template: the program and
// its arguments, separated by blanks; double or single quotes keep blanks
// inside one argument, and a backslash outside single quotes takes the next
// character as it is. Placeholders in braces are replaced inside each
// argument after the split, so a value never becomes more than its one
// argument, whatever it holds:
//
//   {RecipientFax} {RecipientName} {Subject} {DocumentName} {Note}
//   {SenderName} {SenderFax} {SenderTel} {SenderTitle} {BodyFile}
//
// "{{" and "}}" stand for a brace. For example
//
//   sendfax -n -P high -r {Subject} -f {SenderName} -d {RecipientName}@{RecipientFax} {BodyFile}
//
// The program runs without a shell, its standard input empty, with the
// time limit Serial/FaxTimeout: exit status 0 means the fax was submitted;
// any other end is a failure whose text is the first line the program
// wrote to its standard error (or standard output).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace castra::devices {

class EFaxCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The placeholders a template may use.
const std::vector<std::string>& FaxPlaceholders();

// The program's arguments (the program first) for Values, which hold a
// text for every placeholder. Raises EFaxCommandError "FaxCommand: <why>"
// for an empty template, an unclosed quote or brace, or an unknown
// placeholder.
std::vector<std::string> FaxArguments(const std::string& Template, const std::map<std::string, std::string>& Values);

struct TFaxRunResult {
  bool TimedOut = false;
  int ExitStatus = -1;  // 128 + signal for a program ended by a signal
  std::string FirstErrorLine;
};

// Runs Argv[0] (looked up in PATH when it holds no "/") with Argv, waiting
// at most TimeoutMs; a program still running then is stopped (SIGTERM to
// its process group, SIGKILL a second later). Raises EFaxCommandError when
// it cannot be started.
TFaxRunResult RunFaxProgram(const std::vector<std::string>& Argv, int TimeoutMs);

}  // namespace castra::devices
