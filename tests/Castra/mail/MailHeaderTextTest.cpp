// Reading received mail text: header values with their encoded words,
// content type parameters, quoted-printable bodies; and every decoder of
// the Japanese codes fed with cut and random bytes (the AddressSanitizer
// build shows that none reads past its input).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Castra/mail/MailHeaderText.h"
#include "Castra/mail/MailJConvert.h"
#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"

using namespace castra::mail;

namespace {

std::string Sjis(const std::string& Utf8) { return platform::Utf8ToCp932(Utf8); }
std::string Utf8(const std::string& Cp932) { return platform::Cp932ToUtf8(Cp932); }
std::string JisWord(const std::string& Utf8Text) {
  return "=?ISO-2022-JP?B?" + EncodeBase64(sjis2jis83(Sjis(Utf8Text))) + "?=";
}

}  // namespace

TEST(MailHeaderText, EncodedWordsBackToBackOrOneBlankApartJoin) {
  const std::string a = JisWord("会議の"), b = JisWord("資料");
  for (const std::string& text : {a + b, a + " " + b, " " + a + " " + b + "  \t"}) {
    EXPECT_EQ(Utf8(GetHeaderString_DecodeHeaderWithErrorFix(text, true)), "会議の資料") << text;
  }
  // Without the first-line flag the leading blank stays.
  EXPECT_EQ(Utf8(GetHeaderString_DecodeHeaderWithErrorFix(" " + a, false)), " 会議の");
  // Words and plain text: "Name" <addr>.
  EXPECT_EQ(Utf8(GetHeaderString_DecodeHeaderWithErrorFix(
                " " + JisWord("山田") + " <y@example.com>", true)),
            "山田 <y@example.com>");
}

TEST(MailHeaderText, GetHeaderStringReadsTheHeaderPart) {
  const kovel::Lines mail = {
      "From: sender@example.com",
      "SUBJECT: " + JisWord("会議の"),
      "\t" + JisWord("資料について"),
      "To: a@example.com,",
      "  b@example.com",
      "X-Empty:",
      "",
      "Cc: not a header, the body",
  };
  EXPECT_EQ(Utf8(GetHeaderString("Subject", mail)), "会議の資料について");
  EXPECT_EQ(GetHeaderString("to", mail), "a@example.com,b@example.com");
  EXPECT_EQ(GetHeaderString("From", mail), "sender@example.com");
  EXPECT_EQ(GetHeaderString("X-Empty", mail), "");
  EXPECT_EQ(GetHeaderString("Cc", mail), "");   // only the header part counts
  EXPECT_EQ(GetHeaderString("Sub", mail), "");  // the whole name and its colon
}

namespace {

std::string Utf8Word(const std::string& Text, bool Q = false) {
  if (!Q) return "=?UTF-8?B?" + EncodeBase64(Text) + "?=";
  std::string q;
  for (unsigned char c : Text) {
    static const char* hex = "0123456789ABCDEF";
    if (c == ' ') {
      q += '_';
    } else if (std::isalnum(c) && c < 0x80) {
      q += static_cast<char>(c);
    } else {
      q += {'=', hex[c >> 4], hex[c & 15]};
    }
  }
  return "=?UTF-8?Q?" + q + "?=";
}

}  // namespace

