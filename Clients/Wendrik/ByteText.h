// The command library's texts as its callers hand them over: CP932 bytes.
//
// The escaping, the case-blind key comparison and the other text work run
// on those bytes, so what a caller passes in comes back byte for byte: a
// character that CP932 holds under two codes keeps the code the caller
// used, and a byte that is no CP932 character stays that byte.
//
// Characters: a lead byte (0x81-0x9F, 0xE0-0xFC) followed by a byte
// 0x40-0x7E or 0x80-0xFC is one two-byte character, as the CP932
// converters read it; every other byte is a character of its own (a lead
// byte before any other byte, or at the end, stands alone). The second
// byte of a character is never taken for an ASCII character, though it
// may have the same value ("ー" is 0x81 0x5B, and 0x5B is "["); the bytes
// the list reader looks for (comma, quote, blanks) and most of those the
// escaping looks for lie below 0x40 and so are never a second byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wendrik {

// The length of the character at Text[At] (At < Text.size()): 1 or 2.
std::size_t CharLength(std::string_view Text, std::size_t At);

// The protocol's text escaping ("&" becomes "@#38;" and so on) and its
// reverse, applied to the one-byte characters only; two-byte characters
// pass unchanged. Decoding what encoding made gives the text back, unless
// the text held an escape of its own ("@#38;"), or a lead byte right
// before an escaped character: the "@" the escape begins with then makes
// a two-byte character with it (0x81 "&" is encoded 0x81 "@#38;", and
// 0x81 "@" is "　").
std::string EncodeText(std::string_view Text);
std::string DecodeText(std::string_view Text);
// DecodeText without its carriage returns (line feeds stay).
std::string DecodeTextNoCR(std::string_view Text);

// True when two keys are the same text but for letter case, as the
// system's case-blind comparison sees it: A-Z, and the full-width Latin,
// Greek and Cyrillic letters and the Roman numerals among the two-byte
// characters. Two two-byte characters are the same when their bytes are,
// or when both are CP932 characters that stand for the same character, or
// for the capital and small form of one letter (the NEC and IBM codes of
// one kanji, 0xED40 and 0xFA5C; "Ａ" 0x8260 and "ａ" 0x8281).
bool SameKey(std::string_view A, std::string_view B);

}  // namespace wendrik
