// Message numbers, time stamps, unique ids and host identity.

#include "kovel/Identifiers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostIdentity.h"

namespace {

using namespace kovel;
using std::chrono::system_clock;

// Local time point of a broken-down local date and time.
system_clock::time_point FromLocal(int y, int mo, int d, int h, int mi, int s, int ms) {
  // std::tm counts years from 1900 and months from 0, so 2024-03 goes in as 124 and 2.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative flag lets mktime work out whether summer time applies; a fixed 0 would put summer
  // stamps an hour off.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Fourteen hexadecimal digits are 56 bits. From the low end they hold 10 random bits, 10 of
// milliseconds, 6 of seconds, 6 of minutes, 5 of hours, 5 of days and 4 of months, which leaves
// the top 10 for the year since 2000.
TEST(Identifiers, PackedIdFieldsReadBackByBitLayout) {
  // The id keeps whole milliseconds, so the lower bound is cut to them too; otherwise an id made
  // within the same millisecond could seem older than this reading.
  const auto before = std::chrono::time_point_cast<std::chrono::milliseconds>(system_clock::now());
  const std::string id = XmtNewPackedUIDStr("ST");
  const auto after = system_clock::now();

  ASSERT_TRUE(std::regex_match(id, std::regex("ST[0-9A-F]{14}"))) << id;
  const std::uint64_t v = std::stoull(id.substr(2), nullptr, 16);
  auto field = [&](int lo, int bits) { return static_cast<int>((v >> lo) & ((1ULL << bits) - 1)); };
  const int year = static_cast<int>(v >> 46) + 2000;
  const int month = field(42, 4), day = field(37, 5), hour = field(32, 5);
  const int minute = field(26, 6), second = field(20, 6), ms = field(10, 10);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_LE(ms, 999);
  EXPECT_LE(field(0, 10), 999);  // the random part

  const auto stamped = FromLocal(year, month, day, hour, minute, second, ms);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST(Identifiers, TextForms) {
  struct Case {
    std::string text;
    const char* pattern;
  };
  const Case cases[] = {
      {TimeStampStr(), "[0-9]{17}"},
      {XmtNewUIDStr("USR"), "USR[0-9]{22}"},
      {XmtNewUIDStr(""), "[0-9]{22}"},
      {XmtNewPackedUIDStr(""), "[0-9A-F]{14}"},
      {XmtNewMessageIDStr(), "0|[1-9][0-9]{0,7}"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(std::regex_match(c.text, std::regex(c.pattern))) << c.text << " ~ " << c.pattern;
}

TEST(Identifiers, TimeStampIsNow) {
  const auto before = std::chrono::time_point_cast<std::chrono::milliseconds>(system_clock::now());
  const std::string ts = TimeStampStr();
  const auto after = system_clock::now();
  // The 17 digits split as 4 for the year, 2 each for month, day, hour, minute and second, and 3
  // for milliseconds.
  auto num = [&](int pos, int len) { return std::stoi(ts.substr(pos, len)); };
  const auto t = FromLocal(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2),
                           num(14, 3));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}

TEST(Identifiers, RandomStaysInBoundAcrossThreads) {
  std::vector<std::thread> threads;
  // All four sets exist before the first thread starts and each thread fills only its own, so no
  // lock is needed; the sets are read after the joins.
  std::vector<std::set<unsigned>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) seen[t].insert(XmtRandom(10));
    });
  for (auto& th : threads) th.join();
  for (const auto& s : seen) {
    // With even draws, the chance of missing a given value in 2000 tries is 0.9^2000, practically
    // zero.
    EXPECT_EQ(s.size(), 10u);  // every value shows up
    EXPECT_LT(*s.rbegin(), 10u);
  }
  EXPECT_EQ(XmtRandom(0), 0u);
  EXPECT_EQ(XmtRandom(1), 0u);
}

TEST(Identifiers, HostIdentityIsReadOnceFromTheSystem) {
  EXPECT_EQ(XmtGetHostName(), platform::HostName());
  EXPECT_EQ(XmtGetMacAddress(), platform::MacAddress());
}

}  // namespace
