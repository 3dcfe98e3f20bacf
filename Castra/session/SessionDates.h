// Date-time texts of the session records: "yyyy/mm/dd hh:nn:ss" in local
// time, whole seconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace castra {

using TSessionClock = std::chrono::system_clock;
using TSessionTime = TSessionClock::time_point;

// Reads "yyyy/mm/dd", optionally followed by a blank and "hh:nn" or
// "hh:nn:ss" (one- or two-digit fields), as local time. Raises
// EConvertError "'<Text>' is not a valid date and time" for anything else.
TSessionTime StrToSessionTime(std::string_view Text);

// "yyyy/mm/dd hh:nn:ss" of T in local time.
std::string SessionTimeToStr(TSessionTime T);

// The whole seconds between A and B, in either direction.
long long SecondsBetween(TSessionTime A, TSessionTime B);

}  // namespace castra