// A UTF-8 word keeps its characters, those CP932 lacks or would read back
// as look-alikes too; everything else reads as the Shift_JIS decoding.
TEST(MailHeaderText, Utf8WordsKeepEveryCharacter) {
  const struct {
    std::string Text;
    bool FirstLine;
    std::string Want;
  } cases[] = {
      {" " + Utf8Word("¥100 ‾〜¬−‖¢£— €"), true, "¥100 ‾〜¬−‖¢£— €"},
      {Utf8Word("😀 ok", true) + " <a@example.com>", true, "😀 ok <a@example.com>"},
      // One blank between words goes when the second begins with a
      // character of two bytes, as before; a character CP932 lacks is none.
      {Utf8Word("€") + " " + Utf8Word("点検"), true, "€点検"},
      {Utf8Word("点検") + " " + Utf8Word("€"), true, "点検 €"},
      {Utf8Word("点検") + Utf8Word("€"), true, "点検€"},
      // Blanks inside a word and half-width katakana stay as they were sent.
      {Utf8Word("会議 資料 ｶﾞｲﾄﾞ"), true, "会議 資料 ｶﾞｲﾄﾞ"},
      // Bytes that are no UTF-8, and a word cut short.
      {Utf8Word("a\xFF\xE2\x82" "b"), true, "a\uFFFD\uFFFD" "b"},
      {"x " + Utf8Word("€") + " =?UTF-8?B?4oKs", false, "x € 4oKs"},
      {Utf8Word("€  ") + " \t", false, "€"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHeaderLineUtf8(c.Text, c.FirstLine), c.Want) << c.Text;
  }
  const kovel::Lines mail = {"Subject: " + Utf8Word("¥100"), "\t" + Utf8Word("€ 点検"), ""};
  EXPECT_EQ(GetHeaderStringUtf8("subject", mail), "¥100€ 点検");
  EXPECT_EQ(Utf8(GetHeaderString("subject", mail)), "?100? 点検");  // the Shift_JIS form has no other
}

// Where CP932 holds every character of a UTF-8 word (and no blank stands
// inside it between characters of two bytes), the UTF-8 decoding and the
// Shift_JIS one read the same; texts without UTF-8 words always do.
TEST(MailHeaderText, Utf8DecodingReadsAsTheShiftJisOneWhereThatLosesNothing) {
  const std::vector<std::string> chars = {"会", "議", "ア", "～", "①", "a", "Z", "?", "$", "=", "_", "。"};
  const std::vector<std::string> between = {"", " ", "  ", "$$$$", " x ", "\t", "?==?"};
  std::mt19937 rng(93);
  std::vector<std::string> texts = {
      " " + JisWord("会議の") + " " + JisWord("資料") + " x",
      "=?SHIFT_JIS?B?" + EncodeBase64(Sjis("鈴木")) + "?= <s@example.com>",
      " plain text  ",
  };
  for (int n = 0; n < 2000; ++n) {
    // Words of one kind (only the first kind found is decoded).
    const bool q = rng() % 2 == 0;
    std::string t = rng() % 2 ? " " : "";
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      std::string w = rng() % 4 == 0 ? " " : "";
      for (int c = 1 + static_cast<int>(rng() % 4); c > 0; --c) w += chars[rng() % chars.size()];
      t += Utf8Word(w, q);
      if (k > 1) {
        const std::string& b = between[rng() % between.size()];
        t += b == "?==?" ? "" : b;  // back to back
      }
    }
    if (rng() % 4 == 0) t += q ? " =?UTF-8?Q?" : " =?UTF-8?B?";  // a prefix without its end
    texts.push_back(t + (rng() % 2 ? " \t" : ""));
  }
  for (const std::string& t : texts) {
    for (bool first : {true, false}) {
      EXPECT_EQ(DecodeHeaderLineUtf8(t, first), Utf8(GetHeaderString_DecodeHeaderWithErrorFix(t, first)))
          << t << " first=" << first;
    }
  }
}

TEST(MailHeaderText, ContentTypeParameters) {
  EXPECT_EQ(GetContentTypeTagValueByName("text/plain; charset=\"UTF-8\"", "charset"), "UTF-8");
  EXPECT_EQ(GetContentTypeTagValueByName("text/plain; Charset=\"UTF-8\"", "charset"), "");
  EXPECT_EQ(
      GetContentTypeTagValueByName("text/plain; charset = iso-2022-jp ; format=flowed", "charset"),
      "iso-2022-jp");
  EXPECT_EQ(GetContentTypeTagValueByName("text/plain; charset", "charset"), "");
  EXPECT_EQ(GetContentTypeTagValueByName("", "charset"), "");
  EXPECT_EQ(GetContentTypeTagValueByName("text/plain", ""), "");
}

