/*
 * Extracts from the text of a unit file what is needed to start and stop a service: the command,
 * its folder and environment, and the stop time-out. ParseUnitExec and ParseStopTimeout each walk
 * the whole text through ForEachServiceKey, which hands them the assignments one by one; quoted
 * words and time spans have parsers of their own. A missing command or an unbalanced quote raises
 * EServiceError, while an unreadable time span is passed over. Nothing is kept between calls.
 */
#include "platform/service/UnitFile.h"

#include <charconv>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/service/ServiceControl.h"

namespace platform::service {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (IsBlank(s[b]) || s[b] == '\r')) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Calls Take(key, value) for every assignment of the [Service] section, in
// the order of the text.
template <typename F>
void ForEachServiceKey(const std::string& Text, F&& Take) {
  std::istringstream in(Text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      // The header is kept with its brackets for the comparison below. A [Service] section that
      // appears twice is read both times.
      section = line;
      continue;
    }
    if (section != "[Service]") continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" separates, so "Environment=A=b" gives the key "Environment" and the value
    // "A=b".
    Take(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
}

}  // namespace

std::vector<std::string> SplitUnitWords(const std::string& Line) {
  std::vector<std::string> words;
  std::size_t i = 0, n = Line.size();
  while (true) {
    while (i < n && IsBlank(Line[i])) ++i;
    if (i >= n) break;
    std::string word;
    char quote = 0;
    for (; i < n; ++i) {
      char c = Line[i];
      if (quote == 0 && IsBlank(c)) break;
      // Tested before the quotes, so that an escaped quote is an ordinary character, inside quotes
      // too. A backslash at the very end of the line is kept as it is.
      if (c == '\\' && i + 1 < n) {
        char next = Line[++i];
        word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        // Quotes do not end a word: a"b c"d is the single word "ab cd", and a pair with nothing
        // inside gives an empty word.
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) throw EServiceError("unbalanced quotes in: " + Line);
    words.push_back(word);
  }
  return words;
}

TUnitExec ParseUnitExec(const std::string& Text, const std::string& UnitName) {
  TUnitExec exec;
  bool haveExec = false;
  ForEachServiceKey(Text, [&](const std::string& key, const std::string& value) {
    // The first ExecStart that yields a word wins; an empty one leaves the place open for a later
    // line.
    if (key == "ExecStart" && !haveExec) {
      std::size_t p = 0;
      while (p < value.size() && std::string_view("-@:+!").find(value[p]) != std::string_view::npos) ++p;
      exec.Argv = SplitUnitWords(value.substr(p));
      haveExec = !exec.Argv.empty();
    } else if (key == "WorkingDirectory") {
      exec.WorkingDirectory = value.size() > 0 && value[0] == '-' ? value.substr(1) : value;
    } else if (key == "Environment") {
      // Lines add up in order, and Start lets a later item replace an earlier one of the same
      // name. Start also cuts each item at its "=", so words without one are left out here.
      for (auto& item : SplitUnitWords(value))
        if (item.find('=') != std::string::npos) exec.Environment.push_back(item);
    }
  });
  if (!haveExec) throw EServiceError("Unit " + UnitName + " has no ExecStart");
  return exec;
}

std::optional<std::chrono::milliseconds> ParseTimeSpan(const std::string& Text) {
  using std::chrono::milliseconds;
  // The largest value stands for "no limit"; ParseStopTimeout turns it into nullopt before anyone
  // can add it to a clock reading.
  if (Trim(Text) == "infinity") return milliseconds::max();
  static const std::pair<std::string_view, double> units[] = {
      {"", 1000},         {"us", 0.001},   {"usec", 0.001}, {"ms", 1},      {"msec", 1},
      {"s", 1000},        {"sec", 1000},   {"second", 1000}, {"seconds", 1000}, {"m", 60000},
      {"min", 60000},     {"minute", 60000}, {"minutes", 60000}, {"h", 3600000}, {"hr", 3600000},
      {"hour", 3600000},  {"hours", 3600000}, {"d", 86400000}, {"day", 86400000}, {"days", 86400000},
  };
  double total = 0;
  std::size_t i = 0, n = Text.size();
  bool any = false;
  while (true) {
    while (i < n && IsBlank(Text[i])) ++i;
    if (i >= n) break;
    std::size_t start = i;
    while (i < n && ((Text[i] >= '0' && Text[i] <= '9') || Text[i] == '.')) ++i;
    std::string number = Text.substr(start, i - start);
    // Refuses a sign, a unit without a number, and numbers such as "1.2.3".
    if (number.empty() || number.find('.') != number.rfind('.') || number == ".") return std::nullopt;
    while (i < n && IsBlank(Text[i])) ++i;
    start = i;
    while (i < n && Text[i] >= 'a' && Text[i] <= 'z') ++i;
    std::string_view unit(Text.data() + start, i - start);
    const double* scale = nullptr;
    for (const auto& [name, factor] : units)
      if (name == unit) scale = &factor;
    if (scale == nullptr) return std::nullopt;
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    // The parts add up: "1min 30s" is 60000 + 30000 = 90000 ms, the same as a bare "90", whose
    // empty unit counts as seconds.
    total += value * *scale;
    any = true;
  }
  // The bound keeps the conversion to long long in range and every finite span well below the
  // value used for infinity.
  if (!any || total > 1e15) return std::nullopt;
  // Rounds to the nearest millisecond, so "400us" becomes 0, which ParseStopTimeout takes as no
  // time-out at all.
  return milliseconds(static_cast<long long>(total + 0.5));
}

std::optional<std::chrono::milliseconds> ParseStopTimeout(const std::string& Text) {
  std::chrono::milliseconds timeout = DefaultStopTimeout;
  ForEachServiceKey(Text, [&](const std::string& key, const std::string& value) {
    // TimeoutSec sets the start and the stop time-out; a later line replaces
    // an earlier one, and a line that cannot be read is passed over.
    if (key != "TimeoutStopSec" && key != "TimeoutSec") return;
    if (auto span = ParseTimeSpan(value)) timeout = *span;
  });
  if (timeout.count() == 0 || timeout == std::chrono::milliseconds::max()) return std::nullopt;
  return timeout;
}

}  // namespace platform::service
