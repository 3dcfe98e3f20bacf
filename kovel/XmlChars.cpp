#include "kovel/XmlChars.h"

#include <cstdio>

#include "platform/text/Cp932.h"

namespace kovel {

namespace {

// The fault of the characters in Text[From, To), offsets counted in Text.
TTextFault CharsFault(std::string_view Text, std::size_t From, std::size_t To) {
  const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
  std::size_t i = From;
  while (i < To) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (!IsXmlChar(c)) return {TTextFault::NotXmlChar, i, c};
      ++i;
      continue;
    }
    char32_t ch = 0;
    const std::size_t n = platform::Utf8CharAt(Text.substr(0, To), i, ch);
    if (n == 0) return {TTextFault::NotUtf8, i, 0};
    if (!IsXmlChar(ch)) return {TTextFault::NotXmlChar, i, ch};
    i += n;
  }
  return {};
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The character a reference "&#...;" at Text[At] names, read as the parser
// reads it: decimal digits, or "x" and hexadecimal digits, up to ";". A
// value past U+10FFFF reads as 0x110000, never wrapped to a small one.
// False when the parser leaves the text as it stands (no digits, another
// character before ";", or no ";"). End is set past the reference.
bool ReadReference(std::string_view Text, std::size_t At, char32_t& C, std::size_t& End) {
  std::size_t i = At + 2;
  const bool hex = i < Text.size() && Text[i] == 'x';
  if (hex) ++i;
  const std::size_t first = i;
  char32_t v = 0;
  for (; i < Text.size() && Text[i] != ';'; ++i) {
    const int d = hex ? HexValue(Text[i]) : (Text[i] >= '0' && Text[i] <= '9' ? Text[i] - '0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    if (v > 0x10FFFF) v = 0x110000;
  }
  if (i == Text.size() || i == first) return false;
  C = v;
  End = i + 1;
  return true;
}

// Where the section of plain text that starts at Text[At] ends (past its
// end mark), when one starts there: a comment, a CDATA section or a
// processing instruction; 0 when none does.
std::size_t PlainSectionEnd(std::string_view Text, std::size_t At) {
  struct TSection {
    std::string_view Open, Close;
  };
  static constexpr TSection kSections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  for (const TSection& s : kSections) {
    if (Text.compare(At, s.Open.size(), s.Open) != 0) continue;
    const std::size_t close = Text.find(s.Close, At + s.Open.size());
    return close == std::string_view::npos ? Text.size() : close + s.Close.size();
  }
  return 0;
}

}  // namespace

std::string TTextFault::Describe() const {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(Char));
  switch (What) {
    case NotUtf8:
      return "bytes that are no UTF-8";
    case NotXmlChar:
      return std::string(code) + ", a character XML does not allow";
    case BadReference:
      if (Char > 0x10FFFF) return "a reference to no character";
      return std::string("a reference to ") + code + ", a character XML does not allow";
    case None:
      break;
  }
  return {};
}

TTextFault FindTextFault(std::string_view Utf8) { return CharsFault(Utf8, 0, Utf8.size()); }

TTextFault FindDocumentFault(std::string_view Utf8) {
  std::size_t i = 0;
  const std::size_t n = Utf8.size();
  while (i < n) {
    // The stretch up to the next markup that needs a look: only "<" may
    // open a plain section and only "&" a reference.
    std::size_t next = Utf8.find_first_of("<&", i);
    if (next == std::string_view::npos) next = n;
    if (TTextFault f = CharsFault(Utf8, i, next)) return f;
    i = next;
    if (i == n) break;
    if (Utf8[i] == '<') {
      const std::size_t end = PlainSectionEnd(Utf8, i);
      if (end != 0) {
        if (TTextFault f = CharsFault(Utf8, i, end)) return f;
        i = end;
      } else {
        ++i;
      }
      continue;
    }
    char32_t c = 0;
    std::size_t end = 0;
    if (i + 1 < n && Utf8[i + 1] == '#' && ReadReference(Utf8, i, c, end)) {
      if (!IsXmlChar(c)) return {TTextFault::BadReference, i, c};
      i = end;
    } else {
      ++i;
    }
  }
  return {};
}

}  // namespace kovel
