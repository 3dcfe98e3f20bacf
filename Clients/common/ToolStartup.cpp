/*
 * Turns a tool's command line and session token into a decision to start, or to end with or
 * without an error box. StartTool runs the checks in order: ReadToolStartup reads the parameters
 * and hands the window fields to ReadBarWindow, and the server is asked to certify the session
 * only when that read succeeded. PlaceToolWindow then works from the fields so read. The one piece
 * of shared state is the token TakeSessionToken stores under a lock; the lock guards that copy,
 * not the environment itself.
 */
#include "Clients/common/ToolStartup.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/SessionRequests.h"
#include "kovel/EventLog.h"

namespace castra::client {

namespace {

// A decimal integer with an optional sign, nothing else (no blanks).
bool ParseInteger(const std::string& Text, std::int64_t Min, std::int64_t Max, int& Out) {
  // Out is written only on success, so a refused field keeps the value it had.
  std::size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
  if (i == Text.size()) return false;
  std::int64_t value = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
    // Cannot overflow: value is at most 2^40 here, and ten times that plus nine is far below the
    // 64-bit limit.
    value = value * 10 + (Text[i] - '0');
    if (value > (std::int64_t{1} << 40)) return false;  // far beyond any int: stop early
  }
  if (negative) value = -value;
  if (value < Min || value > Max) return false;
  Out = static_cast<int>(value);
  return true;
}

constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

}  // namespace

namespace {

std::mutex TakenTokenLock;
std::string TakenToken;

}  // namespace

void TakeSessionToken() {
  // Taken whatever the command line holds, so never left for children.
  std::string token;
  // Copied before the variable is removed, since the pointer from getenv may not outlive unsetenv.
  if (const char* t = std::getenv(SessionTokenVariable)) token = t;
  ::unsetenv(SessionTokenVariable);
  std::lock_guard lock(TakenTokenLock);
  TakenToken = std::move(token);
}

std::string TakenSessionToken() {
  std::lock_guard lock(TakenTokenLock);
  return TakenToken;
}

TStartupRead ReadToolStartup(int argc, const char* const* argv, const std::string& EnvironmentToken) {
  TStartupRead read;
  TToolStartup& a = read.Args;
  a.ParamCount = argc > 0 ? argc - 1 : 0;
  auto param = [&](int i) -> std::string {
    return i < argc && argv[i] != nullptr ? std::string(argv[i]) : std::string();
  };
  if (a.ParamCount < 2) {
    read.Status = TStartupStatus::TooFewParams;
    read.Problem = "param error";
    return read;
  }
  a.Host = param(1);
  // A bad port returns before the UID and token are read, so both stay empty in Args.
  if (!ParseInteger(param(2), 1, 65535, a.Port)) {
    read.Status = TStartupStatus::BadNumber;
    read.Problem = "param error, port is not a number";
    return read;
  }
  a.UID = param(3);
  a.SessionToken = param(4);
  // With no token in the environment this leaves SessionToken empty, yet TokenFromEnvironment is
  // still set.
  if (a.SessionToken == "*") {
    a.SessionToken = EnvironmentToken;
    a.TokenFromEnvironment = true;
  }
  if (!ReadBarWindow(argc, argv, a, read.Problem)) read.Status = TStartupStatus::BadNumber;
  return read;
}

bool ReadBarWindow(int argc, const char* const* argv, TToolStartup& Args, std::string& Problem, bool* OutOfRange) {
  Args.Placed = false;
  if (OutOfRange != nullptr) *OutOfRange = false;
  // argc counts the program path too, so only an argc of 9 gets past this line.
  if (argc - 1 != 8) return true;
  auto outOfRange = [&](const std::string& Why) {
    Problem = Why;
    if (OutOfRange != nullptr) *OutOfRange = true;
    return false;
  };
  int* fields[] = {&Args.BarTop, &Args.BarLeft, &Args.BarWidth, &Args.BarHeight};
  // Fields before a failing one are already stored in Args, so readers must go by Placed, which
  // stays false until all four have passed.
  for (int i = 0; i < 4; ++i) {
    const std::string text = argv[5 + i] != nullptr ? argv[5 + i] : "";
    if (!ParseInteger(text, kIntMin, kIntMax, *fields[i])) {
      // Digits all (after a sign): a number, too large for a position.
      const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
      // Sorts the failures: "99999999999" is all digits and so out of range, while "12x", "" and a
      // lone "-" are not numbers.
      if (text.size() > sign && text.find_first_not_of("0123456789", sign) == std::string::npos)
        return outOfRange("param error, window field " + std::to_string(5 + i) + " out of range");
      Problem = "param error, window field " + std::to_string(5 + i) + " is not a number";
      return false;
    }
  }
  // Added in 64 bits, as the int sum could overflow: top 2147483000 with height 1000 gives
  // 2147484000, above the largest int, 2147483647.
  if (static_cast<std::int64_t>(Args.BarTop) + Args.BarHeight > kIntMax ||
      static_cast<std::int64_t>(Args.BarTop) + Args.BarHeight < kIntMin) {
    return outOfRange("param error, window field out of range");
  }
  Args.Placed = true;
  return true;
}

TToolPlacement PlaceToolWindow(const TToolStartup& Args, std::optional<int> PlacedHeight) {
  TToolPlacement p;
  if (!Args.Placed) return p;
  p.Centred = false;
  // The int sum fits because ReadBarWindow checked it before setting Placed. A bar at top 10 with
  // height 80 puts the tool at 90.
  p.Top = Args.BarTop + Args.BarHeight;
  p.BarTop = Args.BarTop;
  p.Left = Args.BarLeft;
  p.Width = Args.BarWidth;
  p.Height = PlacedHeight;
  return p;
}

std::string TokenForLog(const std::string& Token) { return Token.substr(0, 6); }

TToolStart StartTool(int argc, const char* const* argv, const std::string& ToolName,
                     const std::string& EnvironmentToken) {
  TToolStart start;
  TStartupRead read = ReadToolStartup(argc, argv, EnvironmentToken);
  start.Args = read.Args;
  if (read.Status != TStartupStatus::Ok) {
    kovel::LogError(ToolName, "FormCreate", read.Problem);
    start.Code = TToolStartCode::ParamError;
    start.BoxText = std::string(StartAloneText) + NVErrorCodeSuffix(ToolName, "FormCreate", "001");
    return start;
  }
  const TRequestOutcome certified = CertifySession({start.Args.Host, start.Args.Port}, start.Args.SessionToken);
  // Tested before Ok, so that a check the user stopped does not fall into the missing-session
  // branch with its log line and box.
  if (certified.Cancelled()) {
    start.Code = TToolStartCode::Cancelled;
    return start;
  }
  if (!certified.Ok) {
    // Only the token's beginning is logged: the log travels in clear.
    kovel::LogError(ToolName, "FormCreate",
                    "session not found, token = " + TokenForLog(start.Args.SessionToken));
    start.Code = TToolStartCode::SessionError;
    start.BoxText = NotLoggedInBox(ToolName);
    return start;
  }
  return start;
}

std::string NotLoggedInBox(const std::string& ToolName) {
  return std::string(NotLoggedInText) + NVErrorCodeSuffix(ToolName, "FormCreate", "002");
}

void LogToolStarted(const std::string& ToolName, const std::string& UID) {
  kovel::EventLog("FormCreate:" + ToolName + " start.. UserUID = " + UID, ToolName);
}

}  // namespace castra::client
