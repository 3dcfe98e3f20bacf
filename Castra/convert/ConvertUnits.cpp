/*
 * Turns one unit command into a list of name and value texts. RunUnitCommand picks the function by
 * name; that function reads its parameters from the request, checks them, converts them and writes
 * the numbers back as text. Nothing is kept between calls, and failures are raised as exceptions.
 * The two commands that take a pair of points share ReadPoints, which gives radians whatever the
 * unit, and Calculated, which puts the calculation's name in front of a failure.
 */
#include "Castra/convert/ConvertUnits.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "Castra/data/ConvertAngles.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/core/JobAbort.h"
#include "kovel/Calendar.h"

namespace castra {

namespace {

[[noreturn]] void ParameterError() { throw EAngleError("parameter error"); }

bool IsUnit(const std::string& u) { return u == "deg" || u == "rad" || u == "dmm" || u == "dms"; }

// Characters Pos+1 and Pos+2 of s (fewer where s ends sooner).
std::string_view TwoAt(std::string_view s, size_t Pos) {
  // substr throws for a Pos beyond the end, so a short text gives an empty view instead, and the
  // caller's TextToInt deals with it.
  return Pos < s.size() ? s.substr(Pos, 2) : std::string_view();
}

// ---- UTCToLocal ----

TUnitResult UTCToLocalCommand(const TRequestView& Request) {
  std::string date, time;
  UtcToLocal(Request.Raw("UTCDate"), Request.Raw("UTCTime"), date, time);
  return {{"LocalDate", date}, {"LocalTime", time}};
}

// ---- AngleConvert ----

TUnitResult AngleConvertCommand(const TRequestView& Request) {
  const std::string value = Request.Raw("Value");
  const std::string from = Request.Raw("UnitFrom");
  const std::string to = Request.Raw("UnitTo");
  const std::string latLon = Request.Raw("LatLon");
  const std::string compass = Request.Raw("Compass");
  if (value.empty() || from.empty() || to.empty() || !IsUnit(from) || !IsUnit(to)) ParameterError();
  const long double v = TextToFloat(value);
  // deg and rad carry the direction in their sign and go with LatLon; dmm and dms are unsigned and
  // go with Compass. Only the parameter that belongs to the source unit is checked, and it may be
  // empty.
  const bool signedFrom = from == "deg" || from == "rad";
  if (signedFrom) {
    if (latLon != "lat" && latLon != "lon" && !latLon.empty()) ParameterError();
  } else if (compass != "N" && compass != "S" && compass != "E" && compass != "W" && !compass.empty()) {
    ParameterError();
  }

  if (signedFrom) {
    // v stays in the source unit for the deg and rad targets below; degrees serves the range
    // checks and the dmm and dms targets.
    const long double degrees = from == "deg" ? v : RadianToDegree(v);
    // A named latitude or longitude is checked whatever the target, so
    // that deg and rad refuse what dmm and dms refuse.
    if (latLon == "lat") CheckLatitude(degrees);
    if (latLon == "lon") CheckLongitude(degrees);
    if (to == "deg" || to == "rad") {
      // With equal units the request's own text goes back, so "35.50" stays "35.50" instead of
      // being parsed and written anew.
      std::string out = to == from ? value
                        : to == "rad" ? FloatToText(DegreeToRadian(v))
                                      : FloatToText(RadianToDegree(v));
      return {{"Value", out}, {"LatLon", latLon}};
    }
    std::string letter;
    // The conversion must run before the reply is built, because it fills letter, which becomes
    // Compass.
    const long double out = to == "dmm" ? DegreeToDMM(latLon, degrees, letter)
                                        : DegreeToDMS(latLon, degrees, letter);
    return {{"Value", FloatToText(out)}, {"Compass", letter}};
  }

  // From dmm or dms.
  auto toDegree = [&](std::string& kind) {
    return from == "dmm" ? DMMToDegree(compass, v, kind) : DMSToDegree(compass, v, kind);
  };
  if (to == "deg" || to == "rad") {
    std::string kind;
    const long double degrees = toDegree(kind);
    return {{"Value", FloatToText(to == "deg" ? degrees : DegreeToRadian(degrees))}, {"LatLon", kind}};
  }
  // Between dmm and dms the value is unsigned and the compass stays; a
  // compass that names the hemisphere still bounds the angle.
  if (!compass.empty()) {
    std::string kind;
    // Called only for the errors it raises: the degrees and the kind are dropped, and the reply is
    // converted from v itself.
    toDegree(kind);
  }
  std::string out = to == from ? value : to == "dms" ? FloatToText(DMMToDMS(v)) : FloatToText(DMSToDMM(v));
  return {{"Value", out}, {"Compass", compass}};
}

// ---- GreatCircleCourse and HubenyDistance ----

struct TPoints {
  long double Lat1, Lon1, Lat2, Lon2;  // radians
};

TPoints ReadPoints(const TRequestView& Request) {
  const std::string unit = Request.Raw("Unit");
  if (!IsUnit(unit)) ParameterError();
  TPoints p{};
  if (unit == "deg" || unit == "rad") {
    auto read = [&](const char* Name, bool Latitude) {
      const long double v = TextToFloat(Request.Raw(Name));
      // The limits are checked in degrees for both units, so a rad coordinate is converted for the
      // check alone.
      const long double degrees = unit == "deg" ? v : RadianToDegree(v);
      if (Latitude) {
        CheckLatitude(degrees);
      } else {
        CheckLongitude(degrees);
      }
      // A rad value goes on as it was read, without the rounding of a trip through degrees and
      // back.
      return unit == "deg" ? DegreeToRadian(v) : v;
    };
    p.Lat1 = read("Lat1", true);
    p.Lon1 = read("Lon1", false);
    p.Lat2 = read("Lat2", true);
    p.Lon2 = read("Lon2", false);
    return p;
  }
  // dmm and dms: each coordinate with its own compass, whose letter must
  // name the right kind of angle.
  auto read = [&](const char* Name, bool Latitude) {
    const long double v = TextToFloat(Request.Raw(Name));
    // The compass parameter is named after its coordinate: "Lat1" looks up "Lat1Compass".
    const std::string compass = Request.Raw(std::string(Name) + "Compass");
    // The letter must name this kind of angle before the angle is
    // measured against that kind's range.
    const char letter = compass.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(compass[0])));
    const bool fits = Latitude ? (letter == 'N' || letter == 'S') : (letter == 'E' || letter == 'W');
    if (!fits) ParameterError();
    std::string kind;
    return DegreeToRadian(unit == "dmm" ? DMMToDegree(compass, v, kind) : DMSToDegree(compass, v, kind));
  };
  // Both latitudes are read before the longitudes here, unlike in the branch above; when several
  // coordinates are bad, this order decides which error is reported.
  p.Lat1 = read("Lat1", true);
  p.Lat2 = read("Lat2", true);
  p.Lon1 = read("Lon1", false);
  p.Lon2 = read("Lon2", false);
  return p;
}

