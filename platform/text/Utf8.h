// UTF-8, the text of every program: the one decoder of the text layer and
// its encoder.
//
// Well-formed UTF-8 is the shortest form of a code point, no surrogate
// (U+D800-U+DFFF) and nothing above U+10FFFF. Every reader of UTF-8 steps
// through text with Utf8CharAt; what it does with bytes that are no
// character is its caller's choice, and there are only two:
//  - Refuse: a check, a name or a comparison that must not guess (the
//    text check of what peers send, column widths, the case-blind
//    comparison, XML names) stops there, or keeps the bytes as bytes;
//  - Replace: a reader that must go on (the conversion to CP932, the
//    "\u" coding of the send commands, the master file's references, an
//    error message naming a character) reads them as U+FFFD. The bytes one
//    replacement stands for are the longest start of a well-formed
//    sequence there, at least one byte, so a character cut short is one
//    replacement and the character after it is read whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The character that stands for bytes that are no character.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// What Utf8CharAt does where bytes that are no character start.
enum class TBadUtf8 { Refuse, Replace };

// The character at text[at] (at < text.size()): its length in bytes, its
// code point in c. Where no well-formed character starts, Refuse gives 0
// (c unspecified) and Replace gives kReplacementChar and the length of the
// bytes it replaces (never 0).
std::size_t Utf8CharAt(std::string_view text, std::size_t at, char32_t& c,
                       TBadUtf8 bad = TBadUtf8::Refuse);

// True when the text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The offset of the first byte where no well-formed character starts;
// std::string_view::npos when the whole text is well-formed UTF-8.
std::size_t Utf8FaultAt(std::string_view text);

// The text as it is when it is well-formed UTF-8, else with each run of
// bytes that is no character (as Utf8CharAt replaces it) as U+FFFD.
std::string WellFormedUtf8(std::string_view text);

// Appends the UTF-8 form of c, a code point up to U+10FFFF (a surrogate
// code point is written as its three bytes: callers hand none).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace platform
