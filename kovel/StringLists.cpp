// Comma texts and line-list searches.

#include "kovel/StringLists.h"

#include <cstddef>

namespace kovel {

namespace {

// Blanks and control characters (bytes 1 to 32) separate unquoted items.
bool IsSpace(char c) {
  // NUL is no separator: it ends the whole list in XmtSplitCommaText.
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

bool NeedsQuotes(std::string_view item) {
  for (char c : item) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass as below
    // ' ' and force quotes. NUL needs them too, as it would end the list when read back bare.
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '"' || c == ',') return true;
  }
  return false;
}

// Reads a quoted item starting at text[i] == '"'; doubled quotes stand for
// one. An item without its closing quote runs to the end of the text.
std::string ReadQuoted(std::string_view text, std::size_t& i) {
  std::string out;
  ++i;
  while (i < text.size()) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        i += 2;
        continue;
      }
      ++i;
      return out;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

Lines XmtSplitCommaText(std::string_view text) {
  Lines items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skipSpace = [&] {
    while (i < n && IsSpace(text[i])) ++i;
  };
  skipSpace();
  while (i < n && text[i] != '\0') {
    if (text[i] == '"') {
      items.push_back(ReadQuoted(text, i));
    } else {
      // A comma met here gives an empty item without moving i; the step below then consumes it, so
      // "a,,b" reads as "a", "" and "b".
      const std::size_t start = i;
      while (i < n && text[i] != ',' && !IsSpace(text[i]) && text[i] != '\0') ++i;
      items.emplace_back(text.substr(start, i - start));
    }
    skipSpace();
    if (i < n && text[i] == ',') {
      ++i;
      // Tested before blanks are skipped: "a," gives two items, but "a, " gives one.
      if (i == n) items.emplace_back();
      skipSpace();
    }
  }
  return items;
}

std::string XmtJoinCommaText(const Lines& items) {
  // Unquoted, this list would join to an empty text, which reads back as no items at all.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ',';
    const std::string& item = items[k];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void XmtAddCSVItem(std::string& CSVString, std::string_view Item) {
  Lines items = XmtSplitCommaText(CSVString);
  bool present = false;
  for (const std::string& s : items)
    if (XmtSameTextIgnoringCase(s, Item)) {
      present = true;
      break;
    }
  if (!present) items.emplace_back(Item);
  // Written back even when Item was present, so the spelling may change: "a  b" with "B" added
  // becomes "a,b".
  CSVString = XmtJoinCommaText(items);
}

// Bytes outside A to Z are compared as they are, whatever the locale.
bool XmtSameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Matches at the start of a line only. An empty SubStr matches the first line looked at, and a
// StartIdx past the end gives -1.
int XmtFindSubStr(const Lines& List, std::string_view SubStr, int StartIdx) {
  if (StartIdx < 0) StartIdx = 0;
  for (std::size_t i = static_cast<std::size_t>(StartIdx); i < List.size(); ++i)
    if (std::string_view(List[i]).starts_with(SubStr)) return static_cast<int>(i);
  return -1;
}

// The second loop stops at b, so a text of blanks alone gives an empty string.
std::string XmtTrim(std::string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
  return std::string(Text.substr(b, e - b));
}

std::string XmtUpperCase(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kovel
