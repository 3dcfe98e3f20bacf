// Time stamps of the user store: the texts "yyyy/mm/dd hh:nn:ss" and
// "yyyy/mm/dd" in local time, and the database's date-time values they
// are stored as. A stamp the store makes is whole seconds, so that the
// row, the document's text and every copy of it name the same instant.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kovel/Calendar.h"

namespace castra {

using TUserStamp = kovel::TCalendar;

// The local time now, to the second.
TUserStamp UserStampNow();
// Reads "yyyy/mm/dd", optionally followed by " hh:nn" or " hh:nn:ss".
// Raises kovel::EConvertError "'<Text>' is not a valid date and time".
TUserStamp UserStampFromText(std::string_view Text);
// "yyyy/mm/dd hh:nn:ss" (milliseconds are not shown).
std::string UserStampText(const TUserStamp& Stamp);
// "yyyy/mm/dd".
std::string UserDateText(const TUserStamp& Stamp);
// The same day at 00:00:00, and the day after it at 00:00:00.
TUserStamp UserDateOnly(const TUserStamp& Stamp);
TUserStamp UserNextDay(const TUserStamp& Stamp);
// The stamp a replace gives a record whose stored stamp is Stored: Wanted,
// or -- when its text is at or before Stored's -- the second after
// Stored's. So every change of a user's settings changes the record's
// stamp text, and a LastUpdate read before a change never matches after
// it, even within one second or after the clock went back. (Logins and
// logouts leave the stamp, so it runs ahead of the clock only while
// changes come faster than one a second.)
TUserStamp UserStampAfter(const TUserStamp& Wanted, const TUserStamp& Stored);
// -1, 0 or 1 as A is before, at or after B.
int CompareUserStamps(const TUserStamp& A, const TUserStamp& B);
// The stamp as a point in time (local time), and back.
std::chrono::system_clock::time_point UserStampTime(const TUserStamp& Stamp);
TUserStamp UserStampOf(std::chrono::system_clock::time_point T);

}  // namespace castra
