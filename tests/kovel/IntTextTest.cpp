/*
 * Checks how text becomes integers under four grammars, and how failures are told. A table drives
 * the basic reader with a text, a grammar and a range, and expects one of three outcomes plus the
 * value left behind. The later tests cover the layers with other failure habits: readers that
 * return false, and templates that throw an exception type chosen by the caller. A last group
 * checks hexadecimal output.
 */
#include "kovel/IntText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using kovel::TIntGrammar;
using kovel::TIntRead;

// The 32-bit limits are held as 64-bit numbers so that one pair of table columns can carry either
// range.
constexpr std::int64_t I32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t I64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64Max = std::numeric_limits<std::int64_t>::max();

// One read and its expected outcome; Min and Max are both inclusive.
struct TCase {
  const char* Text;
  TIntGrammar Grammar;
  std::int64_t Min, Max;
  TIntRead Read;
  std::int64_t Value;  // the number, or the bound an out-of-range read gives
};

constexpr TIntGrammar Dec = TIntGrammar::Decimal;
constexpr TIntGrammar Trim = TIntGrammar::Trimmed;
constexpr TIntGrammar Dol = TIntGrammar::Dollar;
constexpr TIntGrammar Brd = TIntGrammar::Board;
constexpr TIntRead Ok = TIntRead::Ok;
constexpr TIntRead Bad = TIntRead::NotInteger;
constexpr TIntRead Out = TIntRead::OutOfRange;

// Some rows guard against particular mistakes. "18446744073709551626" is 2^64 + 10, so a wrapping
// reader would return a harmless-looking 10. The long run of nines ending in "x" must be
// NotInteger, which means the rest of the text is still checked after the range is passed.
// "$00000000F" is only 15 but has nine digits, and the digit count decides. "$FFFFFFFF" is taken
// as a 32-bit pattern, hence -1, while "$100" is 256 and gives the bound 255 in a range of 0 to
// 255.
const TCase kCases[] = {
    // Decimal: a sign and digits, nothing else.
    {"0", Dec, I32Min, I32Max, Ok, 0},
    {"+17", Dec, I32Min, I32Max, Ok, 17},
    {"-2147483648", Dec, I32Min, I32Max, Ok, I32Min},
    {"2147483647", Dec, I32Min, I32Max, Ok, I32Max},
    {"2147483648", Dec, I32Min, I32Max, Out, I32Max},
    {"-2147483649", Dec, I32Min, I32Max, Out, I32Min},
    {"007", Dec, I32Min, I32Max, Ok, 7},
    {"", Dec, I32Min, I32Max, Bad, 0},
    {"-", Dec, I32Min, I32Max, Bad, 0},
    {"+-5", Dec, I32Min, I32Max, Bad, 0},
    {" 5", Dec, I32Min, I32Max, Bad, 0},
    {"5 ", Dec, I32Min, I32Max, Bad, 0},
    {"1e3", Dec, I32Min, I32Max, Bad, 0},
    {"$10", Dec, I32Min, I32Max, Bad, 0},
    {"0x10", Dec, I32Min, I32Max, Bad, 0},
    // The whole of 64 bits, and beyond it a bound, not a wrap.
    {"-9223372036854775808", Dec, I64Min, I64Max, Ok, I64Min},
    {"9223372036854775807", Dec, I64Min, I64Max, Ok, I64Max},
    {"9223372036854775808", Dec, I64Min, I64Max, Out, I64Max},
    {"-9223372036854775809", Dec, I64Min, I64Max, Out, I64Min},
    {"18446744073709551626", Dec, I64Min, I64Max, Out, I64Max},
    {"-99999999999999999999999999999999", Dec, 0, 10, Out, 0},
    {"99999999999999999999999999999999x", Dec, 0, 10, Bad, 0},
    // Trimmed: blanks, tabs and line ends around the number go first.
    {" \t42\r\n", Trim, 0, 100, Ok, 42},
    {"  -3 ", Trim, -5, 5, Ok, -3},
    {"101", Trim, 0, 100, Out, 100},
    {"-1", Trim, 0, 100, Out, 0},
    {"4 2", Trim, 0, 100, Bad, 0},
    {"   ", Trim, 0, 100, Bad, 0},
    {"+ 1", Trim, 0, 100, Bad, 0},
    // Dollar: decimal, or "$" and one to eight hexadecimal digits as 32 bits.
    {"$1F", Dol, I32Min, I32Max, Ok, 31},
    {"$ff", Dol, I32Min, I32Max, Ok, 255},
    {"$FFFFFFFF", Dol, I32Min, I32Max, Ok, -1},
    {"$80000000", Dol, I32Min, I32Max, Ok, I32Min},
    {"-$1", Dol, I32Min, I32Max, Ok, -1},
    {"+$10", Dol, I32Min, I32Max, Ok, 16},
    {"$00000000F", Dol, I32Min, I32Max, Bad, 0},
    {"$", Dol, I32Min, I32Max, Bad, 0},
    {"$G", Dol, I32Min, I32Max, Bad, 0},
    {"$-1", Dol, I32Min, I32Max, Bad, 0},
    {"-2147483648", Dol, I32Min, I32Max, Ok, I32Min},
    {"2147483648", Dol, I32Min, I32Max, Out, I32Max},
    {" 1", Dol, I32Min, I32Max, Bad, 0},
    {"0x10", Dol, I32Min, I32Max, Bad, 0},
    {"$100", Dol, 0, 255, Out, 255},
    // Board: also "x" and "0x" in either case.
    {"0x1f", Brd, I32Min, I32Max, Ok, 31},
    {"0X10", Brd, I32Min, I32Max, Ok, 16},
    {"x10", Brd, I32Min, I32Max, Ok, 16},
    {"-X10", Brd, I32Min, I32Max, Ok, -16},
    {"$10", Brd, I32Min, I32Max, Ok, 16},
    {"12", Brd, I32Min, I32Max, Ok, 12},
    {"0xFFFFFFFF", Brd, I32Min, I32Max, Ok, -1},
    {"0x", Brd, I32Min, I32Max, Bad, 0},
    {"x", Brd, I32Min, I32Max, Bad, 0},
    {"0x123456789", Brd, I32Min, I32Max, Bad, 0},
    {"0x$5", Brd, I32Min, I32Max, Bad, 0},
    {"00x5", Brd, I32Min, I32Max, Bad, 0},
};

