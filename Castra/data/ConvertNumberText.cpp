/*
 * Converts between number texts and values with "." as the separator, whatever locale the process
 * runs in. Reading a float trims blanks, checks the whole text against one grammar and only then
 * lets the library parse it; anything unfit ends in kovel::EConvertError. Writing lets printf
 * round once, then rebuilds the text from the bare digits and the decimal exponent.
 */
#include "Castra/data/ConvertNumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "kovel/IntText.h"

namespace castra {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when s is [sign] digits [. digits] [(E|e) [sign] digits] with at
// least one digit in the mantissa.
bool IsDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

long double TextToFloat(std::string_view Text) {
  auto fail = [&]() -> long double {
    throw kovel::EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
  };
  std::string_view s = TrimBlanks(Text);
  // from_chars by itself would take "inf" and "nan", so the grammar decides first. It also
  // guarantees a non-empty s for the front() call below.
  if (!IsDecimalNumber(s)) return fail();
  // from_chars takes no leading '+'.
  if (s.front() == '+') s.remove_prefix(1);
  long double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // An underflow is a number all the same (zero or nearly); an overflow
    // is not. strtold tells the two apart, in the C locale's notation.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(s);
    v = strtold_l(copy.c_str(), nullptr, c);
    // An overflow comes back infinite and fails; an underflow such as "1e-5000" comes back as zero
    // or a tiny value and is returned.
    if (!std::isfinite(v) || std::fabs(v) >= 1) return fail();
    return v;
  }
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return fail();
  return v;
}

std::int32_t TextToInt(std::string_view Text) {
  std::int32_t v = 0;
  if (!kovel::TryReadInt32(Text, kovel::TIntGrammar::Trimmed, v))
    throw kovel::EConvertError(kovel::NotIntegerText(Text));
  return v;
}

std::string FloatToText(long double Value) {
  if (!std::isfinite(Value)) throw kovel::EConvertError("the result is not a finite number");
  if (Value == 0) return "0";
  // 15 significant digits, rounded once: d.dddddddddddddde[+-]x.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", Value);
  std::string_view t(buf);
  const bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  const size_t ePos = t.find('e');
  std::string digits;
  // Keeping only the digits drops the point, which printf writes in the current locale's form.
  for (char c : t.substr(0, ePos)) {
    if (IsDigit(c)) digits += c;
  }
  const int exponent = std::atoi(std::string(t.substr(ePos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // 1234.5 has digits "12345" and exponent 3, so four digits precede the point. 0.00001 has "1"
  // and -5, so four zeros follow "0.". 1.5e-7 falls below -5 and becomes "1.5E-7".
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return out;
}

}  // namespace castra
