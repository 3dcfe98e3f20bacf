// The CSV packet's parts on their own: the header, the two ways of the
// comma text, look-ups by title and the reply test mode.
#include <gtest/gtest.h>

#include <string>

#include "Castra/core/JobAbort.h"
#include "Castra/csvclient/CsvPacket.h"
#include "Castra/csvif/CsvReplyTestMode.h"
#include "Castra/csvif/CsvText.h"
#include "support/TestSupport.h"

using namespace castra::csvif;
using castra_test::ErrorOf;

namespace {

std::string Bytes(std::string_view S) { return std::string(S); }

}  // namespace

TEST(CsvPacket, HeaderFieldsAreCutPaddedAndReadBack) {
  const std::string h = EncodeHeader("CS", "10", "COUNTER_GET", 5, 0x01020304);
  ASSERT_EQ(h.size(), kHeaderSize);
  EXPECT_EQ(h.substr(0, 28), "CS10COUNTER_GET             ");
  EXPECT_EQ(h.substr(28), Bytes(std::string_view("\0\0\0\5\1\2\3\4", 8)));
  const TCsvPacketHeader d = DecodeHeader(h.data());
  EXPECT_EQ(d.Signature, "CS");
  EXPECT_EQ(d.Version, "10");
  EXPECT_EQ(d.PacketType, "COUNTER_GET");
  EXPECT_EQ(d.TitleLength, 5u);
  EXPECT_EQ(d.DataLength, 0x01020304u);

  // Two-character fields right-aligned; a type of 24 fills its field, one
  // of 25 is cut.
  EXPECT_EQ(EncodeHeader("C", "1", "", 0, 0).substr(0, 4), " C 1");
  const std::string t24(24, 'T');
  EXPECT_EQ(DecodeHeader(EncodeHeader("CS", "10", t24, 0, 0).data()).PacketType, t24);
  EXPECT_EQ(DecodeHeader(EncodeHeader("CS", "10", t24 + "X", 0, 0).data()).PacketType, t24);

  // Zero bytes after the type read like blanks; lengths are taken whatever
  // the text part holds.
  std::string zeros = "CS10REPLY" + std::string(19, '\0') + Bytes(std::string_view("\0\0\0\7\0\0\0\0", 8));
  const TCsvPacketHeader z = DecodeHeader(zeros.data());
  EXPECT_EQ(z.PacketType, "REPLY");
  EXPECT_EQ(z.TitleLength, 7u);
  // Control characters at the end are trimmed too.
  std::string tabs = EncodeHeader("CS", "10", "REPLY\t\r\n", 0, 0);
  EXPECT_EQ(DecodeHeader(tabs.data()).PacketType, "REPLY");
}

