#include "kovel/XmlChars.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/text/Utf8.h"

namespace kovel {

namespace {

// What each byte may be in an element name: its first byte (a letter, "_",
// ":" or any byte of a multi-byte character) or a later one (also a digit,
// "-" or ".").
constexpr unsigned char kNameStart = 1, kNameRest = 2;
struct TNameBytes {
  unsigned char Of[256] = {};
  constexpr TNameBytes() {
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
      const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
      Of[c] = letter ? (kNameStart | kNameRest) : other ? kNameRest : 0;
    }
  }
};
constexpr TNameBytes kNameBytes{};

// Steps I over the character at Text[I]; its fault, when it is bytes that
// are no UTF-8 or a character XML does not allow (I is then left on it).
TTextFault StepChar(std::string_view Text, std::size_t& I) {
  const auto c = static_cast<unsigned char>(Text[I]);
  if (c >= 0x20 && c < 0x80) {
    ++I;
    return {};
  }
  char32_t ch = c;
  const std::size_t len = c < 0x80 ? 1 : platform::Utf8CharAt(Text, I, ch);
  if (len == 0) return {TTextFault::NotUtf8, I, 0};
  if (!IsXmlChar(ch)) return {TTextFault::NotXmlChar, I, ch};
  I += len;
  return {};
}

// The fault of the characters in Text[From, To), offsets counted in Text.
TTextFault CharsFault(std::string_view Text, std::size_t From, std::size_t To) {
  for (std::size_t i = From; i < To;) {
    if (TTextFault f = StepChar(Text, i)) return f;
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

// True when a declaration starts at Text[At]: "<?xml" (in any case, as the
// parser takes it) and a blank or "?". The parser reads its values as
// attribute values, references resolved; any other instruction is plain.
bool DeclarationAt(std::string_view Text, std::size_t At) {
  if (Text.size() < At + 6) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    if ((Text[At + 2 + k] | 0x20) != "xml"[k]) return false;
  }
  const char after = Text[At + 5];
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '?';
}

// Where the tag that starts at Text[At] ends, past its ">": the first ">"
// outside a quoted value, as the parser reads one; Text.size() when none.
std::size_t TagEnd(std::string_view Text, std::size_t At) {
  // Most tags hold no quoted value: then the first ">" ends them.
  const char* from = Text.data() + At + 1;
  const char* end = Text.data() + Text.size();
  const auto* gt = static_cast<const char*>(std::memchr(from, '>', static_cast<std::size_t>(end - from)));
  const std::size_t span = static_cast<std::size_t>((gt != nullptr ? gt : end) - from);
  if (std::memchr(from, '"', span) == nullptr && std::memchr(from, '\'', span) == nullptr)
    return gt != nullptr ? static_cast<std::size_t>(gt - Text.data()) + 1 : Text.size();
  char quote = 0;
  for (std::size_t i = At + 1; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return Text.size();
}

// The bytes the document scan passes over at once: ASCII characters XML
// allows but "<" and "&", the only two that may begin markup it must look
// at.
struct TPlainBytes {
  bool Plain[256] = {};
  constexpr TPlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) Plain[c] = c != '<' && c != '&';
    Plain['\t'] = Plain['\n'] = Plain['\r'] = true;
  }
};
constexpr TPlainBytes kPlainBytes;

// Eight bytes at once: masks with the high bit of each byte that is so.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t Word(const unsigned char* P) {
  std::uint64_t w;
  std::memcpy(&w, P, sizeof w);
  return w;
}

// The bytes of W below 0x20 (none of which carries into another).
std::uint64_t ControlBytes(std::uint64_t W) { return ~(((W & ~kHighs) + kOnes * 0x60) | W) & kHighs; }

// The bytes of W equal to C.
std::uint64_t BytesEqual(std::uint64_t W, unsigned char C) {
  const std::uint64_t x = W ^ (kOnes * C);
  return ~(((x & ~kHighs) + ~kHighs) | x) & kHighs;
}

