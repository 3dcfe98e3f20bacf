// The standard-error copy of the event log: one line per event, whatever
// the text holds.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"

namespace {

using namespace kovel;

// The part after "yyyy-mm-dd hh:mm:ss ".
std::string AfterTime(const std::string& line) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  std::smatch m;
  if (!std::regex_search(line, m, stamp, std::regex_constants::match_continuous)) return "<no time> " + line;
  return m.suffix();
}

TEST(EventLogEcho, LineForm) {
  struct Case {
    const char* module;
    std::string text;
    const char* shown;  // after the time stamp
  };
  const Case cases[] = {
      {"ServiceMain", "ServiceMain: NVAppService startup.", "[ServiceMain] ServiceMain: NVAppService startup."},
      {"BASIC", "日本語のテキスト", "[BASIC] 日本語のテキスト"},
      // A line end or carriage return in a text never starts a line of its own.
      {"BASIC", "a\n2024-01-01 00:00:00 [ServiceMain] forged", "[BASIC] a?2024-01-01 00:00:00 [ServiceMain] forged"},
      {"BASIC", "a\r\nb", "[BASIC] a??b"},
      {"BAS\nIC", "x", "[BAS?IC] x"},
      // Terminal controls: ESC, DEL, the C1 introducer U+009B, NUL.
      {"M", "\x1b[2Jred\x7f", "[M] ?[2Jred?"},
      {"M", "\xc2\x9b" "31m", "[M] ?31m"},
      {"M", std::string("a\0b", 3), "[M] a?b"},
      // Line and paragraph separators.
      {"M", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "[M] a?b?c"},
      // Bytes that are not UTF-8: a stray byte, a cut sequence, an overlong
      // form, a surrogate.
      {"M", "a\xff" "b", "[M] a?b"},
      {"M", "a\xe3\x81", "[M] a??"},
      {"M", "\xc0\xaf", "[M] ??"},
      {"M", "\xed\xa0\x80", "[M] ???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AfterTime(EventLogEchoLine(c.text, c.module)), c.shown) << c.text;
  }
}

TEST(EventLogEcho, LongLineIsCutWholeCharacters) {
  const std::string text(3000, 'a');
  std::string jp;
  for (int i = 0; i < 1000; ++i) jp += "日";  // three bytes each
  const std::string line = EventLogEchoLine(text + jp, "M");
  EXPECT_LE(line.size(), 4000u);
  EXPECT_GE(line.size(), 3990u);
  ASSERT_EQ(line.substr(line.size() - 3), "...");
  // What stands between the "a"s and "..." is whole characters.
  const std::string body = AfterTime(line);
  const std::string kept = body.substr(4 + 3000, body.size() - 4 - 3000 - 3);
  EXPECT_EQ(kept.size() % 3, 0u) << "a character was cut";
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(EventLogEcho, EchoSwitchesTheCopyOnAndOff) {
  // A sender whose receiver nobody runs: the datagram goes out and is lost,
  // as on a machine without a log service.
  TAppEventMsg sender(9, "127.0.0.1");
  sender.StartupWinSock();
  sender.EnableSender();
  SetEventLogSender(&sender);

  SetEventLogEcho(true);
  ::testing::internal::CaptureStderr();
  EventLog("first\nsecond", "ServiceMain");
  LogError("CONFIG", "ReadConfig", "disk full");
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ServiceMain\] first\?second\n)"
                                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[CONFIG\] ReadConfig:\*ERROR\* disk full\n)")))
      << out;

  SetEventLogEcho(false);
  ::testing::internal::CaptureStderr();
  EventLog("quiet", "ServiceMain");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  SetEventLogSender(nullptr);
  sender.DisableSender();
}

}  // namespace
