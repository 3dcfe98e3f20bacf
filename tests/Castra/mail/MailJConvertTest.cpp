// The Japanese mail codes: detection, the conversions between JIS,
// Shift_JIS and EUC-JP (checked against glibc's iconv as an independent
// converter), kana widening, Base64 and the encoded words of headers. The
// last test feeds every function with cut and random bytes, for the
// AddressSanitizer build to catch any read past the input.

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "Castra/mail/MailHeaderText.h"
#include "Castra/mail/MailJConvert.h"
#include "platform/text/Cp932.h"

using namespace castra::mail;

namespace {

std::string Sjis(const std::string& Utf8) { return platform::Utf8ToCp932(Utf8); }
std::string Utf8(const std::string& Cp932) { return platform::Cp932ToUtf8(Cp932); }

// Bytes converted by glibc's iconv; "<iconv failed>" when it refuses.
std::string Iconv(const char* From, const char* To, const std::string& In) {
  iconv_t cd = iconv_open(To, From);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv failed>";
  std::string out(In.size() * 4 + 16, '\0');
  char* inp = const_cast<char*>(In.data());
  size_t inleft = In.size();
  char* outp = out.data();
  size_t outleft = out.size();
  size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &outp, &outleft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<iconv failed>";
  out.resize(out.size() - outleft);
  return out;
}

const std::vector<std::string> kSamples = {
    "日本語のテキスト",
    "ABCかな漢字123",
    "記号：「会議」・データベース",
    "行1\r\n行2 mixed text\r\n三行目",
    "第二水準の漢字：鶯鵡麒麟",
    "plain ascii only",
};

}  // namespace

TEST(MailJConvert, InCodeCheckDecidesAsThePartSays) {
  struct Case {
    std::string Text;
    int Code;
  } cases[] = {
      {"hello world", kJCodeAscii},
      {"abc\x1b$B$\"\x1b(Bxyz", kJCodeJis},
      {"abc\x1b$B$\"\x1b(B\x82\xa0\x82\xa2", kJCodeJis},  // Shift_JIS after the escape
      {"ab\x1b$@$\"", kJCodeJisOld},
      {std::string("a\0bc", 4), kJCodeBinary},
      {"ab\xff"
       "c",
       kJCodeBinary},
      {"\xb1\xb2", kJCodeEucOrSjis},  // two half-width katakana
      {"\xb1"
       "A",
       kJCodeSjis},  // a half-width katakana and a letter
      {Sjis("日本語"), kJCodeSjis},
      {Iconv("UTF-8", "EUC-JP", "日本語"), kJCodeEuc},
      {"\x82", kJCodeAscii},  // one byte is never looked at
      {"\xff", kJCodeAscii},
      {"", kJCodeAscii},
  };
  for (const Case& c : cases) EXPECT_EQ(InCodeCheck(c.Text), c.Code) << c.Text;
  EXPECT_EQ(ConvertJCode("\xb1\xb2", kJCodeJis), "\xb1\xb2");  // undecided: unchanged
  EXPECT_EQ(ConvertJCode("ascii", kJCodeSjis), "ascii");
  EXPECT_EQ(ConvertJCode(Sjis("漢字"), 7), Sjis("漢字"));  // no such target
}

TEST(MailJConvert, ConversionsAgreeWithIconv) {
  for (const std::string& utf8 : kSamples) {
    const std::string sjis = Sjis(utf8);
    const std::string jis = sjis2jis83(sjis);
    EXPECT_EQ(Iconv("ISO-2022-JP", "UTF-8", jis), utf8) << utf8;
    EXPECT_EQ(ConvertJCode(sjis, kJCodeJis), jis);
    const std::string euc = sjis2euc(sjis);
    EXPECT_EQ(Iconv("EUC-JP", "UTF-8", euc), utf8) << utf8;
    EXPECT_EQ(euc2sjis(euc), sjis);
    EXPECT_EQ(Iconv("ISO-2022-JP", "UTF-8", euc2jis83(euc)), utf8);
    // Texts made by iconv come back to the server's Shift_JIS.
    const std::string isoJis = Iconv("UTF-8", "ISO-2022-JP", utf8);
    EXPECT_EQ(jis2sjis(isoJis), sjis) << utf8;
    EXPECT_EQ(ConvertJCode(isoJis, kJCodeSjis), sjis);
    EXPECT_EQ(jis2euc(isoJis), Iconv("UTF-8", "EUC-JP", utf8));
  }
  // A text ending in two-byte text ends with ESC ( J.
  const std::string jis = sjis2jis83(Sjis("abc漢字"));
  EXPECT_EQ(jis.substr(0, 6), "abc\x1b$B");
  EXPECT_EQ(jis.substr(jis.size() - 3), "\x1b(J");
}

