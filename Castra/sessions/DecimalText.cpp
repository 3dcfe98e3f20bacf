/*
 * Parses signed decimal text into 32-bit integers, with one form that reports failure by its
 * return value and one that throws EConvertError.
 */
#include "Castra/sessions/DecimalText.h"

#include <limits>

namespace castra {

// Blanks, an empty text or a lone sign are refused, and Value stays untouched on failure.
bool TryStrToInt32(std::string_view Text, int32_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  if (i == Text.size()) return false;
  int64_t v = 0;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // One past the largest magnitude still fits the negative side.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  // "-2147483648" passes here after negation, while "2147483648" is refused.
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt32(std::string_view Text) {
  int32_t v = 0;
  if (!TryStrToInt32(Text, v)) throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
  return v;
}

}  // namespace castra
