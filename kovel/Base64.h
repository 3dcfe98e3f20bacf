// TBase64: standard Base64 (alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/",
// padding "="), one line, no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace kovel {

class TBase64 {
 public:
  // d becomes the Base64 text of s. When s.size() is not a multiple of 3
  // the last group needs "=" padding: with flg false that is refused
  // (false, d untouched); with flg true it is written. True otherwise.
  static bool Encode(std::string_view s, std::string& d, bool flg);

  // d becomes the bytes of s, decoded in groups of four characters. Each
  // group gives three bytes, one less when its fourth character is "=",
  // two less when its third is "=" too. Characters outside the alphabet
  // are not rejected: they count as zero bits. A last group of two or
  // three characters is taken as if "=" filled it (unpadded text decodes
  // as the padded form would); a single character left over gives no
  // byte. Always true.
  static bool Decode(std::string_view s, std::string& d);
};

}  // namespace kovel
