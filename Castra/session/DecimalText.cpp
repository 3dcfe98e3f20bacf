/*
 * Reads decimal texts as 32-bit integers through the kovel parser; the raising form wraps the one
 * that reports success.
 */
#include "Castra/session/DecimalText.h"

#include "kovel/IntText.h"

namespace castra {

bool TryStrToInt32(std::string_view Text, int32_t& Value) {
  return kovel::TryReadInt32(Text, kovel::TIntGrammar::Decimal, Value);
}

int32_t StrToInt32(std::string_view Text) {
  int32_t v = 0;
  if (!TryStrToInt32(Text, v)) throw EConvertError(kovel::NotIntegerText(Text));
  return v;
}

}  // namespace castra