TEST(MailHeaderText, QuotedPrintable) {
  kovel::Lines lines = {"first part =  ", "and the rest", "1+1=3D2",
                        "cut=00here",     "=e3=81=82 ",   "tail="};
  DecodeQuotedPrintable(lines);
  EXPECT_EQ(lines,
            (kovel::Lines{"first part and the rest", "1+1=2", "cut", "\xe3\x81\x82", "tail"}));

  for (const char* bad : {"abc =ZZ def", "=4G", "a=G1"}) {
    kovel::Lines l = {"good", bad};
    try {
      DecodeQuotedPrintable(l);
      ADD_FAILURE() << bad << " decoded";
    } catch (const kovel::EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a valid integer value"), std::string::npos);
    }
    EXPECT_TRUE(l.empty()) << bad;
  }
  kovel::Lines single = {"ab=4"};  // one digit at the end of the line
  DecodeQuotedPrintable(single);
  EXPECT_EQ(single, kovel::Lines{"ab\x04"});
}

TEST(MailHeaderText, DecodersNeverReadPastTheirInput) {
  // Texts cut inside an escape sequence, a character or a Base64 group.
  const std::string cuts[] = {
      "\x1b",
      "\x1b$",
      "\x1b$B",
      "\x1b$B$",
      "abc\x1b(",
      "\x82",
      "\x8e",
      "\xb6",
      "\xca\x8e",
      "\x8e\xca\x8e",
      "=?ISO-2022-JP?B?",
      "=?ISO-2022-JP?B?G",
      "=?UTF-8?Q?=E3=8",
      "=",
      "=A",
      "A",
      "AB=",
      "====",
      "\r\n=",
      "?==?",
      "$$$$",
  };
  std::mt19937 rng(27);
  std::vector<std::string> inputs(std::begin(cuts), std::end(cuts));
  const std::string alphabet =
      "\x1b$(B@J=?_ABQab\x82\x8e\xa0\xb6\xca\xde\xdf\xe0\xef\xf0\xfd\xfe\xff\r\n\t ";
  for (int n = 0; n < 3000; ++n) {
    std::string s(rng() % 48, '\0');
    for (char& c : s)
      c = (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
    // The same bytes as UTF-8 words, now and then: the UTF-8 decoding's
    // own path.
    if (n % 4 == 0) inputs.push_back(" =?UTF-8?B?" + EncodeBase64(s) + "?= " + s + " =?utf-8?q?" + s + "?=");
  }
  for (const std::string& s : inputs) {
    // A heap block of exactly the input's length (a string would keep
    // short texts inside itself), so that a read past the end is a read
    // past the block.
    std::unique_ptr<char[]> block(new char[s.size()]);
    std::copy(s.begin(), s.end(), block.get());
    const std::string_view t(block.get(), s.size());
    InCodeCheck(t);
    for (int target : {2, 4, 5}) ConvertJCode(t, target);
    jis2sjis(t);
    jis2euc(t);
    euc2sjis(t);
    sjis2euc(t);
    euc2jis83(t);
    sjis2jis83(t);
    const std::string b = DecodeBase64(t);
    EXPECT_LE(b.size(), t.size());
    deQ(t);
    DecodeHeaderString(t);
    CreateHeaderString(t);
    CreateWireHeaderString(t);
    GetHeaderString_DecodeHeaderWithErrorFix(t, true);
    // Whatever the bytes, the UTF-8 decoding gives text a reply can carry.
    EXPECT_TRUE(platform::IsUtf8(DecodeHeaderLineUtf8(t, true)));
    GetContentTypeTagValueByName(t, "charset");
    std::size_t pos = 0;
    while (pos < t.size()) Hankana2Zenkana2(t, pos);
    pos = 0;
    while (pos < t.size()) Hankana2Zenkana(t, pos);
    kovel::Lines lines = {std::string(t), std::string(t)};
    try {
      DecodeQuotedPrintable(lines);
    } catch (const kovel::EConvertError&) {
    }
  }
}
