// UTF-8 <-> CP932 conversion: round trips, replacements and encoding names.
#include "platform/text/Cp932.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Cp932ToUtf8;
using platform::Cp932Unmappable;
using platform::IsShiftJisName;
using platform::Utf8ToCp932;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct RoundTrip {
  const char* what;
  std::string utf8;
  std::string cp932;
};

TEST(Cp932, RoundTripsBothWays) {
  const RoundTrip cases[] = {
      {"empty", "", ""},
      {"ascii", "Hello, <World> & 123", "Hello, <World> & 123"},
      {"kanji and kana", "日本語テキスト", "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67"},
      {"fullwidth tilde", "\xEF\xBD\x9E", "\x81\x60"},
      {"halfwidth kana", "ｱｲｳﾞ", "\xb1\xb2\xb3\xde"},
      {"NEC special (circled one)", "①", "\x87\x40"},
      {"IBM extension", "ⅰ", "\xfa\x40"},
      {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"line ends kept", "a\r\nb\nc", "a\r\nb\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932);
    EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8);
  }
}

TEST(Cp932, UnconvertibleTextBecomesReplacementAndRestSurvives) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string cp932;
  };
  const Case toCp932[] = {
      {"emoji", "a😀b", "a?b"},
      {"two emoji and kanji", "😀日😀", "?\x93\xfa?"},
      {"hangul", "한x", "?x"},
      {"invalid lead byte", "a\xff" "b", "a?b"},
      {"stray continuation byte", "a\x80" "b", "a?b"},
      {"surrogate encoded in UTF-8", "a\xed\xa0\x80" "b", "a???b"},
      {"truncated sequence at end", "ab\xe6\x97", "ab?"},
      {"truncated sequence mid text", "a\xe6\x97z", "a?z"},
  };
  for (const auto& c : toCp932) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932);
  }

  const Case toUtf8[] = {
      {"lone lead byte at end", "ab\x81", "ab" + kReplacement},
      {"undefined single byte", "a\xa0" "b", "a" + kReplacement + "b"},
      {"unassigned double-byte row", "a\x85\x40" "b", "a" + kReplacement + "b"},
      {"lead byte with bad trail", "a\x81 b", "a" + kReplacement + " b"},
      {"high single bytes", "\xfd\xfe\xff", kReplacement + kReplacement + kReplacement},
  };
  for (const auto& c : toUtf8) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cp932ToUtf8(c.utf8), c.cp932);
  }
}

TEST(Cp932, LongTextConvertsCompletely) {
  // Larger than any first output guess, with replacements spread through it.
  std::string utf8, cp932;
  for (int i = 0; i < 5000; i++) {
    utf8 += "表😀x";
    cp932 += "\x95\x5c?x";
  }
  EXPECT_EQ(Utf8ToCp932(utf8), cp932);
  std::string back = Cp932ToUtf8(cp932);
  std::string expected;
  for (int i = 0; i < 5000; i++) expected += "表?x";
  EXPECT_EQ(back, expected);
}

TEST(Cp932, ConvertsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; i++) {
        std::string s = "スレッド" + std::to_string(t) + "～" + std::to_string(i);
        if (Cp932ToUtf8(Utf8ToCp932(s)) != s) failures[t]++;
        // A bad tail must not leave state behind for the next call.
        Cp932ToUtf8("\x81");
        Utf8ToCp932("\xe6");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(Cp932, WellFormedUtf8IsToldFromEverythingElse) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"kanji, kana and a character beyond U+FFFF", "日本ｱ\xF0\x9F\x98\x80", true},
      {"CP932 bytes", "\x93\xFA\x96\x7B", false},
      {"a stray continuation byte", "a\x80", false},
      {"a cut sequence", "a\xE6\x97", false},
      {"an overlong form", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a byte no character starts with", "\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsUtf8(c.text), c.utf8) << c.what;
}

// A text is ASCII only when no byte of it has the high bit, wherever that
// byte falls among the words the scan reads at once.
TEST(Cp932, AsciiIsToldAtEveryPlaceAndLength) {
  EXPECT_TRUE(platform::IsAscii(""));
  for (size_t length = 1; length <= 80; ++length) {
    const std::string ascii(length, '~');
    EXPECT_TRUE(platform::IsAscii(ascii)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (const char high : {'\x80', '\xFF'}) {
        std::string text = ascii;
        text[at] = high;
        EXPECT_FALSE(platform::IsAscii(text)) << "length " << length << ", at " << at;
      }
    }
  }
}

