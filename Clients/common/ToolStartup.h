// The tool side of the start-up command line that the tool bar client
// writes for the tools it starts:
//
//   "path" "host" "port" "UID" "token" "top" "left" "width" "height"
//
// (eight parameters after the program path; top, left, width and height
// are those of the tool bar's own window). The token travels in the
// environment variable CASTRA_SESSION_TOKEN, with "*" in its place on the
// command line, so that other local users cannot read it in the process
// list; a real token on the command line (a hand-made start) still works.
// The variable is taken out of the environment first thing in the tool's
// main (TakeSessionToken), so programs the tool starts do not inherit it,
// and its value is handed on to the reading of the command line.
#pragma once

#include <optional>
#include <string>

namespace castra::client {

// The environment variable that carries the session token.
inline constexpr const char* SessionTokenVariable = "CASTRA_SESSION_TOKEN";
// The height of a placed tool window for the tools that have one.
inline constexpr int PlacedToolHeight = 600;

// The texts of the two start-up failures (each followed by the error-code
// suffix of the tool, "FormCreate" and "001" or "002").
inline constexpr const char* StartAloneText =
    "単独では起動できません。Farrow から起動してください";
inline constexpr const char* NotLoggedInText =
    "ログインされていません。アプリケーションを起動しなおしてください";

// What a tool read from its command line.
struct TToolStartup {
  int ParamCount = 0;        // the parameters after the program path
  std::string Host;          // parameter 1
  int Port = 0;              // parameter 2
  std::string UID;           // parameter 3
  std::string SessionToken;  // parameter 4, or the environment's for "*"
  bool TokenFromEnvironment = false;
  // Parameters 5 to 8 (the tool bar's window), read when there are
  // exactly eight parameters (Placed).
  bool Placed = false;
  int BarTop = 0, BarLeft = 0, BarWidth = 0, BarHeight = 0;
};

// The outcome of reading the command line.
enum class TStartupStatus {
  Ok,
  TooFewParams,  // fewer than two parameters: the "001" box
  BadNumber,     // a port or window field that is not a number: also "001"
};

// One read of the command line.
struct TStartupRead {
  TStartupStatus Status = TStartupStatus::Ok;
  std::string Problem;  // for the log: which field was wrong
  TToolStartup Args;
};

// Reads the tool bar's window from parameters 5 to 8 into Args (Placed,
// Bar...) when there are exactly eight parameters; with any other count
// the window is not placed. False, with Problem saying which field, when
// one of them is not a decimal integer, or one (or the bar's foot, its top
// and height added) lies outside what a position can hold: then
// OutOfRange, when given, is set. The viewers, which read nothing else of
// the command line, use this alone.
bool ReadBarWindow(int argc, const char* const* argv, TToolStartup& Args, std::string& Problem,
                   bool* OutOfRange = nullptr);

// Takes the session token out of the environment: reads
// CASTRA_SESSION_TOKEN, removes it and keeps its value for
// TakenSessionToken(). Changing the environment races with any other
// thread that reads it, so this runs on the main thread before any other
// thread starts: castra::ui::CommandLine() calls it at the top of every
// tool's main, before the QApplication. Each call takes anew ("" when the
// variable is not set).
void TakeSessionToken();
// The value the last TakeSessionToken() took.
std::string TakenSessionToken();

// Reads argv (argv[0] is the program). Missing parameters read as empty
// texts. The port must be a decimal number from 1 to 65535; the window
// fields, when used, decimal integers. A token "*" stands for
// EnvironmentToken (the one TakeSessionToken() took). Touches no
// environment, so it may run on any thread.
TStartupRead ReadToolStartup(int argc, const char* const* argv, const std::string& EnvironmentToken);

// Where the tool's main window goes.
struct TToolPlacement {
  bool Centred = true;        // centre on the screen, keep the designed size
  int Top = 0, Left = 0, Width = 0;
  std::optional<int> Height;  // empty: keep the designed height
  int BarTop = 0;             // the tool bar's top: it stands from BarTop to Top
};

// Placed (exactly eight parameters): top = bar top + bar height, left = bar
// left, width = bar width, height = PlacedHeight (600 for most tools; empty
// for those that keep their designed height), and the bar's top kept.
// Otherwise centred.
TToolPlacement PlaceToolWindow(const TToolStartup& Args,
                               std::optional<int> PlacedHeight = PlacedToolHeight);

// The result of the start-up checks of a tool.
enum class TToolStartCode {
  Ok,
  ParamError,    // "001": missing or malformed command line
  SessionError,  // "002": the server did not certify the session
  Cancelled,     // the user stopped the session check: no box, the program ends
};

// The start-up checks, in order: read the command line (a failure logs
// "FormCreate:*ERROR* param error" under ToolName), then certify the
// session with the server (a failure logs "FormCreate:*ERROR* session not
// found, token = " and the token's first six characters). BoxText holds
// the error box's text with its suffix; the program shows it (OK button
// only) and ends. No request is sent for a bad command line. A check the
// user stopped (the request runner's Cancel) is no missing session: it
// logs nothing and shows nothing.
// EnvironmentToken is what "*" stands for (ReadToolStartup).
struct TToolStart {
  TToolStartCode Code = TToolStartCode::Ok;
  std::string BoxText;
  TToolStartup Args;
};
TToolStart StartTool(int argc, const char* const* argv, const std::string& ToolName,
                     const std::string& EnvironmentToken);

// The "002" box of ToolName: NotLoggedInText with its suffix.
std::string NotLoggedInBox(const std::string& ToolName);

// Logs "FormCreate:<ToolName> start.. UserUID = <UID>" under ToolName, the
// line that ends a successful start.
void LogToolStarted(const std::string& ToolName, const std::string& UID);

// A token as log lines show it: its first six characters.
std::string TokenForLog(const std::string& Token);

}  // namespace castra::client
