// Script functions for dates, 32-bit integers and GPS positions. Dates
// and bits are computed here, in whole numbers; coordinates go through
// CONVERT's angle helpers directly, distance, course and the UTC
// conversion through CONVERT requests.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Castra/data/ConvertAngles.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/ScriptDates.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"

namespace castra::script {

namespace {

// --- bits ---

uint32_t Bits(const TScriptCallFrame& F, int i) { return static_cast<uint32_t>(F.Int(i)); }

int PushBits(const TScriptCallFrame& F, uint32_t Value) {
  F.PushInt(static_cast<int32_t>(Value));
  return 1;
}

// The bit functions answer a failure with 0 (bit_tohex with ""), logged
// under LogName.
template <class TBody>
int BitResult(TScriptCallFrame& F, const char* LogName, bool Text, TBody Body) {
  try {
    return Body();
  } catch (const std::exception& e) {
    lua_settop(F.L(), F.Count());
    F.Log(std::string(LogName) + ":*EXCEPTION* " + e.what());
    if (Text) {
      F.PushText("");
    } else {
      F.PushInt(0);
    }
    return 1;
  }
}

enum class TFold { And, Or, Xor };

int FoldBits(TScriptCallFrame& F, TFold Op) {
  if (F.Count() < 1) F.CountError();
  return BitResult(F, F.Name(), false, [&] {
    uint32_t v = Bits(F, 1);
    for (int i = 2; i <= F.Count(); ++i) {
      uint32_t x = Bits(F, i);
      v = Op == TFold::And ? v & x : Op == TFold::Or ? v | x : v ^ x;
    }
    return PushBits(F, v);
  });
}

CASTRA_SCRIPT_FUNCTION(bit_rshift) {
  F.ExpectCount(2);
  return BitResult(F, F.Name(), false, [&] { return PushBits(F, Bits(F, 1) >> (Bits(F, 2) & 31)); });
}

CASTRA_SCRIPT_FUNCTION(bit_lshift) {
  F.ExpectCount(2);
  return BitResult(F, F.Name(), false, [&] { return PushBits(F, Bits(F, 1) << (Bits(F, 2) & 31)); });
}

CASTRA_SCRIPT_FUNCTION(bit_and) { return FoldBits(F, TFold::And); }
CASTRA_SCRIPT_FUNCTION(bit_or) { return FoldBits(F, TFold::Or); }
CASTRA_SCRIPT_FUNCTION(bit_xor) { return FoldBits(F, TFold::Xor); }

CASTRA_SCRIPT_FUNCTION(bit_not) {
  F.ExpectCount(1);
  return BitResult(F, F.Name(), false, [&] { return PushBits(F, ~Bits(F, 1)); });
}

// bit_tohex(x[, digits]): upper-case hex of the 32-bit value, padded with
// zeros to at least digits digits (at most 64: the text a script asks for
// stays small).
CASTRA_SCRIPT_FUNCTION(bit_tohex) {
  if (F.Count() < 1 || F.Count() > 2) F.CountError("bin_tohex");
  return BitResult(F, "bin_tohex", true, [&] {
    static const char digits[] = "0123456789ABCDEF";
    uint32_t v = Bits(F, 1);
    int width = std::clamp(F.Given(2) ? F.Int(2) : 1, 1, 64);
    std::string hex;
    do {
      hex.insert(hex.begin(), digits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    if (static_cast<int>(hex.size()) < width) hex.insert(0, static_cast<size_t>(width) - hex.size(), '0');
    F.PushText(hex);
    return 1;
  });
}

// --- dates ---

// A date part: the lowest 16 bits of the whole number.
int DatePart(const TScriptCallFrame& F, int i) { return static_cast<uint16_t>(F.Int(i)); }

TMoment MomentArgs(const TScriptCallFrame& F, int First, bool WithTime) {
  TMoment m;
  m.Year = DatePart(F, First);
  m.Month = DatePart(F, First + 1);
  m.Day = DatePart(F, First + 2);
  if (WithTime) {
    m.Hour = DatePart(F, First + 3);
    m.Minute = DatePart(F, First + 4);
    m.Second = DatePart(F, First + 5);
  }
  return m;
}

int PushMoment(TScriptCallFrame& F, const TMoment& M, bool WithTime) {
  F.BeginResults();
  F.PushTrue();
  for (int part : {M.Year, M.Month, M.Day}) F.PushInt(part);
  if (!WithTime) return 4;
  for (int part : {M.Hour, M.Minute, M.Second}) F.PushInt(part);
  return 7;
}

int PushValue(TScriptCallFrame& F, int64_t Value) {
  F.BeginResults();
  F.PushTrue();
  F.PushInt(Value);
  return 2;
}

CASTRA_SCRIPT_FUNCTION(str_to_datetime) {
  F.ExpectCount(1);
  return PushMoment(F, StrToMoment(F.Plain(1)), true);
}

// seconds_between(moment 1, moment 2): the signed whole seconds from the
// first to the second.
CASTRA_SCRIPT_FUNCTION(seconds_between) {
  F.ExpectCount(12);
  const int64_t span = EncodeMoment(MomentArgs(F, 7, true)) - EncodeMoment(MomentArgs(F, 1, true));
  if (span >= INT32_MAX || span <= -static_cast<int64_t>(INT32_MAX)) throw std::runtime_error("integer overflow");
  return PushValue(F, span);
}

CASTRA_SCRIPT_FUNCTION(inc_second) {
  F.ExpectCount(7);
  const int64_t moment = EncodeMoment(MomentArgs(F, 2, true)) + F.Int(1);
  return PushMoment(F, DecodeMoment(moment), true);
}

CASTRA_SCRIPT_FUNCTION(inc_day) {
  F.ExpectCount(4);
  const int64_t moment = EncodeMoment(MomentArgs(F, 2, false)) + static_cast<int64_t>(F.Int(1)) * 86400;
  return PushMoment(F, DecodeMoment(moment), false);
}

// days_in_month(year, month): 28 to 31; a month outside 1 to 12 fails.
CASTRA_SCRIPT_FUNCTION(days_in_month) {
  F.ExpectCount(2);
  const int days = DaysInMonth(DatePart(F, 1), DatePart(F, 2));
  if (days == 0) throw EDateError("Invalid argument to date encode");
  return PushValue(F, days);
}

CASTRA_SCRIPT_FUNCTION(day_of_week) {
  F.ExpectCount(3);
  return PushValue(F, DayOfWeek(EncodeMoment(MomentArgs(F, 1, false))));
}

// --- GPS ---

enum class TUnit { Deg, Rad, Dmm, Dms };

TUnit UnitArg(const TScriptCallFrame& F) {
  const std::string unit = F.Plain(1);
  if (unit == "deg") return TUnit::Deg;
  if (unit == "rad") return TUnit::Rad;
  if (unit == "dmm") return TUnit::Dmm;
  if (unit == "dms") return TUnit::Dms;
  throw EAngleError("parameter error");
}

// gps_coordinate_dmm(unit, lat, lon[, lat compass, lon compass]): true,
// lat and lon as ddmm.m and their compass letters.
CASTRA_SCRIPT_FUNCTION(gps_coordinate_dmm) {
  if (F.Count() != 3 && F.Count() != 5) F.CountError();
  const TUnit unit = UnitArg(F);
  long double lat = F.Number(2), lon = F.Number(3);
  std::string latC = F.Plain(4), lonC = F.Plain(5);
  switch (unit) {
    case TUnit::Rad:
      lat = RadianToDegree(lat);
      lon = RadianToDegree(lon);
      [[fallthrough]];
    case TUnit::Deg:
      lat = DegreeToDMM("lat", lat, latC);
      lon = DegreeToDMM("lon", lon, lonC);
      break;
    case TUnit::Dmm:
      break;
    case TUnit::Dms:
      lat = DMSToDMM(lat);
      lon = DMSToDMM(lon);
      break;
  }
  F.BeginResults();
  F.PushTrue();
  F.PushNumber(static_cast<double>(lat));
  F.PushNumber(static_cast<double>(lon));
  F.PushText(latC);
  F.PushText(lonC);
  return 5;
}

// gps_coordinate_deg(unit, lat, lon[, lat compass, lon compass]): true and
// the signed degrees; dmm and dms need their compasses.
CASTRA_SCRIPT_FUNCTION(gps_coordinate_deg) {
  if (F.Count() != 3 && F.Count() != 5) F.CountError();
  const TUnit unit = UnitArg(F);
  long double lat = F.Number(2), lon = F.Number(3);
  std::string kind;
  switch (unit) {
    case TUnit::Deg:
      break;
    case TUnit::Rad:
      lat = RadianToDegree(lat);
      lon = RadianToDegree(lon);
      break;
    case TUnit::Dmm:
      lat = DMMToDegree(F.Plain(4), lat, kind);
      lon = DMMToDegree(F.Plain(5), lon, kind);
      break;
    case TUnit::Dms:
      lat = DMSToDegree(F.Plain(4), lat, kind);
      lon = DMSToDegree(F.Plain(5), lon, kind);
      break;
  }
  F.BeginResults();
  F.PushTrue();
  F.PushNumber(static_cast<double>(lat));
  F.PushNumber(static_cast<double>(lon));
  return 3;
}

// A CONVERT reply value as a number.
double ReplyNumber(const kovel::TSubReply& Reply, const char* Name) {
  return static_cast<double>(TextToFloat(TScriptCallFrame::ReplyText(Reply, Name)));
}

// gps_distance_course(unit, lat1, lon1, lat2, lon2[, four compasses]):
// true, the distance in metres (Hubeny) and the initial course in degrees.
CASTRA_SCRIPT_FUNCTION(gps_distance_course) {
  if (F.Count() != 5 && F.Count() != 9) F.CountError();
  std::vector<kovel::TNameValue> elements = {{"Unit", F.Plain(1)}};
  const char* const coordinates[] = {"Lat1", "Lon1", "Lat2", "Lon2"};
  for (int i = 0; i < 4; ++i) elements.emplace_back(coordinates[i], FloatToText(F.Number(2 + i)));
  if (F.Count() == 9) {
    const char* const compasses[] = {"Lat1Compass", "Lon1Compass", "Lat2Compass", "Lon2Compass"};
    for (int i = 0; i < 4; ++i) elements.emplace_back(compasses[i], F.Plain(6 + i));
  }
  kovel::TSubReply course = F.Call("CONVERT", "GreatCircleCourse", elements);
  if (!course.Ok) throw std::runtime_error("GreatCircleCourse failed, " + course.RawErrorText);
  const double courseDeg = ReplyNumber(course, "CourseDeg");
  kovel::TSubReply distance = F.Call("CONVERT", "HubenyDistance", elements);
  if (!distance.Ok) throw std::runtime_error("HubenyDistance failed, " + distance.RawErrorText);
  const double metres = ReplyNumber(distance, "Distance");
  F.BeginResults();
  F.PushTrue();
  F.PushNumber(metres);
  F.PushNumber(courseDeg);
  return 3;
}

// gps_utc_to_local(DDMMYY, HHMMSS): true, "yyyy/mm/dd" and "hh:nn:ss" of
// the moment in local time.
CASTRA_SCRIPT_FUNCTION(gps_utc_to_local) {
  F.ExpectCount(2);
  kovel::TSubReply r = F.Call("CONVERT", "UTCToLocal", {{"UTCDate", F.Plain(1)}, {"UTCTime", F.Plain(2)}});
  if (!r.Ok) throw std::runtime_error("UTCToLocal failed, " + r.RawErrorText);
  F.BeginResults();
  F.PushTrue();
  F.PushText(F.ReplyText(r, "LocalDate"));
  F.PushText(F.ReplyText(r, "LocalTime"));
  return 3;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptDateBitGpsFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"day_of_week", &day_of_week},
      {"days_in_month", &days_in_month},
      {"inc_day", &inc_day},
      {"inc_second", &inc_second},
      {"str_to_datetime", &str_to_datetime},
      {"seconds_between", &seconds_between},
      {"bit_tohex", &bit_tohex},
      {"bit_not", &bit_not},
      {"bit_or", &bit_or},
      {"bit_and", &bit_and},
      {"bit_xor", &bit_xor},
      {"bit_lshift", &bit_lshift},
      {"bit_rshift", &bit_rshift},
      {"gps_utc_to_local", &gps_utc_to_local},
      {"gps_distance_course", &gps_distance_course},
      {"gps_coordinate_deg", &gps_coordinate_deg},
      {"gps_coordinate_dmm", &gps_coordinate_dmm},
  };
  return table;
}

}  // namespace castra::script
