#include "Castra/session/TextCompare.h"

#include <locale.h>
#include <wctype.h>

namespace castra {

namespace {

// The C.UTF-8 character table, made once; towlower_l reads it without
// touching the process's own locale.
locale_t Utf8Ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t Decode(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string FoldCase(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  size_t i = 0;
  // Plain ASCII, the usual case, needs no decoding.
  while (i < Text.size() && static_cast<unsigned char>(Text[i]) < 0x80) {
    char c = Text[i++];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  locale_t loc = i < Text.size() ? Utf8Ctype() : static_cast<locale_t>(nullptr);
  while (i < Text.size()) {
    char32_t cp = 0;
    size_t len = Decode(Text, i, cp);
    if (len == 0) {
      out += Text[i++];
      continue;
    }
    if (loc != nullptr) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    Encode(cp, out);
    i += len;
  }
  return out;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() == B.size() && A == B) return true;
  return FoldCase(A) == FoldCase(B);
}

}  // namespace castra