TEST(Cp932, ShiftJisNames) {
  for (const char* name : {"Shift_JIS", "shift-jis", "SHIFT_JIS", "SJIS", "sjis", "CP932", "cp932",
                           "Windows-31J", "windows-31j", "MS_Kanji", "x-sjis", "MS932"}) {
    EXPECT_TRUE(IsShiftJisName(name)) << name;
  }
  for (const char* name : {"", "UTF-8", "utf8", "EUC-JP", "ISO-2022-JP", "Shift_JIS_X", "JIS"}) {
    EXPECT_FALSE(IsShiftJisName(name)) << name;
  }
}

TEST(Cp932, UnmappableCharactersNamedOnceInOrder) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  const Case cases[] = {
      {"", ""},
      {"TOWER-A", ""},
      {"日本語～①", ""},                   // all held, U+FF5E and a circled digit too
      {"TOWER-é-あ", "é"},
      {"é€éü😀", "é€ü😀"},               // each once, first-seen order
      {"ab\xe6\x97", "\xEF\xBF\xBD"},     // a broken character is named as U+FFFD
      {"?", ""},                            // a real question mark converts
      {"¥100 〜 ～", "¥〜"},                // look-alikes have no form; U+FF5E has
  };
  for (const Case& c : cases) EXPECT_EQ(Cp932Unmappable(c.Text), c.Expected) << c.Text;
}

// The characters iconv writes as the bytes of another character, which is
// what reads back: none has a CP932 form, unless a look-alike is asked for
// as Windows writes it (a password, a login name). Reading stays as it is.
TEST(Cp932, LookAlikesHaveNoFormUnlessAskedForAsWindowsWritesThem) {
  using platform::TLookAlikes;
  struct Case {
    const char* Utf8;
    std::string Windows;  // its bytes as Windows writes it
    const char* ReadBack;  // what those bytes read as
  };
  const Case cases[] = {
      {"¥", "\x5C", "\\"},      {"‾", "~", "~"},       {"〜", "\x81\x60", "～"},
      {"¬", "\x81\xCA", "￢"},   {"−", "\x81\x7C", "－"}, {"‖", "\x81\x61", "∥"},
      {"¢", "\x81\x91", "￠"},   {"£", "\x81\x92", "￡"}, {"—", "\x81\x5C", "―"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Utf8);
    const std::string text = std::string("a") + c.Utf8 + "b";
    std::string cp932;
    EXPECT_FALSE(platform::Utf8ToCp932Exact(text, cp932));
    EXPECT_EQ(cp932, "a?b");
    EXPECT_EQ(Cp932Unmappable(text), c.Utf8);
    EXPECT_TRUE(platform::Utf8ToCp932Exact(text, cp932, TLookAlikes::AsWindows));
    EXPECT_EQ(cp932, "a" + c.Windows + "b");
    EXPECT_EQ(Cp932Unmappable(text, TLookAlikes::AsWindows), "");
    EXPECT_EQ(Cp932ToUtf8(c.Windows), c.ReadBack);
  }
  // Beside characters that convert, and one after another.
  EXPECT_EQ(Utf8ToCp932("日¥‾〜日"), "\x93\xfa???\x93\xfa");
  EXPECT_EQ(Utf8ToCp932("¥100 ¥‾〜¬−‖¢£— €"), "?100 ????????? ?");
  // A language tag, which iconv drops, has no form either way.
  EXPECT_EQ(Utf8ToCp932("a\xF3\xA0\x80\x81" "b"), "a?b");
  EXPECT_EQ(Utf8ToCp932("a\xF3\xA0\x81\xBF", TLookAlikes::AsWindows), "a?");
}

// Every character either reads back as itself from the bytes it is
// written as, or has no form and is written as '?'.
TEST(Cp932, EveryCharacterReadsBackAsItselfOrHasNoForm) {
  std::size_t held = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string utf8, cp932, back;
    platform::AppendUtf8(utf8, c);
    if (!platform::Utf8ToCp932Exact(utf8, cp932)) {
      ASSERT_EQ(cp932, "?") << std::hex << "U+" << static_cast<unsigned>(c);
      continue;
    }
    ++held;
    ASSERT_TRUE(platform::Cp932ToUtf8Exact(cp932, back)) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_EQ(back, utf8) << std::hex << "U+" << static_cast<unsigned>(c);
  }
  EXPECT_GT(held, 7000u);
}

}  // namespace
