/*
 * Checks a UTF-8 name character by character against the XML name ranges, with the colon left out
 * so that no prefix passes.
 */
#include "Castra/data/XmlNames.h"

#include <cstdint>

#include "platform/text/Utf8.h"

namespace castra {

namespace {

// The code point at s[i], i advanced past it; bytes that are no UTF-8
// give 0, which no name holds.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  char32_t c = 0;
  const size_t len = platform::Utf8CharAt(s, i, c);
  if (len == 0) {
    // Jumping to the end stops the caller's loop; the 0 lies in none of the ranges below, so the
    // whole name is refused.
    i = s.size();
    return 0;
  }
  i += len;
  return c;
}

// The gaps at 0xD7 and 0xF7 leave out the multiplication and division signs.
bool NameStartChar(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool NameChar(uint32_t c) {
  return NameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlLocalName(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  // The first character has the narrower set: "a-1" passes, "-a1" and "1a" do not.
  if (!NameStartChar(NextCodePoint(name, i))) return false;
  while (i < name.size()) {
    if (!NameChar(NextCodePoint(name, i))) return false;
  }
  return true;
}

}  // namespace castra
