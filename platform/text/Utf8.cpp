/*
 * Decodes and encodes UTF-8 one character at a time. The fault search, the well-formedness check
 * and the repair step through text with the same decoder, so they agree on where a character
 * starts and how long it is. The repair encodes again whatever the decoder hands back, replacement
 * characters included. Nothing is kept between calls.
 */
#include "platform/text/Utf8.h"

namespace platform {

std::size_t Utf8CharAt(std::string_view text, std::size_t at, char32_t& c, TBadUtf8 bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const unsigned char b = p[0];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // Stays 0 for 0x80..0xC1 and 0xF5..0xFF, which begin no sequence: the loop below is then skipped
  // and Replace consumes that one byte.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  // The bytes that continue the sequence as it must go on.
  std::size_t i = 1;
  // Stops at the first byte that cannot continue, without consuming it: in E2 82 41 it breaks at i
  // = 2, so Replace covers E2 82 and the next call reads "A".
  while (i < len && i < left) {
    const unsigned char t = p[i];
    if (t < (i == 1 ? lo : 0x80) || t > (i == 1 ? hi : 0xBF)) break;
    c = c << 6 | (t & 0x3F);
    ++i;
  }
  if (len != 0 && i == len) return len;
  if (bad == TBadUtf8::Refuse) return 0;
  c = kReplacementChar;
  return i;
}

std::size_t Utf8FaultAt(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t n = Utf8CharAt(text, i, c);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool IsUtf8(std::string_view text) { return Utf8FaultAt(text) == std::string_view::npos; }

std::string WellFormedUtf8(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  // Spare room, since a replacement can be longer than what it replaces: a lone 0xFF becomes the
  // three bytes EF BF BD.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    i += Utf8CharAt(text, i, c, TBadUtf8::Replace);
    AppendUtf8(out, c);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace platform
