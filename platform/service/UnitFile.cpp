#include "platform/service/UnitFile.h"

#include <sstream>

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
      if (c == '\\' && i + 1 < n) {
        char next = Line[++i];
        word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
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
  std::istringstream in(Text);
  std::string line, section;
  bool haveExec = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    if (section != "[Service]") continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "ExecStart" && !haveExec) {
      std::size_t p = 0;
      while (p < value.size() && std::string_view("-@:+!").find(value[p]) != std::string_view::npos) ++p;
      exec.Argv = SplitUnitWords(value.substr(p));
      haveExec = !exec.Argv.empty();
    } else if (key == "WorkingDirectory") {
      exec.WorkingDirectory = value.size() > 0 && value[0] == '-' ? value.substr(1) : value;
    } else if (key == "Environment") {
      for (auto& item : SplitUnitWords(value))
        if (item.find('=') != std::string::npos) exec.Environment.push_back(item);
    }
  }
  if (!haveExec) throw EServiceError("Unit " + UnitName + " has no ExecStart");
  return exec;
}

}  // namespace platform::service