TEST(CsvText, ReadingRule) {
  struct Case {
    std::string Line;
    kovel::Lines Items;
  } cases[] = {
      {"a b,c", {"a", "b", "c"}},
      {"\"a, b\",c", {"a, b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {"", {}},
      {"   ", {}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"\"", {""}},
      {"\"a\"b", {"a", "b"}},
      {"  \"x\"  ,  y  ", {"x", "y"}},
      {"\t\"CR\r\nLF\"\r\n", {"CR\r\nLF"}},
      {std::string("a,b\0,c", 6), {"a", "b"}},
      // No closing quote: the rest of the line less its last character.
      {"x,\"abc", {"x", "ab"}},
      {"\"a\"\"bc", {"a\"b"}},
      {"\"日本語\",ｶﾅ文字", {"日本語", "ｶﾅ文字"}},
      {"\"日本語", {"日本"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvToStrings(c.Line), c.Items) << c.Line;
}

TEST(CsvText, WritingRuleAndRoundTrip) {
  EXPECT_EQ(StringsToCsv({"Success", ""}), "\"Success\",\"\"");
  EXPECT_EQ(StringsToCsv({"a\"b"}), "\"a\"\"b\"");
  EXPECT_EQ(StringsToCsv({}), "");
  EXPECT_EQ(DoubleQuateProcess("\"x\""), "\"\"x\"\"");
  // A zero character would end the line for the reader: it is dropped.
  EXPECT_EQ(StringsToCsv({std::string("a\0b", 3)}), "\"ab\"");

  const kovel::Lines items = {"", " lead", "trail ", "a,b", "\"", "\"\"", "x\r\ny", "@#38;<&>", "全角　空白", ","};
  EXPECT_EQ(CsvToStrings(StringsToCsv(items)), items);
}

TEST(CsvText, TooManyItemsFailBeforeTheyAreMade) {
  EXPECT_EQ(CsvToStrings(std::string(kMaxLineItems - 1, ',')).size(), kMaxLineItems);
  EXPECT_NE(ErrorOf([] { CsvToStrings(std::string(kMaxLineItems, ',')); }).find("too many items"), std::string::npos);
}

TEST(CsvText, LookUpsByTitle) {
  TCsvItems items({"Key_1", "Value_1", "Key_2", "Key_4", "Name", "name", "Tail"}, {"k1", "v1", "k2", "k4", "first", "second"});
  EXPECT_EQ(items.GetMaxCountFromTitle("Key"), 2);
  EXPECT_EQ(items.GetMaxCountFromTitle("Value"), 1);
  EXPECT_EQ(items.GetMaxCountFromTitle("Other"), 0);
  EXPECT_EQ(items.GetDataFromTitle("KEY_1"), "k1");
  EXPECT_EQ(items.GetDataFromTitleCount("key", 2), "k2");
  EXPECT_EQ(items.GetDataFromTitle("NAME"), "first");
  EXPECT_TRUE(items.TitleFound("tail"));
  EXPECT_FALSE(items.TitleFound("Missing"));
  EXPECT_EQ(items.GetDataFromTitle("Missing"), "");
  // The data line is one short: the last title's value is past its end.
  EXPECT_EQ(ErrorOf([&] { items.GetDataFromTitle("Tail"); }), "List index out of bounds (6)");

  kovel::Lines many;
  for (int n = 1; n <= kMaxTitleCount + 5; ++n) many.push_back("Key_" + std::to_string(n));
  EXPECT_EQ(TCsvItems(many, {}).GetMaxCountFromTitle("Key"), kMaxTitleCount);
}

TEST(CsvText, FailureTextsLoseCommasAndQuotes) {
  EXPECT_EQ(CsvErrorText("GetCounterValue failed, \"x\" busy"), "GetCounterValue failed.  x  busy");
}

TEST(CsvReplyTestMode, ModesAlterTheReplyItems) {
  const TCsvItems normal({"ResultStatus", "ErrorMessage", "RequestMemo", "Value"}, {"Success", "", "memo", "7"});
  auto applied = [&](int mode) {
    TCsvItems r = normal;
    ApplyReplyTestMode(mode, r);
    return r;
  };
  TCsvItems r = applied(1);
  EXPECT_EQ(r.Titles(), (kovel::Lines{"TestResult", "Test_01", "Dummy00", "ResultStatus", "ErrorMessage",
                                      "RequestMemo", "Value"}));
  EXPECT_EQ(r.Data()[2], "テストダミーデータ");
  for (auto [mode, digits] : {std::pair{2, 300}, {3, 33000}, {4, 66000}}) {
    r = applied(mode);
    EXPECT_EQ(r.Titles()[0], "TestMessage");
    ASSERT_EQ(r.Data()[0].size(), static_cast<std::size_t>(digits));
    EXPECT_EQ(r.Data()[0].substr(0, 12), "012345678901");
    EXPECT_EQ(r.Data()[0].back(), '0' + (digits - 1) % 10);
  }
  r = applied(5);
  EXPECT_EQ(r.Titles()[2], "_ResultStatus_");
  EXPECT_EQ(r.Data()[0], "Fail");
  r = applied(6);
  EXPECT_EQ(r.Titles(), normal.Titles());
  EXPECT_TRUE(r.Data()[2].starts_with("警告 警告 警告 テストモード実行中"));
  EXPECT_NE(r.Data()[2].find("@#13;@#10;@#38;"), std::string::npos);
  EXPECT_TRUE(r.Data()[2].ends_with("テストです。memo"));
  // Mode 7 exchanges items; every title keeps its data.
  r = applied(7);
  ASSERT_EQ(r.Titles().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.Data()[i], normal.GetDataFromTitle(r.Titles()[i]));
  EXPECT_EQ(applied(8).Titles(), normal.Titles());
  EXPECT_EQ(applied(-1).Data(), normal.Data());
}
