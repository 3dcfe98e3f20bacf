// Japanese text conversions of the CONVERT service: full-width to
// half-width and back, and half-width katakana to romanised letters and
// back. Texts are the server's UTF-8; the conversions are defined on the
// Shift_JIS (CP932) text a peer sends, so a text with a character CP932
// lacks is refused (ECodePageError) rather than changed.
//
// Width: ICU's transliterators (one character at a time), with the choices of the platform mapping
// the service has always used. Full to half: hiragana become katakana,
// full-width letters, digits, signs and katakana their half-width forms (a
// voiced kana the base kana and ﾞ or ﾟ), and letters lower case;
// characters whose half-width form CP932 lacks (arrows, box lines) stay.
// Half to full: letters, digits, signs and katakana become full-width, a
// kana followed by ﾞ or ﾟ becomes the voiced kana where CP932 has it, and
// a mark that joins nothing becomes the spacing ゛ or ゜.
//
// Romanisation: the fixed table of 374 pairs, walked from the first
// character: at each position the longest key that matches (four bytes
// down to one), the first in table order among keys of one length; what
// starts no key passes unchanged. A double-byte character is one unit,
// so a key never matches on its second byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Castra/convert/ConvertCodePage.h"

namespace castra {

// One romanisation pair: half-width katakana (UTF-8) and letters.
struct TKanaPair {
  const char* Kana;
  const char* Letters;
};
const std::vector<TKanaPair>& KanaToAlphaTable();

// The four conversions on UTF-8 text.
std::string Zen2Han(std::string_view Text);
std::string Han2Zen(std::string_view Text);
std::string KanaToAlpha(std::string_view Text);
std::string AlphaToKana(std::string_view Text);

// Builds the conversion tables now rather than at the first request
// (tens of milliseconds, once per process).
void PrepareKanaTables();

// The romanisation walks on CP932 bytes.
std::string KanaToAlphaCp932(std::string_view Cp932);
std::string AlphaToKanaCp932(std::string_view Cp932);

}  // namespace castra
