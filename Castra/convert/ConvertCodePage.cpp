/*
 * Converts text between UTF-8 and CP932, throwing ECodePageError where a conversion would not be
 * exact, and tells from a table of trial conversions which characters CP932 has.
 */
#include "Castra/convert/ConvertCodePage.h"

#include <bitset>
#include <cstdio>
#include <memory>

#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra {

std::string Utf8ToCp932Strict(std::string_view Utf8, std::string_view What) {
  std::string out;
  if (std::string why = platform::Utf8ToCp932OrWhy(Utf8, out, What); !why.empty()) throw ECodePageError(why);
  return out;
}

std::string Cp932ToUtf8Strict(std::string_view Cp932) {
  std::string out;
  std::size_t failed = 0;
  if (!platform::Cp932ToUtf8Exact(Cp932, out, failed)) {
    char buf[64];
    // The offset counts from 0 and the message from 1, so a bad first byte is "byte 1".
    std::snprintf(buf, sizeof buf, "the text is not Shift_JIS at byte %zu", failed + 1);
    throw ECodePageError(buf);
  }
  return out;
}

bool Cp932Has(char32_t Ch) {
  static const std::unique_ptr<std::bitset<0x10000>> table = [] {
    auto t = std::make_unique<std::bitset<0x10000>>();
    std::string utf8, cp932;
    for (char32_t c = 0; c < 0x10000; ++c) {
      // Surrogates have no valid UTF-8 form, so their bits stay unset.
      if (c >= 0xD800 && c < 0xE000) continue;
      utf8.clear();
      platform::AppendUtf8(utf8, c);
      if (platform::Utf8ToCp932Exact(utf8, cp932)) t->set(c);
    }
    return t;
  }();
  // The range check comes first because test throws past the table's end.
  return Ch < 0x10000 && table->test(Ch);
}

}  // namespace castra
