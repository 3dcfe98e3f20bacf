// TCalendar: a date and time of the local clock, field by field, as the
// server stores, compares and writes time stamps. The struct lives in the
// platform layer (platform/time/Calendar.h), where the database layer binds
// it too; the protocol library and the server name it here.
#pragma once

#include "platform/time/Calendar.h"

namespace kovel {

using platform::NowText;
using platform::TCalendar;

}  // namespace kovel
