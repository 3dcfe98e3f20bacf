// The five unit commands of CONVERT, apart from the module so that the
// script engine and the tests reach them without a database:
//
//   UTCToLocal         UTCDate (DDMMYY), UTCTime (HHMMSS) -> LocalDate, LocalTime
//   AngleConvert       Value, UnitFrom, UnitTo, LatLon, Compass -> Value, LatLon|Compass
//   GreatCircleCourse  Unit, Lat1, Lon1, Lat2, Lon2 (+ compasses) -> Distance,
//                      DistanceNM, Course, CourseDeg
//   HubenyDistance     the same -> Distance (metres)
//   KnotToKPH          Value (knots) -> Value (km/h)
//
// Computed numbers are written as the general number text
// (ConvertNumberText.h); values the reply repeats "as sent" are the
// request's text unchanged. A failure raises with its reply text
// ("parameter error", "latitude error", "unknown command", ...).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/core/RequestView.h"

namespace castra {

// The reply elements under Reply, in order.
using TUnitResult = std::vector<std::pair<std::string, std::string>>;

TUnitResult RunUnitCommand(const std::string& Command, const TRequestView& Request);

// A GPS date (DDMMYY, years 2000 + YY) and time (HHMMSS) in UTC to the
// local date "yyyy/mm/dd" and time "hh:nn:ss", with the offset the local
// time zone has at that moment (daylight saving included).
void UtcToLocal(std::string_view UTCDate, std::string_view UTCTime, std::string& LocalDate,
                std::string& LocalTime);

}  // namespace castra
