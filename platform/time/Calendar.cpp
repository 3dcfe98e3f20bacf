/*
 * Converts between clock moments, the C library's broken-down time and calendar fields, and writes
 * the fields as text. Time points and whole seconds both reach local time through LocalTime, whose
 * one-entry cache per thread is the only state kept between calls. FromTm then shifts the year and
 * month to calendar numbers, and ToTm shifts them back for mktime.
 */
#include "platform/time/Calendar.h"

#include <cstdio>


namespace platform {

namespace {

void AppendNumber(std::string& Out, int Value, int Digits) {
  char buf[16];
  // Digits is a least width: 7 in two digits gives "07", while a longer value is written whole.
  std::snprintf(buf, sizeof buf, "%0*d", Digits, Value);
  Out += buf;
}

}  // namespace

TCalendar TCalendar::Now() { return At(std::chrono::system_clock::now()); }

TCalendar TCalendar::At(std::chrono::system_clock::time_point T) {
  const auto sinceEpoch = T.time_since_epoch();
  // Rounds down, not towards zero, so the milliseconds are not negative before the epoch: -0.25 s
  // becomes second -1 and 750 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
  TCalendar c = FromTime(static_cast<std::time_t>(seconds.count()));
  c.Millisecond = static_cast<int>(ms.count());
  return c;
}

std::tm LocalTime(std::time_t T) {
  thread_local std::time_t lastTime = -1;
  thread_local std::tm lastTm{};
  // -1 is also the cache's starting key, so it is converted on every call; otherwise a thread's
  // first call with -1 would get the empty lastTm.
  if (T != lastTime || T == -1) {
    std::tm tm{};
    localtime_r(&T, &tm);
    lastTm = tm;
    lastTime = T;
  }
  return lastTm;
}

TCalendar TCalendar::FromTime(std::time_t T) { return FromTm(LocalTime(T)); }

TCalendar TCalendar::FromTm(const std::tm& Tm, int Millisecond) {
  return TCalendar{Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, Millisecond};
}

std::tm TCalendar::ToTm() const {
  std::tm tm{};
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  tm.tm_hour = Hour;
  tm.tm_min = Minute;
  tm.tm_sec = Second;
  tm.tm_isdst = -1;
  return tm;
}

std::time_t TCalendar::ToTime() const {
  // mktime normalises the structure it is given, so it works on a copy and the fields here stay as
  // they were.
  std::tm tm = ToTm();
  return std::mktime(&tm);
}

std::string TCalendar::Format(std::string_view Pattern) const {
  struct TField {
    std::string_view Token;
    int TCalendar::*Field;
    int Digits;
  };
  static constexpr TField kFields[] = {
      {"yyyy", &TCalendar::Year, 4},   {"mm", &TCalendar::Month, 2},  {"dd", &TCalendar::Day, 2},
      {"hh", &TCalendar::Hour, 2},     {"nn", &TCalendar::Minute, 2}, {"ss", &TCalendar::Second, 2},
      {"zzz", &TCalendar::Millisecond, 3},
  };
  std::string out;
  out.reserve(Pattern.size() + 4);
  size_t i = 0;
  while (i < Pattern.size()) {
    bool matched = false;
    for (const TField& f : kFields) {
      // No token is a prefix of another, so the table's order does not affect the match. Matching
      // is by exact case, and a lone "m" is copied as text.
      if (Pattern.substr(i).starts_with(f.Token)) {
        AppendNumber(out, this->*f.Field, f.Digits);
        i += f.Token.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += Pattern[i++];
  }
  return out;
}

std::string NowText(std::string_view Pattern) { return TCalendar::Now().Format(Pattern); }

}  // namespace platform