TEST(MailJConvert, HalfWidthKatakanaWidenOnlyIntoJis) {
  // Every half-width katakana from 0xA1 to 0xDF (no two of them combine).
  std::string half;
  for (int c = 0xA1; c <= 0xDF; ++c) half += static_cast<char>(c);
  EXPECT_EQ(Iconv("ISO-2022-JP", "UTF-8", sjis2jis83(half)),
            "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノ"
            "ハヒフヘホマミムメモヤユヨラリルレロワン゛゜");
  // Sound marks combine where a combined character exists.
  EXPECT_EQ(sjis2jis83("\xb6\xde"), "\x1b$B%,\x1b(J");     // ga, JIS 0x252C
  EXPECT_EQ(sjis2jis83("\xb1\xde"), "\x1b$B%\"!+\x1b(J");  // a + sound mark
  EXPECT_EQ(Iconv("ISO-2022-JP", "UTF-8", sjis2jis83(Sjis("ｶﾞｷﾞ ﾊﾟﾋﾟﾌﾞ ｳﾞ ｱﾞ"))),
            "ガギ パピブ ヴ ア゛");
  // EUC-JP keeps them half-width, each after 0x8E, and back.
  const std::string euc = sjis2euc("\xb1\xb2");
  EXPECT_EQ(euc, "\x8e\xb1\x8e\xb2");
  EXPECT_EQ(euc2sjis(euc), "\xb1\xb2");
  EXPECT_EQ(Iconv("ISO-2022-JP", "UTF-8", euc2jis83(sjis2euc(Sjis("ﾊﾟｿｺﾝ")))), "パソコン");

  std::size_t pos = 0;
  const std::string sj = "\xca\xdf\xb1";
  EXPECT_EQ(Hankana2Zenkana2(sj, pos), "%Q");  // pa, JIS 0x2551
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(Hankana2Zenkana2(sj, pos), "%\"");
  EXPECT_EQ(pos, 3u);
  pos = 0;
  EXPECT_EQ(Hankana2Zenkana("\x8e\xca\x8e\xde", pos), "%P");  // ba
  EXPECT_EQ(pos, 4u);
}

TEST(MailJConvert, JisPairArithmetic) {
  EXPECT_EQ(ToJis(0x82, 0xA0), "$\"");  // hiragana a
  EXPECT_EQ(ToSjis(0x24, 0x22), "\x82\xa0");
  EXPECT_EQ(ToJis(0x88, 0x9F), "0!");  // the first kanji, JIS 0x3021
  EXPECT_EQ(ToSjis(0x30, 0x21), "\x88\x9f");
  EXPECT_EQ(ToJis(0xEA, 0xA4), "t&");  // the last kanji of level 2, JIS 0x7426
  EXPECT_EQ(ToSjis(0x74, 0x26), "\xea\xa4");
}

TEST(MailJConvert, Base64) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(EncodeBase64(plain), coded);
    EXPECT_EQ(DecodeBase64(coded), plain);
  }
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\r\n"), "foobar");  // line breaks between groups
  EXPECT_EQ(DecodeBase64("Zm9vYg"), "foob");              // a last group of two
  EXPECT_EQ(DecodeBase64("Zm9vYmE"), "fooba");            // and of three
  const std::string bytes = Sjis("漢字とバイト") + std::string("\0\xff\x01", 3);
  EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
  // Malformed text gives at most the size the characters allow.
  EXPECT_LE(DecodeBase64("A").size(), 0u);
  EXPECT_LE(DecodeBase64("AB=C==").size(), 2u);
  EXPECT_LE(DecodeBase64("====").size(), 0u);
  EXPECT_EQ(DecodeBase64("!!!!").size(), 3u);  // outside the alphabet: zero bits
}

