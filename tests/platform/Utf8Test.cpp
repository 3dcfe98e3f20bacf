// The one UTF-8 decoder: what it reads, what it refuses, and how the
// replacing mode steps over bytes that are no character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Utf8.h"

using platform::TBadUtf8;
using platform::Utf8CharAt;

namespace {

// The text read with Replace, as the code points it gives.
std::vector<char32_t> Replaced(const std::string& Text) {
  std::vector<char32_t> out;
  // The loop has no step of its own: i moves on by the bytes each call reports as used.
  for (std::size_t i = 0; i < Text.size();) {
    char32_t c = 0;
    const std::size_t n = Utf8CharAt(Text, i, c, TBadUtf8::Replace);
    EXPECT_GT(n, 0u);
    // EXPECT_GT lets the test run on, so without this break a result of 0 would loop forever.
    if (n == 0) break;
    out.push_back(c);
    i += n;
  }
  return out;
}

constexpr char32_t R = platform::kReplacementChar;

}  // namespace

TEST(Utf8, DecodesWellFormedAndRefusesOrReplacesTheRest) {
  struct Case {
    const char* What;
    std::string Text;
    std::size_t Strict;           // Utf8CharAt at 0 without a mode
    std::vector<char32_t> Read;   // every step with Replace
  } cases[] = {
      {"ASCII", "a", 1, {'a'}},
      {"two bytes", "\xC3\xA9", 2, {0xE9}},
      {"kanji", "\xE6\x97\xA5", 3, {0x65E5}},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80", 4, {0x1F600}},
      {"the last character", "\xF4\x8F\xBF\xBF", 4, {0x10FFFF}},
      {"U+FFFD itself", "\xEF\xBF\xBD", 3, {R}},
      {"a stray continuation byte", "\x80" "a", 0, {R, 'a'}},
      {"two stray bytes are two replacements", "\x80\xBF", 0, {R, R}},
      {"a cut character is one replacement", "\xE6\x97" "a", 0, {R, 'a'}},
      {"cut at the end", "\xF0\x9F\x98", 0, {R}},
      {"an overlong form", "\xC0\xAF", 0, {R, R}},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0, {R, R, R}},
      {"a surrogate", "\xED\xA0\x80", 0, {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, {R, R, R, R}},
      {"a byte no character starts with", "\xFF" "a", 0, {R, 'a'}},
      {"CP932 bytes", "\x93\xFA\x96\x7B", 0, {R, R, R, '{'}},
  };
  for (const Case& c : cases) {
    char32_t ch = 0;
    // Without a mode a malformed start is refused with 0, even where good characters follow it.
    EXPECT_EQ(Utf8CharAt(c.Text, 0, ch), c.Strict) << c.What;
    // Bytes that begin a valid sequence but are cut short count as one replacement: E6 97 before
    // 'a' gives R, 'a'. In ED A0 80 the A0 cannot follow ED, so each of the three bytes is
    // replaced by itself.
    EXPECT_EQ(Replaced(c.Text), c.Read) << c.What;
    // This holds because each well-formed row is exactly one character, so its length is the whole
    // text; a refused row has 0 against a text that is not empty.
    EXPECT_EQ(platform::IsUtf8(c.Text), c.Strict == c.Text.size()) << c.What;
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  // These are the edges of the encoded lengths: 7F is the last of one byte, 80 and 7FF bound two,
  // 800 starts three and 10000 starts four.
  for (char32_t c : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string text;
    platform::AppendUtf8(text, c);
    char32_t back = 0;
    EXPECT_EQ(Utf8CharAt(text, 0, back), text.size()) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(back, c);
  }
}
