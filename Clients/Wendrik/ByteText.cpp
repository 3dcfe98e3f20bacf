#include "Clients/Wendrik/ByteText.h"

#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"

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

// The character a two-byte code stands for, as UTF-8; empty when it is no
// CP932 character.
std::string CharacterOf(std::string_view Code) {
  std::string utf8;
  return Cp932ToUtf8Exact(Code, utf8) ? utf8 : std::string();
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
      const std::string a = CharacterOf(A.substr(i, 2));
      if (a.empty() || a != CharacterOf(B.substr(i, 2))) return false;
    }
    i += n;
  }
  return true;
}

bool Cp932ToUtf8Exact(std::string_view Text, std::string& Utf8) {
  Utf8 = platform::Cp932ToUtf8(Text);
  // U+FFFD has no CP932 code: where it stands, the conversion replaced
  // something that was no character.
  return Utf8.find("\xEF\xBF\xBD") == std::string::npos;
}

}  // namespace wendrik
