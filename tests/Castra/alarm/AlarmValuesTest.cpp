// The value forms of the alarm devices: switch texts, IPv4 addresses, the
// device clock and the 32-byte message field.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Castra/core/JobAbort.h"
#include "Castra/alarm/AlarmValues.h"
#include "platform/text/Cp932.h"
#include "support/TestSupport.h"

using namespace castra::alarm;
using castra_test::ErrorOf;

TEST(AlarmValues, SwitchTextsAreExactlyOnOrOff) {
  EXPECT_TRUE(ValidateSWVal("ON"));
  EXPECT_FALSE(ValidateSWVal("OFF"));
  for (const char* bad : {"on", "", " ON", "Off", "1"}) {
    EXPECT_EQ(ErrorOf([&] { ValidateSWVal(bad); }), "illeagal alarm value") << bad;
  }
}

TEST(AlarmValues, IPv4Texts) {
  EXPECT_EQ(ConvStrIPv4Addr(" 10 . 0 .0. 1 "), 0x0A000001u);
  EXPECT_EQ(ConvStrIPv4Addr("300.1.2.3"), 0x2C010203u);  // only the low 8 bits count
  EXPECT_EQ(ConvStrIPv4Addr("192.168.0.200"), 0xC0A800C8u);
  EXPECT_EQ(ErrorOf([] { ConvStrIPv4Addr("10.0.1"); }), "'' is not a valid integer value");
  EXPECT_EQ(ErrorOf([] { ConvStrIPv4Addr("10.x.0.1"); }), "'x' is not a valid integer value");
  EXPECT_EQ(ConvIPv4AddrStr(0xCB007105u), "203.0.113.5");
  EXPECT_EQ(ConvIPv4AddrStr(0), "0.0.0.0");
}

TEST(AlarmValues, DeviceClockCountsFrom1900LessNineHours) {
  std::tm t{};
  t.tm_year = 100;  // 2000-01-01 00:00:00
  t.tm_mday = 1;
  EXPECT_EQ(DeviceClockValue(t), 0xBC174370u);
  t.tm_sec = 1;
  EXPECT_EQ(DeviceClockValue(t), 0xBC174371u);
}

TEST(AlarmValues, MessageFieldIsThirtyTwoBytesCutAtACharacterBoundary) {
  EXPECT_EQ(MessageBytes("HELLO"), "HELLO" + std::string(27, ' '));
  const std::string forty(40, 'x');
  EXPECT_EQ(MessageBytes(forty), std::string(32, 'x'));
  // 31 single bytes and a double-byte character: the character would not
  // fit whole, so it goes and a blank stands in its place.
  const std::string field = MessageBytes(std::string(31, 'a') + "\xE8\xAD\xA6");  // "警"
  EXPECT_EQ(field, std::string(31, 'a') + " ");
  // Sixteen double-byte characters fill the field exactly.
  std::string kanji;
  for (int i = 0; i < 17; ++i) kanji += "\xE8\xAD\xA6";
  const std::string full = MessageBytes(kanji);
  ASSERT_EQ(full.size(), 32u);
  EXPECT_EQ(platform::Cp932ToUtf8(full), kanji.substr(0, 16 * 3));
  // A character CP932 lacks, a look-alike one too, is refused by its code,
  // never shown on the device as "?" or as another character.
  for (const auto& [text, code] : {std::pair{"\xC2\xA5" "100", "U+00A5"}, std::pair{"\xE2\x82\xAC", "U+20AC"}}) {
    try {
      MessageBytes(text);
      ADD_FAILURE() << code;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("the message holds a character that Shift_JIS lacks (") + code + ")");
    }
  }
}
