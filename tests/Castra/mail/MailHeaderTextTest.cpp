// Reading received mail text: header values with their encoded words,
// content type parameters, quoted-printable bodies; and every decoder of
// the Japanese codes fed with cut and random bytes (the AddressSanitizer
// build shows that none reads past its input).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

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
