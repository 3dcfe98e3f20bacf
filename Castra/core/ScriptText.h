// Text forms at the script engine's edges.
//
// Scripts hold UTF-8, and so does every program here, the stores
// included; a document on the wire in Shift_JIS carries a character CP932
// cannot hold as a character reference. So a text a script or a page
// hands over keeps every character it holds: WellFormedText only stands
// '?' for bytes that are no character, which no document can carry. Where
// a text leaves in CP932 outside a document (a peer's "sjis" bytes, the
// bytes of str_to_tbl), a character CP932 lacks is refused with its code
// (platform::Utf8ToCp932OrWhy), never sent as '?' or as a look-alike.
//
// UCS2Encode and UCS2Decode are the "\uXXXX" text coding that the send
// commands offer as encode="ucs2".
#pragma once

#include <string>
#include <string_view>

namespace castra {

// Text with every character kept and each run of bytes that is no
// character (as one U+FFFD stands for it) as '?'.
std::string WellFormedText(std::string_view Text);

// Every non-ASCII and control character as "\u" and 4 upper-case
// hexadecimal digits; backspace, tab, newline, form feed and carriage
// return as "\b", "\t", "\n", "\f" and "\r"; bytes that are no
// character as '?'. Raises std::runtime_error "USC-4 not supported" and
// the character's code ("USC-4 not supported (U+1F600)") for a character
// beyond U+FFFF.
std::string UCS2Encode(std::string_view Utf8);
// Every "\u" followed by 4 hexadecimal digits becomes that character in
// UTF-8, a surrogate pair ("\ud83d\ude00") one character beyond U+FFFF
// and a surrogate without its other half U+FFFD; the rest is copied.
std::string UCS2Decode(std::string_view Text);

}  // namespace castra
