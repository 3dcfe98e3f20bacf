// Numbers as the CONVERT service and the script functions read and write
// them in texts: decimal floating point with "." as the separator, and the
// server's general number text of at most 15 significant digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kovel/KovelTools.h"

namespace castra {

// Reads Text as a decimal floating-point number: blanks around it allowed,
// an optional sign, digits with an optional ".", an optional exponent
// after "E" or "e". Anything else (also an empty text, "inf", "nan", hex,
// a value out of range) raises kovel::EConvertError
// "'<Text>' is not a valid floating point value".
long double TextToFloat(std::string_view Text);

// Reads Text as a decimal integer (blanks around it allowed, optional
// sign); raises kovel::EConvertError "'<Text>' is not a valid integer
// value" for anything else or a value outside 32 bits.
std::int32_t TextToInt(std::string_view Text);

// The general number text: Value rounded to 15 significant digits,
// trailing zeros and an unneeded point dropped; fixed notation unless the
// number has more than 15 digits before the point or is nonzero and below
// 0.00001 in size, then scientific with "E" and the exponent ("1.5E-7",
// "1E20"). Zero is "0" (also a negative zero). A value that is not finite
// raises kovel::EConvertError: no reply ever carries "inf" or "nan".
std::string FloatToText(long double Value);

}  // namespace castra
