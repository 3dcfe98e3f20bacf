// Strict conversion between the server's UTF-8 text and CP932 for the
// CONVERT text commands, whose conversions are defined on Shift_JIS text.
// A document carries a character CP932 cannot hold as a reference, but a
// conversion works on the Shift_JIS bytes themselves, so such text is
// refused: a conversion must not answer with a text other than the one it
// was given.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace castra {

class ECodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 to CP932 (platform/text/Cp932.h). A character CP932 lacks (also
// one it would write as another's look-alike, such as U+00A5), or bytes
// that are not UTF-8, raise ECodePageError "<What> holds a character that
// Shift_JIS lacks (U+XXXX)".
std::string Utf8ToCp932Strict(std::string_view Utf8, std::string_view What);

// CP932 to UTF-8; bytes that are not CP932 raise ECodePageError.
std::string Cp932ToUtf8Strict(std::string_view Cp932);

// True when CP932 has a form of the character (a table built once, on
// first use, from the converter).
bool Cp932Has(char32_t Ch);

// CP932 lead bytes: the first byte of a double-byte character.
inline bool IsCp932LeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace castra
