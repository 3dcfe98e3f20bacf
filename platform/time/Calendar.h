// TCalendar: a date and time of the local clock, field by field, as the
// server stores, compares and writes time stamps (database columns, log
// lines, replies, file names). Fields are the calendar's own numbers:
// Year 2026, Month 1..12, Day 1..31, Millisecond 0..999.
//
// The conversions from and to the clock go through the C library's local
// time (localtime_r, mktime), so the time zone is the process's; nothing
// here is shared, and every function may run on any thread. The protocol
// library and the server use it as kovel::TCalendar (kovel/Calendar.h).
#pragma once

#include <chrono>
#include <compare>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

struct TCalendar {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;

  // Earlier stamps order first (field by field, Year to Millisecond).
  auto operator<=>(const TCalendar&) const = default;

  // The local clock now, with its milliseconds.
  static TCalendar Now();
  // A moment of the clock in local time; Millisecond from the time point.
  static TCalendar At(std::chrono::system_clock::time_point T);
  // A moment in whole seconds, in local time (Millisecond 0).
  static TCalendar FromTime(std::time_t T);
  // The fields of a broken-down time (tm_year counts from 1900, tm_mon from 0).
  static TCalendar FromTm(const std::tm& Tm, int Millisecond = 0);

  // The fields as a broken-down time, tm_isdst -1 (let mktime decide);
  // weekday and day of the year are not filled.
  std::tm ToTm() const;
  // The moment these local fields name, in whole seconds (mktime: fields
  // out of their range roll over, as "January 32" is February 1).
  std::time_t ToTime() const;

  // The date alone, the time of day zero.
  TCalendar DateOnly() const { return TCalendar{Year, Month, Day}; }

  // The fields written by Pattern: "yyyy" the year in four digits, "mm"
  // the month, "dd" the day, "hh" the hour, "nn" the minute, "ss" the
  // second (each two digits) and "zzz" the milliseconds in three; every
  // other character is copied. Format("yyyy/mm/dd hh:nn:ss") gives
  // "2026/03/05 07:08:09".
  std::string Format(std::string_view Pattern) const;
};

// The local clock now written by Pattern (TCalendar::Format).
std::string NowText(std::string_view Pattern);

// The broken-down local time of T (localtime_r); the last result is kept
// per thread, so a run of calls for one second converts once.
std::tm LocalTime(std::time_t T);

}  // namespace platform
