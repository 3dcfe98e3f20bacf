#include "Clients/Wendrik/ByteText.h"

#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace wendrik {

namespace {

bool IsLeadByte(char C) {
  const auto u = static_cast<unsigned char>(C);
  return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
}

bool IsSecondByte(char C) {
  const auto u = static_cast<unsigned char>(C);
  return (u >= 0x40 && u <= 0x7E) || (u >= 0x80 && u <= 0xFC);
}

char FoldAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Applies the protocol's escaping (Encode) or its reverse to every run of
// one-byte characters; two-byte characters are copied as they stand. The
// escapes are ASCII, so none can begin or end inside a two-byte character.
std::string ReplaceInRuns(std::string_view Text, bool Encode) {
  std::string out;
  out.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    const std::size_t start = i;
    while (i < Text.size() && CharLength(Text, i) == 1) ++i;
    if (i > start) out += kovel::XmtReplaceXMLText(Text.substr(start, i - start), Encode);
    if (i < Text.size()) {
      out.append(Text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// The character a two-byte code stands for; 0 when it is no CP932
// character.
char32_t CharacterOf(std::string_view Code) {
  std::string utf8;
  if (!platform::Cp932ToUtf8Exact(Code, utf8) || utf8.empty()) return 0;
  char32_t c = 0;
  return platform::Utf8CharAt(utf8, 0, c) == utf8.size() ? c : 0;
}

// The capital letters among CP932's two-byte characters, as ranges of
// code points, and the distance to their small letters: the pairs that
// the system's case-blind comparison takes for one letter.
struct TCapitals {
  char32_t First, Last, ToSmall;
};
constexpr TCapitals kCapitals[] = {
    {0x0391, 0x03A9, 0x20},  // Greek Α-Ω (0x839F-0x83B6; small 0x83BF-0x83D6)
    {0x0401, 0x0401, 0x50},  // Cyrillic Ё (0x8446; small 0x8476)
    {0x0410, 0x042F, 0x20},  // Cyrillic А-Я (0x8440-0x8460; small 0x8470-0x8491)
    {0x2160, 0x216F, 0x10},  // Roman numerals Ⅰ-Ⅹ (0x8754, 0xFA4A; small 0xEEEF, 0xFA40)
    {0xFF21, 0xFF3A, 0x20},  // full-width Ａ-Ｚ (0x8260-0x8279; small 0x8281-0x829A)
};

char32_t FoldCase(char32_t C) {
  for (const TCapitals& r : kCapitals)
    if (C >= r.First && C <= r.Last) return C + r.ToSmall;
  return C;
}

}  // namespace

std::size_t CharLength(std::string_view Text, std::size_t At) {
  return At + 1 < Text.size() && IsLeadByte(Text[At]) && IsSecondByte(Text[At + 1]) ? 2 : 1;
}

std::string EncodeText(std::string_view Text) { return ReplaceInRuns(Text, true); }

std::string DecodeText(std::string_view Text) { return ReplaceInRuns(Text, false); }

std::string DecodeTextNoCR(std::string_view Text) {
  std::string decoded = DecodeText(Text);
  std::erase(decoded, '\r');  // never the second byte of a character
  return decoded;
}

bool SameKey(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size();) {
    const std::size_t n = CharLength(A, i);
    if (CharLength(B, i) != n) return false;
    if (n == 1) {
      if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
    } else if (A.substr(i, 2) != B.substr(i, 2)) {
      const char32_t a = CharacterOf(A.substr(i, 2));
      if (a == 0 || FoldCase(a) != FoldCase(CharacterOf(B.substr(i, 2)))) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace wendrik
