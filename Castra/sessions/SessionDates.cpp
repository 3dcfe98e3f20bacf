/*
 * Turns session time text into a clock value and back, and measures the gap between two times.
 * Parsing moves one index through the text with small digit and separator readers, checks the
 * calendar ranges, and only then lets the C library convert from local time. Text that does not
 * fit raises EConvertError.
 */
#include "Castra/sessions/SessionDates.h"

#include <ctime>

#include "Castra/sessions/DecimalText.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// Reads digits at Text[i]: at least one, at most MaxDigits.
bool Number(std::string_view Text, size_t& i, int MaxDigits, int& Value) {
  // The digit cap makes an overlong field fail at the next separator: in "20240/1/1" the year
  // stops at 2024 and the '/' test meets '0'.
  size_t start = i;
  Value = 0;
  while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < size_t(MaxDigits)) {
    Value = Value * 10 + (Text[i] - '0');
    ++i;
  }
  return i > start;
}

bool Expect(std::string_view Text, size_t& i, char c) {
  if (i < Text.size() && Text[i] == c) {
    ++i;
    return true;
  }
  return false;
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

}  // namespace

TSessionTime StrToSessionTime(std::string_view Text) {
  auto fail = [&]() -> TSessionTime {
    throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
  };
  size_t i = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!Number(Text, i, 4, y) || !Expect(Text, i, '/') || !Number(Text, i, 2, mo) ||
      !Expect(Text, i, '/') || !Number(Text, i, 2, d)) {
    return fail();
  }
  // A date alone means midnight. Once anything follows the day, hour and minute are required and
  // only the seconds may be left out.
  if (i < Text.size()) {
    if (!Expect(Text, i, ' ') || !Number(Text, i, 2, h) || !Expect(Text, i, ':') || !Number(Text, i, 2, mi)) {
      return fail();
    }
    if (i < Text.size() && (!Expect(Text, i, ':') || !Number(Text, i, 2, s))) return fail();
    if (i != Text.size()) return fail();
  }
  // mktime would roll 2023/02/30 over to 2023/03/02, so the ranges are checked first. The month
  // tests must come before DaysInMonth, which indexes its table with m - 1.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
    return fail();
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return TSessionClock::from_time_t(t);
}

std::string SessionTimeToStr(TSessionTime T) { return kovel::XmtDateTimeToStr(T); }

// The order of the arguments does not matter, and part seconds are cut off: 1.9 s gives 1.
long long SecondsBetween(TSessionTime A, TSessionTime B) {
  auto d = A > B ? A - B : B - A;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace castra
