/*
 * Reads whole numbers from texts and writes the small texts that go with them. ReadInt drops what
 * its grammar allows around the number, takes off the sign, then follows one of two ways: a prefix
 * leads through ReadHexDigits to a 32-bit pattern, while plain digits are gathered as an unsigned
 * magnitude. Both ways end in the same check against Min and Max.
 */
#include "kovel/IntText.h"

#include <cstdio>
#include <limits>

namespace kovel {

namespace {

// The magnitude of the smallest int64.
constexpr std::uint64_t kSmallestMagnitude = std::uint64_t(1) << 63;

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
  return Text;
}

// The hexadecimal prefix at the start of Text for Grammar, or 0 characters.
std::size_t HexPrefix(std::string_view Text, TIntGrammar Grammar) {
  if (Text.starts_with('$')) return 1;
  if (Grammar != TIntGrammar::Board) return 0;
  if (Text.starts_with("0x") || Text.starts_with("0X")) return 2;
  if (Text.starts_with('x') || Text.starts_with('X')) return 1;
  return 0;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ReadHexDigits(std::string_view Digits, std::size_t MaxDigits, std::uint64_t& Value) {
  // Sixteen digits of four bits fill the 64-bit value; with more, the shift below would push the
  // first ones out.
  if (MaxDigits > 16) MaxDigits = 16;
  if (Digits.empty() || Digits.size() > MaxDigits) return false;
  std::uint64_t v = 0;
  for (char c : Digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  Value = v;
  return true;
}

TIntRead ReadInt(std::string_view Text, TIntGrammar Grammar, std::int64_t Min, std::int64_t Max,
                 std::int64_t& Value) {
  std::string_view t = Grammar == TIntGrammar::Trimmed ? TrimBlanks(Text) : Text;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }

  std::int64_t v = 0;
  const std::size_t prefix =
      Grammar == TIntGrammar::Dollar || Grammar == TIntGrammar::Board ? HexPrefix(t, Grammar) : 0;
  if (prefix > 0) {
    std::uint64_t bits = 0;
    // A prefix with no digits, or with nine or more, is reported as NotInteger, not as OutOfRange.
    if (!ReadHexDigits(t.substr(prefix), 8, bits)) return TIntRead::NotInteger;
    std::uint32_t b = static_cast<std::uint32_t>(bits);
    // Unsigned negation wraps, so "-$1" becomes FFFFFFFF and reads as -1, and "-$80000000" stays
    // -2147483648 without signed overflow.
    if (negative) b = 0u - b;
    v = static_cast<std::int32_t>(b);
  } else {
    if (t.empty()) return TIntRead::NotInteger;
    // The magnitude, up to that of the smallest int64; beyond it the digits
    // are still checked but no longer counted.
    std::uint64_t magnitude = 0;
    bool huge = false;
    for (char c : t) {
      if (c < '0' || c > '9') return TIntRead::NotInteger;
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so magnitude never wraps. At 922337203685477580 a further 8
      // still fits and gives 9223372036854775808, while a 9 lowers the limit to 922337203685477579
      // and sets huge.
      if (huge || magnitude > (kSmallestMagnitude - d) / 10) {
        huge = true;
      } else {
        magnitude = magnitude * 10 + d;
      }
    }
    if (huge || (!negative && magnitude == kSmallestMagnitude)) {
      Value = negative ? Min : Max;
      return TIntRead::OutOfRange;
    }
    // The subtraction is unsigned, so the magnitude of the smallest int64 needs no signed
    // negation, which would overflow.
    v = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  }
  if (v < Min || v > Max) {
    Value = v < Min ? Min : Max;
    return TIntRead::OutOfRange;
  }
  Value = v;
  return TIntRead::Ok;
}

bool TryReadInt32(std::string_view Text, TIntGrammar Grammar, std::int32_t& Value) {
  std::int64_t v = 0;
  if (ReadInt(Text, Grammar, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
              v) != TIntRead::Ok)
    return false;
  Value = static_cast<std::int32_t>(v);
  return true;
}

std::string NotIntegerText(std::string_view Shown) {
  std::string out = "'";
  out += Shown;
  out += "' is not a valid integer value";
  return out;
}

std::string HexText2(std::uint32_t Value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", Value);
  return buf;
}

}  // namespace kovel
