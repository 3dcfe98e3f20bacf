#include "platform/time/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/LocalZone.h"

namespace {

using platform::TCalendar;

TEST(CalendarTest, FormatsWriteEveryFieldWithItsDigits) {
  const TCalendar c{2026, 3, 5, 7, 8, 9, 45};
  const struct {
    const char* Pattern;
    const char* Text;
  } cases[] = {
      {"yyyy/mm/dd hh:nn:ss", "2026/03/05 07:08:09"},  // replies, stores, the user store
      {"yyyy/mm/dd hh.nn.ss", "2026/03/05 07.08.09"},  // event log datagrams
      {"yyyy-mm-dd hh:nn:ss", "2026-03-05 07:08:09"},  // the standard error echo
      {"yyyymmddhhnnsszzz", "20260305070809045"},      // unique ids
      {"yyyy/mm/dd", "2026/03/05"},
      {"hh:nn:ss", "07:08:09"},
      {"", ""},
      {"m y d [x] zz", "m y d [x] zz"},  // a part of a token is a character like any other
      {"yyyyy", "2026y"},
  };
  for (const auto& k : cases) EXPECT_EQ(c.Format(k.Pattern), k.Text) << k.Pattern;

  EXPECT_EQ((TCalendar{987, 12, 31, 23, 59, 59, 999}.Format("yyyy/mm/dd hh:nn:ss.zzz")), "0987/12/31 23:59:59.999");
}

TEST(CalendarTest, ConversionsFollowTheLocalZone) {
  LocalZone zone("Europe/Berlin");
  const struct {
    std::time_t Time;
    TCalendar Local;
  } cases[] = {
      {0, {1970, 1, 1, 1, 0, 0, 0}},                    // winter: one hour ahead
      {1782864000, {2026, 7, 1, 2, 0, 0, 0}},           // summer: two hours ahead
      {951829199, {2000, 2, 29, 13, 59, 59, 0}},        // a leap day
      {1774746000, {2026, 3, 29, 3, 0, 0, 0}},          // the first hour of summer time
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Time);
    EXPECT_EQ(TCalendar::FromTime(k.Time), k.Local);
    EXPECT_EQ(k.Local.ToTime(), k.Time);
    const std::tm tm = k.Local.ToTm();
    EXPECT_EQ(TCalendar::FromTm(tm), k.Local);
    EXPECT_EQ(tm.tm_isdst, -1);
  }
  // Fields past their range roll over as the clock does.
  EXPECT_EQ(TCalendar::FromTime((TCalendar{2026, 1, 32, 12}).ToTime()), (TCalendar{2026, 2, 1, 12}));
  EXPECT_EQ(TCalendar::FromTime((TCalendar{2025, 12, 31, 24}).ToTime()), (TCalendar{2026, 1, 1, 0}));
  // A time point keeps its milliseconds.
  const auto point = std::chrono::system_clock::from_time_t(1782864000) + std::chrono::milliseconds(7);
  EXPECT_EQ(TCalendar::At(point), (TCalendar{2026, 7, 1, 2, 0, 0, 7}));
}

TEST(CalendarTest, OrderAndDateOnly) {
  const TCalendar a{2026, 3, 5, 23, 59, 59, 999};
  const TCalendar b{2026, 3, 6};
  EXPECT_LT(a, b);
  EXPECT_LT(a.DateOnly(), a);
  EXPECT_EQ(a.DateOnly(), (TCalendar{2026, 3, 5}));
  EXPECT_LT((TCalendar{2026, 3, 5, 0, 0, 0, 1}), (TCalendar{2026, 3, 5, 0, 0, 1, 0}));
  EXPECT_LT((TCalendar{2025, 12, 31}), (TCalendar{2026, 1, 1}));
}

TEST(CalendarTest, NowIsTheLocalClock) {
  // The clock Now() reads: time() reads the kernel's coarse clock, which
  // may still show the second before for a few milliseconds.
  const auto clock = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const std::time_t before = clock();
  const TCalendar now = TCalendar::Now();
  const std::time_t after = clock();
  const std::time_t read = now.ToTime();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  EXPECT_GE(now.Millisecond, 0);
  EXPECT_LE(now.Millisecond, 999);
  EXPECT_EQ(platform::NowText("yyyy").size(), 4u);
}

}  // namespace
