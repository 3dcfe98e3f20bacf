// Decimal integers as the SESSION service reads them from texts: an
// optional sign and decimal digits, nothing else, within 32 bits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kovel/KovelTools.h"

namespace castra {

// Raised for a text that is no decimal integer (or date).
using EConvertError = kovel::EConvertError;

// True and Value set when Text is a 32-bit signed decimal integer.
bool TryStrToInt32(std::string_view Text, int32_t& Value);

// The value of Text; raises EConvertError "'<Text>' is not a valid integer
// value" when it is none.
int32_t StrToInt32(std::string_view Text);

}  // namespace castra
