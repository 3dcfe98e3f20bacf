// Message numbers, time stamps, unique ids and this host's identity.
// Host name and MAC address are read once, when the library is first used,
// and never change while the process runs.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kovel {

// The local calendar time of t, as localtime_r gives it. Each thread keeps
// the last second it asked for, so the many stamps of one second cost one
// conversion (and one take of the C library's time-zone lock).
std::tm XmtLocalTime(std::time_t t);

// Decimal text of a random integer below 100000000.
std::string XmtNewMessageIDStr();
// 17 digits: yyyymmddhhnnsszzz (local time, milliseconds last).
std::string TimeStampStr();
// PrefixStr, a TimeStampStr and five random digits.
std::string XmtNewUIDStr(std::string_view PrefixStr);
// PrefixStr and the packed date, time and random value as upper-case
// hexadecimal, at least 14 digits.
std::string XmtNewPackedUIDStr(std::string_view PrefixStr);

// This host's name, as read at start.
std::string XmtGetHostName();
// This host's MAC address ("00-1A-2B-3C-4D-5E"), "" when none is found.
std::string XmtGetMacAddress();

// A uniform random integer in [0, bound), from a generator of the calling
// thread (seeded from the system's random source).
unsigned XmtRandom(unsigned bound);

}  // namespace kovel
