// The Japanese text conversions of CONVERT: the romanisation walk with its
// table, the two width conversions, and the refusal of text Shift_JIS
// cannot carry.
#include <gtest/gtest.h>

#include <string>

#include "Castra/convert/ConvertCodePage.h"
#include "Castra/convert/ConvertKana.h"

using namespace castra;

namespace {

// The character of one code point as UTF-8.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

TEST(ConvertKana, HalfWidthKanaToLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"ｷｬｯﾌﾟ", "KYAPPU"}, {"ｼﾝﾌﾞﾝ", "SHINBUN"}, {"ﾁｰｽﾞ", "CHIHZU"}, {"ｯｶ", "KKA"},
      {"ｺｰﾋｰ", "KOHHIH"},  {"ｳﾞｨ", "VI"},         {"ｼ", "SHI"},        {"ﾂ", "TSU"},
      {"ｼﾞｮ", "JO"},       {"ｯｳﾞｪ", "VVE"},       {"ｶﾞｯｺｳ 123", "GAKKOU 123"},
      // What starts no key passes unchanged: letters, kanji, a lone mark.
      {"abc東京ﾞ", "abc東京ﾞ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(KanaToAlpha(in), out) << in;
}

TEST(ConvertKana, LettersToHalfWidthKana) {
  const std::pair<const char*, const char*> cases[] = {
      {"KOHHIH", "ｺｯﾋｰ"}, {"SHINBUN", "ｼﾝﾌﾞﾝ"}, {"shinbun", "shinbun"}, {"JI", "ｼﾞ"},
      {"SI", "ｼ"},        {"KYOUTO", "ｷｮｳﾄ"},   {"SHI", "ｼ"},           {"ZU", "ｽﾞ"},
      {"JO", "ｼﾞｮ"},      {"VYI", "ｳﾞｨ"},       {"TU HU", "ﾂ ﾌ"},       {"L X", "L X"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AlphaToKana(in), out) << in;
}

TEST(ConvertKana, TheTableHoldsItsPairsInOrder) {
  const auto& t = KanaToAlphaTable();
  ASSERT_EQ(t.size(), 374u);
  EXPECT_STREQ(t.front().Kana, "ｰ");
  EXPECT_STREQ(t.front().Letters, "H");
  EXPECT_STREQ(t[191].Kana, "ｯｶ");  // entry 192
  EXPECT_STREQ(t.back().Kana, "ﾌ");
  EXPECT_STREQ(t.back().Letters, "HU");
}

TEST(ConvertKana, ADoubleByteCharacterIsOneUnit) {
  // Greek capital tau is 0x83 0xB1 in Shift_JIS: its second byte is the
  // half-width ｱ. The katakana ア is 0x83 0x41: its second byte is "A".
  ASSERT_EQ(Utf8ToCp932Strict("Τ", "t"), "\x83\xB1");
  ASSERT_EQ(Utf8ToCp932Strict("ア", "t"), "\x83\x41");
  EXPECT_EQ(KanaToAlpha("ΤΤｱ"), "ΤΤA");
  EXPECT_EQ(AlphaToKana("アKA"), "アｶ");
  EXPECT_EQ(KanaToAlphaCp932("\x83\xB1\xB1"), "\x83\xB1" "A");
  EXPECT_EQ(AlphaToKanaCp932("\x83\x41" "A"), "\x83\x41\xB1");
}

TEST(ConvertKana, FullWidthToHalfWidth) {
  const std::pair<const char*, const char*> cases[] = {
      {"ＡＢＣがぱ", "abcｶﾞﾊﾟ"},
      {"ガパヴ゛゜", "ｶﾞﾊﾟｳﾞﾞﾟ"},
      {"　、。「」・ー", " ､｡｢｣･ｰ"},
      {"漢字１２３！＃", "漢字123!#"},
      {"ABCΑΣＳ", "abcασs"},  // no final sigma: Shift_JIS has none
      {"\u212B", "\u212B"},     // its lower case is no Shift_JIS character
      {"ヵヶ←│■", "ヵヶ←│■"},  // no half-width form in Shift_JIS
      {"￥＼～", "\\\\~"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Zen2Han(in), out) << in;
}

TEST(ConvertKana, HalfWidthToFullWidth) {
  const std::pair<const char*, const char*> cases[] = {
      {"ｶﾞﾊﾟｳﾞ", "ガパヴ"},
      {"ｱﾞﾟ", "ア゛゜"},     // marks that join nothing
      {"ﾜﾞｦﾞ", "ワ゛ヲ゛"},  // Shift_JIS has no voiced wa and wo
      {"ﾞabc ~\\", "゛ａｂｃ　～＼"},
      {"｡｢｣､･ｰ", "。「」、・ー"},
      {"漢字\u212B", "漢字\u212B"},  // the Angstrom sign is no letter A with ring here
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Han2Zen(in), out) << in;
}

TEST(ConvertKana, EmptyTextGivesEmptyText) {
  EXPECT_EQ(Zen2Han(""), "");
  EXPECT_EQ(Han2Zen(""), "");
  EXPECT_EQ(KanaToAlpha(""), "");
  EXPECT_EQ(AlphaToKana(""), "");
}

TEST(ConvertKana, TextShiftJisLacksIsRefused) {
  for (auto fn : {&Zen2Han, &Han2Zen, &KanaToAlpha, &AlphaToKana}) {
    try {
      fn("ok \xF0\x9F\x98\x80");
      ADD_FAILURE() << "an emoji was converted";
    } catch (const ECodePageError& e) {
      EXPECT_STREQ(e.what(), "InputText holds a character that Shift_JIS lacks (U+1F600)");
    }
    EXPECT_THROW(fn("ヷ"), ECodePageError);
    EXPECT_THROW(fn("\xFF\xFE"), ECodePageError);  // not UTF-8
  }
}

TEST(ConvertKana, EveryShiftJisCharacterConvertsInBothWidths) {
  // No character Shift_JIS carries makes a width conversion fail: each
  // result is Shift_JIS text again.
  int checked = 0;
  for (char32_t c = 0x20; c < 0x10000; ++c) {
    if (c == 0x7F || !Cp932Has(c)) continue;
    const std::string s = Utf8Of(c);
    EXPECT_NO_THROW(Zen2Han(s)) << std::hex << static_cast<unsigned>(c);
    EXPECT_NO_THROW(Han2Zen(s)) << std::hex << static_cast<unsigned>(c);
    ++checked;
  }
  EXPECT_GT(checked, 7000);
}
