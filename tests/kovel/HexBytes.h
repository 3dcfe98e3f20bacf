// Hexadecimal text to bytes and back, for known-answer tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Digits are taken in pairs, the first as the high half: "1F" gives 1 * 16 + 15 = 31. Upper and
// lower case may be mixed.
inline std::string FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0xAF picks digits
  // 10 and 15, "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The pointer borrows the string's storage and holds only while that storage stands.
inline const std::uint8_t* U8(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

inline std::uint8_t* U8(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace testsupport