// Runs a calculation; its failures carry the calculation's name.
TUnitResult Calculated(const char* Name, const std::function<TUnitResult()>& Calc) {
  try {
    return Calc();
  } catch (const std::exception& e) {
    // The original exception type is lost here; callers see EJobAbort with the old message at its
    // end.
    throw EJobAbort(std::string(Name) + " failed. " + e.what());
  }
}

TUnitResult GreatCircleCourseCommand(const TRequestView& Request) {
  // The points are read outside Calculated, so a bad parameter keeps its plain message, without
  // the calculation's name.
  const TPoints p = ReadPoints(Request);
  return Calculated("CalcGreatCircleCourse", [&] {
    long double distance = 0, course = 0;
    CalcGreatCircleCourse(p.Lat1, p.Lon1, p.Lat2, p.Lon2, distance, course);
    // Distance and course are both angles in radians; the reply gives each as it is and once more
    // converted, so a course of pi/2 also appears as 90 degrees.
    return TUnitResult{{"Distance", FloatToText(distance)},
                       {"DistanceNM", FloatToText(RadianToNM(distance))},
                       {"Course", FloatToText(course)},
                       {"CourseDeg", FloatToText(RadianToDegree(course))}};
  });
}

TUnitResult HubenyDistanceCommand(const TRequestView& Request) {
  const TPoints p = ReadPoints(Request);
  return Calculated("CalcHubenyDistance", [&] {
    return TUnitResult{{"Distance", FloatToText(CalcHubenyDistance(p.Lat1, p.Lon1, p.Lat2, p.Lon2))}};
  });
}

// ---- KnotToKPH ----

TUnitResult KnotToKPHCommand(const TRequestView& Request) {
  const std::string value = Request.Raw("Value");
  // An empty Value gets "parameter error" before any number parsing is tried.
  if (value.empty()) ParameterError();
  return {{"Value", FloatToText(TextToFloat(value) * angle::KnotFactor)}};
}

}  // namespace

void UtcToLocal(std::string_view UTCDate, std::string_view UTCTime, std::string& LocalDate,
                std::string& LocalTime) {
  // "010724" with "093005" reads as 1 July 2024, 09:30:05. Characters after the sixth are ignored,
  // so "093005.00" gives the same time.
  const int day = TextToInt(TwoAt(UTCDate, 0));
  const int month = TextToInt(TwoAt(UTCDate, 2));
  const int year = 2000 + TextToInt(TwoAt(UTCDate, 4));
  const int hour = TextToInt(TwoAt(UTCTime, 0));
  const int minute = TextToInt(TwoAt(UTCTime, 2));
  const int second = TextToInt(TwoAt(UTCTime, 4));

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // The ranges are tested on the plain ints because the casts above lose a minus sign. ymd.ok()
  // adds the month lengths and leap years: "290224" passes and "290223" is refused. A second of 60
  // is refused too.
  if (month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok() || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    char text[96];
    // The numbers are printed as parsed, so "320124" is reported as 2024/01/32.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    throw kovel::EConvertError(std::string("'") + text + "' is not a valid date and time");
  }
  const sys_seconds utc = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
  // The zone's offset at that moment, from the time zone data: a summer
  // date converts with summer time whatever the date today.
  const std::time_t t = static_cast<std::time_t>(utc.time_since_epoch().count());
  std::tm local{};
  // localtime_r fills this call's own tm, so requests running at once do not share localtime's
  // static buffer.
  if (localtime_r(&t, &local) == nullptr) {
    throw EJobAbort("Failed attempting to retrieve time zone information.");
  }
  // Date and time come from the same local value, so the day turns with the hour: in a zone nine
  // hours ahead, "311224" and "200000" give 2025/01/01 and 05:00:00. The outputs are set only
  // here, after every check has passed.
  const kovel::TCalendar c = kovel::TCalendar::FromTm(local);
  LocalDate = c.Format("yyyy/mm/dd");
  LocalTime = c.Format("hh:nn:ss");
}

TUnitResult RunUnitCommand(const std::string& Command, const TRequestView& Request) {
  if (Command == "UTCToLocal") return UTCToLocalCommand(Request);
  if (Command == "AngleConvert") return AngleConvertCommand(Request);
  if (Command == "GreatCircleCourse") return GreatCircleCourseCommand(Request);
  if (Command == "HubenyDistance") return HubenyDistanceCommand(Request);
  if (Command == "KnotToKPH") return KnotToKPHCommand(Request);
  throw EJobAbort("unknown command");
}

}  // namespace castra
