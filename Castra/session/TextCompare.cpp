#include "Castra/session/TextCompare.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text/Utf8.h"

namespace castra {

namespace {

// The C.UTF-8 character table, made once; towlower_l reads it without
// touching the process's own locale.
locale_t Utf8Ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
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
    const size_t len = platform::Utf8CharAt(Text, i, cp);
    if (len == 0) {
      out += Text[i++];
      continue;
    }
    if (loc != nullptr) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    platform::AppendUtf8(out, cp);
    i += len;
  }
  return out;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() == B.size() && A == B) return true;
  return FoldCase(A) == FoldCase(B);
}

}  // namespace castra
