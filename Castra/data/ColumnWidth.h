// The width of a text column, and the check that refuses a caller's text
// longer than the column before it reaches the database. A database would
// refuse it too, but as a failed statement ("string truncation"), logged
// as an exception and answered with its SQL words; the check answers with
// the field's name and its limit instead, and logs a refusal
// (EJobAbort::Refused, core/JobAbort.h).
//
// The Firebird databases of this server are made in the character set
// UTF8 and every connection speaks UTF8, so a VARCHAR(N) there holds N
// characters, however many bytes each takes (a kanji is one character, as
// it is in Shift_JIS). Oracle counts a VARCHAR2's width in bytes unless the
// schema says otherwise, so ORACLE's texts are measured in bytes of their
// UTF-8 form, which is safe under either rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace castra {

enum class TWidthUnit { Characters, Bytes };

struct TColumnWidth {
  std::size_t Max;
  TWidthUnit Unit = TWidthUnit::Characters;
};

// The length of a UTF-8 Text in Unit; a text that is not well-formed UTF-8
// counts its bytes.
std::size_t TextWidth(std::string_view Text, TWidthUnit Unit);

// Raises EJobAbort::Refused "<Field> holds bytes that are no UTF-8" for a
// Text that is not well-formed UTF-8, and "<Field> is too long (at most
// <Max> characters)" ("bytes" for a width in bytes) when Text is longer
// than Width.
void CheckColumnWidth(std::string_view Field, std::string_view Text, TColumnWidth Width);

}  // namespace castra
