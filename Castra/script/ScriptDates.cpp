/*
 * Converts between calendar dates and a single count of seconds by way of whole day numbers, and
 * reads dates from text. Encoding checks the fields, turns the date into days since 1970 and
 * shifts them to start at 0001/01/01; decoding runs the same path backwards with floor division.
 * The text reader only checks the form itself and leaves the ranges to the encoder.
 */
#include "Castra/script/ScriptDates.h"

#include <string>

namespace castra::script {

namespace {

constexpr int64_t kDaySeconds = 86400;

// Days since 1970/01/01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The days before a month, counted from March as 0, are (153 * month + 2) / 5: April gives 155 /
  // 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives (146096
  // - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Comes to -719162; subtracting it makes 0001/01/01 day 0.
const int64_t kEpochDays = DaysFromCivil(1, 1, 1);

// Rounds down where C++ division rounds towards zero: second -1 belongs to day -1, which leaves a
// time of day of 86399 and not a negative one.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Digits at Text[i]: at least one, at most MaxDigits.
bool Number(std::string_view Text, size_t& i, int MaxDigits, int& Value) {
  size_t start = i;
  Value = 0;
  while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < static_cast<size_t>(MaxDigits)) {
    Value = Value * 10 + (Text[i] - '0');
    ++i;
  }
  return i > start;
}

bool Expect(std::string_view Text, size_t& i, char c) {
  if (i >= Text.size() || Text[i] != c) return false;
  ++i;
  return true;
}

size_t SkipBlanks(std::string_view Text, size_t i) {
  while (i < Text.size() && Text[i] == ' ') ++i;
  return i;
}

}  // namespace

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : days[Month - 1];
}

int64_t EncodeMoment(const TMoment& M) {
  if (M.Year < 1 || M.Year > 9999 || M.Month < 1 || M.Month > 12 || M.Day < 1 ||
      M.Day > DaysInMonth(M.Year, M.Month) || M.Hour < 0 || M.Hour > 23 || M.Minute < 0 || M.Minute > 59 ||
      M.Second < 0 || M.Second > 59) {
    throw EDateError("Invalid argument to date encode");
  }
  const int64_t days = DaysFromCivil(M.Year, M.Month, M.Day) - kEpochDays;
  return days * kDaySeconds + M.Hour * 3600 + M.Minute * 60 + M.Second;
}

TMoment DecodeMoment(int64_t Seconds) {
  const int64_t days = FloorDiv(Seconds, kDaySeconds);
  const int64_t rest = Seconds - days * kDaySeconds;
  int64_t year = 0;
  TMoment m;
  CivilFromDays(days + kEpochDays, year, m.Month, m.Day);
  // Checked while the year still has 64 bits, before the cast to int could cut it.
  if (year < 1 || year > 9999) throw EDateError("date out of range");
  m.Year = static_cast<int>(year);
  m.Hour = static_cast<int>(rest / 3600);
  m.Minute = static_cast<int>(rest / 60 % 60);
  m.Second = static_cast<int>(rest % 60);
  return m;
}

int DayOfWeek(int64_t Seconds) {
  // 0001/01/01 was a Monday.
  const int64_t days = FloorDiv(Seconds, kDaySeconds);
  // Day 0 gives 1 + 1 = 2, Monday. The added 7 keeps the remainder from going negative: day -1
  // gives 0 + 1 = 1, Sunday.
  return static_cast<int>((days % 7 + 7 + 1) % 7) + 1;
}

TMoment StrToMoment(std::string_view Text) {
  auto fail = [&]() -> TMoment { throw EDateError("'" + std::string(Text) + "' is not a valid date and time"); };
  TMoment m;
  size_t i = SkipBlanks(Text, 0);
  if (!Number(Text, i, 4, m.Year) || !Expect(Text, i, '/') || !Number(Text, i, 2, m.Month) ||
      !Expect(Text, i, '/') || !Number(Text, i, 2, m.Day)) {
    return fail();
  }
  size_t j = SkipBlanks(Text, i);
  if (j < Text.size()) {
    if (j == i) return fail();  // the time is set off by a blank
    i = j;
    if (!Number(Text, i, 2, m.Hour) || !Expect(Text, i, ':') || !Number(Text, i, 2, m.Minute)) return fail();
    // Seconds may be left out, but a colon without digits after it fails.
    if (i < Text.size() && Text[i] == ':' && (++i, !Number(Text, i, 2, m.Second))) return fail();
    if (SkipBlanks(Text, i) != Text.size()) return fail();
  }
  try {
    // Called only for its range checks: "2023/02/29" has the right form and is refused here, with
    // the message that quotes the text.
    EncodeMoment(m);
  } catch (const EDateError&) {
    return fail();
  }
  return m;
}

}  // namespace castra::script
