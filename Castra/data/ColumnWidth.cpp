#include "Castra/data/ColumnWidth.h"

#include "Castra/core/JobAbort.h"
#include "platform/text/Cp932.h"

namespace castra {

std::size_t TextWidth(std::string_view Text, TWidthUnit Unit) {
  // Bytes that are no UTF-8 are no characters a column could count: such a
  // text is measured by its bytes, which it can never hold fewer of.
  if (Unit == TWidthUnit::Bytes || !platform::IsUtf8(Text)) return Text.size();
  // Every byte but a continuation byte (10xxxxxx) begins a character.
  std::size_t n = 0;
  for (unsigned char c : Text) n += (c & 0xC0) != 0x80;
  return n;
}

void CheckColumnWidth(std::string_view Field, std::string_view Text, TColumnWidth Width) {
  // The databases speak UTF-8 and refuse anything else with their own
  // words; the field is refused here by name instead.
  if (!platform::IsUtf8(Text)) throw EJobAbort::Refused(std::string(Field) + " holds bytes that are no UTF-8");
  // No text of fewer bytes can hold more characters: most texts need no count.
  if (Text.size() <= Width.Max || TextWidth(Text, Width.Unit) <= Width.Max) return;
  throw EJobAbort::Refused(std::string(Field) + " is too long (at most " + std::to_string(Width.Max) +
                           (Width.Unit == TWidthUnit::Bytes ? " bytes)" : " characters)"));
}

}  // namespace castra
