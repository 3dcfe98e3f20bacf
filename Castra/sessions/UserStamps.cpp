/*
 * Converts between clock times, local calendar stamps and their text, and does day arithmetic and
 * comparison on stamps. Clock values become stamps through the C library's local time, and
 * UserStampTime leads back the same way. Stamps made from a clock value carry whole seconds only.
 */
#include "Castra/sessions/UserStamps.h"

#include <cstdio>
#include <ctime>
#include <tuple>

#include "kovel/KovelTools.h"

namespace castra {

namespace {

TUserStamp FromTm(const std::tm& tm) {
  TUserStamp s;
  s.Year = tm.tm_year + 1900;
  s.Month = tm.tm_mon + 1;
  s.Day = tm.tm_mday;
  s.Hour = tm.tm_hour;
  s.Minute = tm.tm_min;
  s.Second = tm.tm_sec;
  return s;
}

}  // namespace

TUserStamp UserStampOf(std::chrono::system_clock::time_point T) {
  std::time_t t = std::chrono::system_clock::to_time_t(T);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so threads do not share a result buffer as they
  // would with localtime.
  localtime_r(&t, &tm);
  return FromTm(tm);
}

TUserStamp UserStampNow() { return UserStampOf(std::chrono::system_clock::now()); }

TUserStamp UserStampFromText(std::string_view Text) {
  return UserStampOf(kovel::XmtStrToDateTime(Text));
}

std::string UserStampText(const TUserStamp& s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", s.Year, s.Month, s.Day, s.Hour,
                s.Minute, s.Second);
  return buf;
}

std::string UserDateText(const TUserStamp& s) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", s.Year, s.Month, s.Day);
  return buf;
}

// The time fields are left at the defaults of TUserStamp instead of being copied.
TUserStamp UserDateOnly(const TUserStamp& s) {
  TUserStamp d;
  d.Year = s.Year;
  d.Month = s.Month;
  d.Day = s.Day;
  return d;
}

TUserStamp UserNextDay(const TUserStamp& s) {
  // Calendar arithmetic at noon, so that no change of the clock moves the
  // day.
  std::tm tm{};
  tm.tm_year = s.Year - 1900;
  tm.tm_mon = s.Month - 1;
  // The day may run past the month's end, since mktime normalises it: 2024/12/31 becomes day 32 of
  // December and comes back as 2025/01/01.
  tm.tm_mday = s.Day + 1;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  TUserStamp d;
  d.Year = tm.tm_year + 1900;
  d.Month = tm.tm_mon + 1;
  d.Day = tm.tm_mday;
  return d;
}

// The first differing field decides, from year down to millisecond: 2024/01/31 against 2024/02/01
// gives -1 by the month. Stamps that differ only in milliseconds are unequal, though UserStampText
// prints them alike.
int CompareUserStamps(const TUserStamp& a, const TUserStamp& b) {
  auto ka = std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Millisecond);
  auto kb = std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Millisecond);
  return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

std::chrono::system_clock::time_point UserStampTime(const TUserStamp& s) {
  std::tm tm{};
  tm.tm_year = s.Year - 1900;
  tm.tm_mon = s.Month - 1;
  tm.tm_mday = s.Day;
  tm.tm_hour = s.Hour;
  tm.tm_min = s.Minute;
  tm.tm_sec = s.Second;
  // A negative value leaves it to mktime to work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::milliseconds(s.Millisecond);
}

}  // namespace castra
