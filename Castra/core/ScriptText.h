// Text forms at the script engine's edges.
//
// Scripts hold UTF-8, and so does every program here; the stores and the
// documents on the wire hold CP932. A text that a script function marks as
// converted therefore keeps only what CP932 can hold: AnsiForm maps every
// other character (and every byte that is not UTF-8) to '?', as the trip
// through the code page would.
//
// UCS2Encode and UCS2Decode are the "\uXXXX" text coding that the send
// commands offer as encode="ucs2".
#pragma once

#include <string>
#include <string_view>

namespace castra {

// Text reduced to what CP932 holds, still as UTF-8.
std::string AnsiForm(std::string_view Utf8);
// The same for a text that must be UTF-8 to mean anything: "" when Utf8 is
// not well-formed UTF-8, so that nothing is sent that nobody wrote.
std::string StrictAnsiForm(std::string_view Utf8);

// Every non-ASCII and control character as "\u" and 4 upper-case
// hexadecimal digits; backspace, tab, newline, form feed and carriage
// return as "\b", "\t", "\n", "\f" and "\r". Raises std::runtime_error
// "USC-4 not supported" for a character beyond U+FFFF.
std::string UCS2Encode(std::string_view Utf8);
// Every "\u" followed by 4 hexadecimal digits becomes that character in
// UTF-8, a surrogate pair ("\ud83d\ude00") one character beyond U+FFFF
// and a surrogate without its other half U+FFFD; the rest is copied.
std::string UCS2Decode(std::string_view Text);

}  // namespace castra
