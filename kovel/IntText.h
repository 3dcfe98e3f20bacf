// Whole numbers read from texts. Requests, configuration files, device
// answers and scripts write integers in a few fixed ways (the grammars
// below); every reader of the server goes through ReadInt with the grammar
// its input uses, and raises its own failure with NotIntegerText.
//
// Nothing here allocates for a long input: digits are consumed one by one
// and a number that leaves 64 bits is out of range, not an overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovel {

enum class TIntGrammar {
  // An optional "+" or "-", then decimal digits; nothing else, no blanks.
  Decimal,
  // As Decimal, after blanks, tabs and line ends (every byte up to " ")
  // around the text are dropped.
  Trimmed,
  // An optional sign, then decimal digits or "$" and one to eight
  // hexadecimal digits. The hexadecimal form is 32 bits taken as they are
  // ("$FFFFFFFF" is -1, "-$1" is -1); no blanks.
  Dollar,
  // As Dollar, and "x", "X", "0x" or "0X" announce the hexadecimal digits
  // as "$" does ("0x1F", "-x10"): the way the I/O board's values are
  // written.
  Board,
};

enum class TIntRead {
  Ok,          // Value holds the number
  NotInteger,  // the text is not in the grammar; Value is unchanged
  OutOfRange,  // a number outside [Min, Max]; Value holds the nearer bound
};

// Reads Text in Grammar, accepting numbers within [Min, Max].
TIntRead ReadInt(std::string_view Text, TIntGrammar Grammar, std::int64_t Min, std::int64_t Max,
                 std::int64_t& Value);

// True and Value set when Text is in Grammar and within 32 signed bits.
bool TryReadInt32(std::string_view Text, TIntGrammar Grammar, std::int32_t& Value);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// True and Value set when Digits is one to MaxDigits (at most 16)
// hexadecimal digits and nothing else.
bool ReadHexDigits(std::string_view Digits, std::size_t MaxDigits, std::uint64_t& Value);

// "'<Shown>' is not a valid integer value": the one text of a failed read.
std::string NotIntegerText(std::string_view Shown);

// Text read in Grammar as 32 signed bits; anything else raises
// Failure(NotIntegerText(Text)), the caller's own failure type.
template <class Failure>
std::int32_t ReadInt32Or(std::string_view Text, TIntGrammar Grammar) {
  std::int32_t v = 0;
  if (!TryReadInt32(Text, Grammar, v)) throw Failure(NotIntegerText(Text));
  return v;
}

// Hexadecimal digits without a prefix (a device's bit masks), read as "$"
// and the digits: one to eight digits, 32 bits as they are. A failure's
// text shows the "$" ("'$XY' is not a valid integer value").
template <class Failure>
std::int32_t ReadHexInt32Or(std::string_view Digits) {
  return ReadInt32Or<Failure>("$" + std::string(Digits), TIntGrammar::Dollar);
}

// Value as at least two upper-case hexadecimal digits ("0A", "1FF").
std::string HexText2(std::uint32_t Value);

}  // namespace kovel