// True when all eight bytes at P are printable ASCII but "<" and "&".
bool PlainWord(const unsigned char* P) {
  const std::uint64_t w = Word(P);
  return ((w & kHighs) | ControlBytes(w) | BytesEqual(w, '<') | BytesEqual(w, '&')) == 0;
}

// True when Text can hold no fault: it is ASCII characters XML allows
// (TAB, LF, CR and 0x20 to 0x7F) and holds no "&#", which begins every
// reference. A request mostly is; it is then looked at eight bytes at a
// time.
bool FaultFree(std::string_view Text) {
  const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
  const std::size_t n = Text.size();
  const auto reference = [&](std::size_t At) { return p[At] == '&' && At + 1 < n && p[At + 1] == '#'; };
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const std::uint64_t w = Word(p + i);
    const std::uint64_t allowed = BytesEqual(w, '\t') | BytesEqual(w, '\n') | BytesEqual(w, '\r');
    if (((w & kHighs) | (ControlBytes(w) & ~allowed)) != 0) return false;
    if (BytesEqual(w, '&') != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        if (reference(k)) return false;
      }
    }
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80 || reference(i) || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
  }
  return true;
}

// Where the run of plain bytes that starts at P[I] ends (P[N] is the end):
// whole words of them at a time, the bytes of a word that is not all plain
// (TAB, LF, CR and the end of a run among them) one at a time.
std::size_t SkipPlain(const unsigned char* P, std::size_t I, std::size_t N) {
  for (;;) {
    while (N - I >= 8 && PlainWord(P + I)) I += 8;
    const std::size_t stop = std::min(N, I + 8);
    while (I < stop && kPlainBytes.Plain[P[I]]) ++I;
    if (I < stop || I == N) return I;
  }
}

}  // namespace

bool IsXmlElementName(std::string_view Name) {
  if (Name.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(Name.data());
  if ((kNameBytes.Of[p[0]] & kNameStart) == 0) return false;
  unsigned char all = kNameRest;
  for (size_t i = 1; i < Name.size(); i++) all &= kNameBytes.Of[p[i]];
  return all != 0;
}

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
  if (FaultFree(Utf8)) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(Utf8.data());
  const std::size_t n = Utf8.size();
  std::size_t i = 0;
  // Up to here the scan is inside a tag (its quoted values may hold "<!--"
  // or "<?", which open nothing there), and after a doctype (whose own
  // quoting is not followed) to the end: every "&#" is read as a reference.
  std::size_t markupEnd = 0;
  while (i < n) {
    i = SkipPlain(p, i, n);
    if (i == n) break;
    const char c = Utf8[i];
    if (c == '<' && i >= markupEnd) {
      const char next = i + 1 < n ? Utf8[i + 1] : '\0';
      if (next == '?' && DeclarationAt(Utf8, i)) {
        markupEnd = TagEnd(Utf8, i);
      } else if (next == '!' || next == '?') {
        // A comment, CDATA section or processing instruction: plain text,
        // whose characters are checked but whose "&#" is no reference.
        if (const std::size_t end = PlainSectionEnd(Utf8, i)) {
          if (TTextFault f = CharsFault(Utf8, i, end)) return f;
          i = end;
          continue;
        }
        if (next == '!') markupEnd = n;  // a doctype
      } else {
        markupEnd = TagEnd(Utf8, i);
      }
    } else if (c == '&' && i + 1 < n && Utf8[i + 1] == '#') {
      char32_t ref = 0;
      std::size_t end = 0;
      if (ReadReference(Utf8, i, ref, end)) {
        if (!IsXmlChar(ref)) return {TTextFault::BadReference, i, ref};
        i = end;
        continue;
      }
    }
    if (TTextFault f = StepChar(Utf8, i)) return f;
  }
  return {};
}

}  // namespace kovel
