// Calendar arithmetic of the date script functions, in whole numbers: a
// moment is its count of seconds since 0001/01/01 00:00:00 in the
// proleptic Gregorian calendar, with no time zone, so spans and shifts
// are exact (no fraction of a day is ever rounded).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace castra::script {

// A date or moment that cannot be encoded or read.
class EDateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMoment {
  int Year = 1, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

bool IsLeapYear(int Year);
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int Year, int Month);

// Seconds since 0001/01/01 00:00:00. Raises EDateError "Invalid argument
// to date encode" unless the year is 1 to 9999, the month 1 to 12, the
// day within its month, the hour 0 to 23 and minute and second 0 to 59.
int64_t EncodeMoment(const TMoment& M);
// The moment of a count of seconds; raises EDateError "date out of range"
// when it lies outside the years 1 to 9999.
TMoment DecodeMoment(int64_t Seconds);

// 1 (Sunday) to 7 (Saturday) of an encoded moment.
int DayOfWeek(int64_t Seconds);

// "yyyy/mm/dd", optionally followed by blanks and "hh:nn" or "hh:nn:ss";
// blanks around the whole allowed; without a time the moment is midnight.
// Raises EDateError "'<Text>' is not a valid date and time".
TMoment StrToMoment(std::string_view Text);

}  // namespace castra::script