TEST(IntTextTest, GrammarsReadTheirNumbersAndRefuseTheRest) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.Text + "' grammar " + std::to_string(static_cast<int>(c.Grammar)));
    // No row expects 12345, so a reader that stored 0 for a refused text would be noticed.
    std::int64_t v = 12345;
    EXPECT_EQ(kovel::ReadInt(c.Text, c.Grammar, c.Min, c.Max, v), c.Read);
    // A text that is no number leaves the value alone.
    EXPECT_EQ(v, c.Read == Bad ? 12345 : c.Value);
  }
}

TEST(IntTextTest, Int32ReadAndHexDigits) {
  std::int32_t v = 0;
  EXPECT_TRUE(kovel::TryReadInt32(" -7 ", TIntGrammar::Trimmed, v));
  EXPECT_EQ(v, -7);
  EXPECT_FALSE(kovel::TryReadInt32("2147483648", TIntGrammar::Decimal, v));
  // Unlike ReadInt, which stores the nearest bound when out of range, this form keeps the earlier
  // value.
  EXPECT_EQ(v, -7);

  std::uint64_t h = 0;
  EXPECT_TRUE(kovel::ReadHexDigits("FFFFFFFFFFFFFFFF", 16, h));
  EXPECT_EQ(h, ~std::uint64_t(0));
  EXPECT_TRUE(kovel::ReadHexDigits("0a", 2, h));
  EXPECT_EQ(h, 10u);
  // The second argument is the largest digit count: "abc" has good digits but one too many for 2.
  for (const char* bad : {"", "abc", "0g", " a"}) EXPECT_FALSE(kovel::ReadHexDigits(bad, 2, h)) << bad;
  EXPECT_FALSE(kovel::ReadHexDigits("00000000000000001", 20, h));  // never more than 64 bits

  EXPECT_EQ(kovel::NotIntegerText("$G"), "'$G' is not a valid integer value");
}

// The failure type of a caller: the readers raise it, with the one text.
struct ECallerFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs Read and hands back the text of its failure. Only ECallerFault is caught, so a reader that
// threw some other type would fail the test instead of passing on matching text.
template <class F>
std::string CallerFaultOf(F Read) {
  try {
    Read();
  } catch (const ECallerFault& e) {
    return e.what();
  }
  return "";
}

TEST(IntTextTest, ReadersRaiseTheCallersFailureAndHexTextHasTwoDigits) {
  struct Case {
    const char* Text;
    std::int32_t Value;
  };
  // The value is built from the digits and then read as signed 32 bits: "$1FF" is 256 + 255 = 511.
  for (const Case& c : {Case{"27102", 27102}, Case{"-1", -1}, Case{"$1FF", 511}, Case{"$ff", 255},
                        Case{"$FFFFFFFF", -1}, Case{"2147483647", 2147483647}, Case{"-2147483648", I32Min}}) {
    EXPECT_EQ(kovel::ReadInt32Or<ECallerFault>(c.Text, Dol), c.Value) << c.Text;
  }
  for (const char* bad : {"", "$", "12a", "$1G", "2147483648", "$123456789", " 1", "0x10"}) {
    EXPECT_EQ(CallerFaultOf([&] { kovel::ReadInt32Or<ECallerFault>(bad, Dol); }),
              "'" + std::string(bad) + "' is not a valid integer value")
        << bad;
  }
  // The same text was refused above under Dollar; the grammar argument alone makes the difference.
  EXPECT_EQ(kovel::ReadInt32Or<ECallerFault>("0x10", Brd), 16);

  // Prefix-less hexadecimal digits: the text of a failure shows the "$".
  EXPECT_EQ(kovel::ReadHexInt32Or<ECallerFault>("1FF"), 511);
  EXPECT_EQ(kovel::ReadHexInt32Or<ECallerFault>("FFFFFFFF"), -1);
  // A sign is refused here, since the input must be digits alone, and nine digits exceed 32 bits.
  for (const char* bad : {"", "XY", "-1", "123456789"}) {
    EXPECT_EQ(CallerFaultOf([&] { kovel::ReadHexInt32Or<ECallerFault>(bad); }),
              "'$" + std::string(bad) + "' is not a valid integer value")
        << bad;
  }

  // Two is a least width, not a fixed one: 10 is padded to "0A", while 0x1FF keeps its three
  // digits.
  EXPECT_EQ(kovel::HexText2(10), "0A");
  EXPECT_EQ(kovel::HexText2(255), "FF");
  EXPECT_EQ(kovel::HexText2(0x1FF), "1FF");
  EXPECT_EQ(kovel::HexText2(0xFFFFFFFF), "FFFFFFFF");
}

}  // namespace
