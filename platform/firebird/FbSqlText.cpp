/*
 * Finds where quotes and comments begin and end in SQL text, and uses that in two scans.
 * ParseNamedParams and SplitScript both walk the text from left to right, ask SkipLength at each
 * position whether a quoted part or comment starts there, and copy such a part whole. Only
 * characters outside those parts can act as a parameter colon or a statement terminator.
 */
#include "platform/firebird/FbSqlText.h"

#include <cctype>

namespace platform::fb {

namespace {

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Length of the quoted string, quoted identifier or comment starting at i,
// or 0 when none starts there. An unterminated one runs to the end.
size_t SkipLength(std::string_view s, size_t i) {
  // The caller must pass i below s.size(), since s[i] is read unchecked. For 'it''s' the doubled
  // quote is stepped over as a pair and the result is 7.
  char c = s[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == c) {
        if (j + 1 < s.size() && s[j + 1] == c) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      ++j;
    }
    return s.size() - i;
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t j = s.find('\n', i);
    // The line break stays outside the comment, so the caller copies it as ordinary text.
    return (j == std::string_view::npos ? s.size() : j) - i;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t j = s.find("*/", i + 2);
    return (j == std::string_view::npos ? s.size() : j + 2) - i;
  }
  return 0;
}

bool IsComment(std::string_view s, size_t i) {
  return (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
         (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*');
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

TFbParsedSql ParseNamedParams(std::string_view Sql) {
  TFbParsedSql out;
  size_t i = 0;
  while (i < Sql.size()) {
    if (size_t n = SkipLength(Sql, i)) {
      out.Text.append(Sql.substr(i, n));
      i += n;
      continue;
    }
    // A colon counts only when a letter or underscore follows, so ":1" is copied unchanged.
    // ":p_key1" becomes "?" with the name P_KEY1, and a name used twice gives two markers and two
    // entries.
    if (Sql[i] == ':' && i + 1 < Sql.size() && NameStart(Sql[i + 1])) {
      size_t j = i + 1;
      while (j < Sql.size() && NameChar(Sql[j])) ++j;
      std::string name(Sql.substr(i + 1, j - i - 1));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.Names.push_back(std::move(name));
      out.Text.push_back('?');
      i = j;
      continue;
    }
    out.Text.push_back(Sql[i]);
    ++i;
  }
  return out;
}

std::vector<std::string> SplitScript(std::string_view Script) {
  std::vector<std::string> out;
  std::string current;
  bool substance = false;  // something besides blanks and comments
  auto flush = [&] {
    // "a; -- x" yields only "a". A comment standing before a statement stays part of that
    // statement's text.
    if (substance) out.push_back(Trim(current));
    current.clear();
    substance = false;
  };
  size_t i = 0;
  while (i < Script.size()) {
    if (size_t n = SkipLength(Script, i)) {
      if (!IsComment(Script, i)) substance = true;
      current.append(Script.substr(i, n));
      i += n;
      continue;
    }
    char c = Script[i++];
    if (c == ';') {
      flush();
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) substance = true;
    current.push_back(c);
  }
  // The last statement needs no closing ";".
  flush();
  return out;
}

}  // namespace platform::fb