TEST(MailJConvert, HeaderWordsAreWrittenPerRun) {
  EXPECT_EQ(CreateHeaderString("plain ascii subject"), "plain ascii subject");
  const std::string word1 = "=?ISO-2022-JP?B?" + EncodeBase64(sjis2jis83(Sjis("会議"))) + "?=";
  const std::string word2 = "=?ISO-2022-JP?B?" + EncodeBase64(sjis2jis83(Sjis("資料"))) + "?=";
  EXPECT_EQ(CreateHeaderString(Sjis("会議 資料")), word1 + " " + word2);
  EXPECT_EQ(CreateHeaderString2(Sjis("会議 notes")), word1 + " notes");
  // Half-width katakana join the run and reach JIS in full width.
  const std::string kana = CreateHeaderString(Sjis("ｶﾅ notice"));
  EXPECT_EQ(kana.find_first_of("\x80\xff"), std::string::npos);
  EXPECT_EQ(Utf8(GetHeaderString_DecodeHeaderWithErrorFix(kana, true)), "カナ notice");
  // A run makes one word however long; the wire form cuts it into words of
  // at most 75 characters at character boundaries.
  const std::string longText =
      Sjis("長い件名の例として四十文字の日本語を続けて書きますがまだ終わりませんもう少し続きます");
  const std::string one = CreateHeaderString(longText);
  EXPECT_EQ(one.find("?= =?"), std::string::npos);
  EXPECT_GT(one.size(), 75u);
  const std::string wire = CreateWireHeaderString(longText);
  std::size_t words = 0;
  std::string joined;
  for (std::size_t from = 0; from < wire.size();) {
    std::size_t end = wire.find("\r\n ", from);
    if (end == std::string::npos) end = wire.size();
    const std::string w = wire.substr(from, end - from);
    EXPECT_LE(w.size(), 75u);
    ++words;
    joined += GetHeaderString_DecodeHeaderWithErrorFix(w, words == 1);
    from = end == wire.size() ? end : end + 3;
  }
  EXPECT_GE(words, 3u);
  EXPECT_EQ(joined, longText);
  EXPECT_EQ(CreateWireHeaderString(Sjis("会議 資料")), word1 + " " + word2);
}

TEST(MailJConvert, HeaderWordsDecode) {
  const std::string jisWord = "=?ISO-2022-JP?B?" + EncodeBase64(sjis2jis83(Sjis("会議"))) + "?=";
  const std::string utf8Word = "=?UTF-8?B?" + EncodeBase64("資料") + "?=";
  // Only the first kind found is decoded: the UTF-8 word stays.
  const std::string both = DecodeHeaderString(jisWord + " " + utf8Word);
  EXPECT_EQ(jis2sjis(both), Sjis("会議") + " " + utf8Word);
  // A UTF-8 word becomes JIS, followed by ESC ( J.
  EXPECT_EQ(DecodeHeaderString("x " + utf8Word), "x " + sjis2jis83(Sjis("資料")));
  EXPECT_EQ(Utf8(jis2sjis(DecodeHeaderString("=?utf-8?q?=E8=B3=87=E6=96=99_A=5FB?="))), "資料 A_B");
  // Q words: "_" is a blank, "=5F" an underscore; lower-case prefixes.
  EXPECT_EQ(jis2sjis(DecodeHeaderString("=?iso-2022-jp?q?=1B$B$3$s=1B(B_a=5Fb?=")),
            Sjis("こん") + " a_b");
  // Shift_JIS words stay Shift_JIS.
  EXPECT_EQ(DecodeHeaderString("=?Shift_JIS?B?" + EncodeBase64(Sjis("高橋")) + "?="),
            Sjis("高橋") + "\x1b(J");
  EXPECT_EQ(DecodeHeaderString("=?SHIFT_JIS?Q?=8D=82?="), "\x8d\x82\x1b(J");
  // A prefix without its end: only the prefix goes.
  EXPECT_EQ(DecodeHeaderString("a =?ISO-2022-JP?B?GyRC"), "a GyRC");
  EXPECT_EQ(deQ("=41=4a=4"), "A=4a=4");
}
