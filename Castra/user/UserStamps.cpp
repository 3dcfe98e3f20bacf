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
  noon.Day += 1;
  noon.Hour = 12;
  return kovel::TCalendar::FromTime(noon.ToTime()).DateOnly();
}

int CompareUserStamps(const TUserStamp& a, const TUserStamp& b) { return a < b ? -1 : (b < a ? 1 : 0); }

std::chrono::system_clock::time_point UserStampTime(const TUserStamp& s) {
  return std::chrono::system_clock::from_time_t(s.ToTime()) + std::chrono::milliseconds(s.Millisecond);
}

}  // namespace castra
