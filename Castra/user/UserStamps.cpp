/*
 * Converts the user store's stamps between text, calendar fields and points in time, and orders
 * them. Reading a text goes through time_t, which holds whole seconds, and the two formatting
 * functions show no milliseconds. The step to the next day goes through the clock at noon, while
 * the step to the next second stays on the calendar's fields.
 */
#include "Castra/user/UserStamps.h"

#include "kovel/Calendar.h"
#include "kovel/KovelTools.h"

namespace castra {

TUserStamp UserStampOf(std::chrono::system_clock::time_point T) {
  return kovel::TCalendar::FromTime(std::chrono::system_clock::to_time_t(T));
}

TUserStamp UserStampNow() { return UserStampOf(std::chrono::system_clock::now()); }

TUserStamp UserStampFromText(std::string_view Text) {
  return UserStampOf(kovel::XmtStrToDateTime(Text));
}

std::string UserStampText(const TUserStamp& s) { return s.Format("yyyy/mm/dd hh:nn:ss"); }

std::string UserDateText(const TUserStamp& s) { return s.Format("yyyy/mm/dd"); }

TUserStamp UserDateOnly(const TUserStamp& s) { return s.DateOnly(); }

TUserStamp UserNextDay(const TUserStamp& s) {
  // Calendar arithmetic at noon, so that no change of the clock moves the
  // day.
  TUserStamp noon = s.DateOnly();
  // At a month's end this gives a day such as 32 January, which the trip through time_t below
  // turns into 1 February.
  noon.Day += 1;
  noon.Hour = 12;
  return kovel::TCalendar::FromTime(noon.ToTime()).DateOnly();
}

TUserStamp UserStampAfter(const TUserStamp& Wanted, const TUserStamp& Stored) {
  TUserStamp wanted = Wanted, stored = Stored;
  // Compared to the second: a wanted stamp 400 ms later within the stored second does not count as
  // later.
  wanted.Millisecond = stored.Millisecond = 0;
  if (stored < wanted) return wanted;
  // One second on, counted on the calendar's fields (not through the
  // clock, whose local time may repeat an hour), so the text moves on.
  namespace chr = std::chrono;
  const chr::sys_days day{chr::year(stored.Year) / stored.Month / stored.Day};
  const chr::sys_seconds next = day + chr::hours(stored.Hour) + chr::minutes(stored.Minute) +
                                chr::seconds(stored.Second) + chr::seconds(1);
  // The floor splits the sum into date and time of day: 2024/12/31 23:59:59 plus one second comes
  // out as 2025/01/01 00:00:00.
  const chr::sys_days nextDay = chr::floor<chr::days>(next);
  const chr::year_month_day ymd(nextDay);
  const chr::hh_mm_ss<chr::seconds> time(next - nextDay);
  TUserStamp out;
  out.Year = static_cast<int>(ymd.year());
  out.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.Hour = static_cast<int>(time.hours().count());
  out.Minute = static_cast<int>(time.minutes().count());
  out.Second = static_cast<int>(time.seconds().count());
  return out;
}

int CompareUserStamps(const TUserStamp& a, const TUserStamp& b) { return a < b ? -1 : (b < a ? 1 : 0); }

std::chrono::system_clock::time_point UserStampTime(const TUserStamp& s) {
  return std::chrono::system_clock::from_time_t(s.ToTime()) + std::chrono::milliseconds(s.Millisecond);
}

}  // namespace castra
