// The CONVERT unit commands and the number texts they read and write:
// the examples the service documents, the refusals, and the cases that
// used to answer wrongly (fractions of a degree beyond the limits, the
// course between antipodal points, the zone offset of another season).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "Castra/data/ConvertAngles.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/convert/ConvertUnits.h"
#include "ConvertRequest.h"
#include "support/LocalZone.h"

using namespace castra;
using convert_test::ConvertRequest;
using convert_test::Elements;

namespace {

// The reply elements of a command, or {"error": text} when it fails.
std::map<std::string, std::string> Answer(const std::string& Command, const Elements& Values) {
  // The document is held in a local because the view made below reads from it and must not outlive
  // it.
  pugi::xml_document doc = ConvertRequest(Command, Values);
  std::map<std::string, std::string> out;
  try {
    // RunUnitCommand finishes before the first pair is stored, so when it throws the map holds the
    // error alone and no partial values. As a map, it drops the order of the reply.
    for (const auto& [name, value] : RunUnitCommand(Command, TRequestView(doc))) out[name] = value;
  } catch (const std::exception& e) {
    out["error"] = e.what();
  }
  return out;
}

// "(no error)" stands for a success, so a command that ought to fail and doesn't compares unequal
// to each expected text and shows up plainly in the failure output.
std::string Error(const std::string& Command, const Elements& Values) {
  auto r = Answer(Command, Values);
  return r.count("error") ? r["error"] : "(no error)";
}

}  // namespace

TEST(ConvertNumberText, GeneralFormatWithFifteenDigits) {
  // Fifteen significant digits are kept and trailing zeros dropped: 35 + 41.5/60 becomes
  // 35.6916666666667 (2 + 13 digits), and 3541.500000000002 loses its sixteenth digit and ends as
  // 3541.5. The exponent form begins at 1E15, where the integer part has sixteen digits, and below
  // 0.00001.
  const std::pair<long double, const char*> cases[] = {
      {0, "0"},
      {-0.0L, "0"},
      {18.52L, "18.52"},
      {35 + 41.5L / 60, "35.6916666666667"},
      {3541.500000000002L, "3541.5"},
      {5400, "5400"},
      {123456.7890123456L, "123456.789012346"},
      {999999999999999.0L, "999999999999999"},
      {1e15L, "1E15"},
      {-2.5e20L, "-2.5E20"},
      {0.00001L, "0.00001"},
      {0.0000099L, "9.9E-6"},
      {-1.5e-7L, "-1.5E-7"},
      {0.1L, "0.1"},
      {-42.125L, "-42.125"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToText(value), text) << text;
  // Infinity and NaN have no number text. They raise the same exception type that unreadable text
  // raises in TextToFloat, so one handler covers both directions.
  EXPECT_THROW(FloatToText(INFINITY), kovel::EConvertError);
  EXPECT_THROW(FloatToText(NAN), kovel::EConvertError);
}

TEST(ConvertNumberText, ReadsDecimalNumbersOnly) {
  // Blanks around the number are accepted, and so is a missing digit run on one side of the point.
  // An exponent too small to represent reads as 0, whereas one too large ("1e99999" below) is
  // refused.
  const std::pair<const char*, long double> good[] = {
      {" 1.5 ", 1.5L}, {"+2", 2}, {"-3e2", -300}, {".5", 0.5L}, {"5.", 5}, {"1E-3", 0.001L}, {"0", 0},
      {"1e-99999", 0},
  };
  // The comparison is exact: where long double is wider than double, reading through a double
  // would give a different value for 1E-3 and fail.
  for (const auto& [text, value] : good) EXPECT_EQ(TextToFloat(text), value) << text;
  // "inf", "nan" and "0x10" are texts the C library's own number readers accept, so they show that
  // the reader checks the form itself.
  for (const char* bad : {"", " ", "abc", "1,5", "inf", "nan", "0x10", "1e", "1e99999", "1.2.3", "- 1"}) {
    // A try block rather than EXPECT_THROW, because the message is checked along with the type.
    try {
      TextToFloat(bad);
      ADD_FAILURE() << "'" << bad << "' was read";
    } catch (const kovel::EConvertError& e) {
      // The message quotes the input as it came, blanks included: a single space is reported as "'
      // '".
      EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid floating point value");
    }
  }
}

TEST(ConvertAngle, ConvertsBetweenTheFourNotations) {
  // outName is the reply's second element: LatLon when the target is deg or rad, Compass when it
  // is dmm or dms.
  struct Case {
    const char *value, *from, *to, *latLon, *compass;
    const char *outValue, *outName, *outText;
  };
  // In dmm the last two integer digits are minutes: 3541.5 is 35 degrees 41.5 minutes, 35 +
  // 41.5/60 = 35.6916666666667, and "S" makes it negative. In dms two digits each go to minutes
  // and seconds: -0.5 degrees is 0 degrees 30 minutes 00 seconds, "3000" with "S". From deg to deg
  // the text itself comes back, so "35.50" keeps its zero.
  const Case cases[] = {
      {"3541.5", "dmm", "deg", "", "N", "35.6916666666667", "LatLon", "lat"},
      {"3541.5", "dmm", "deg", "", "S", "-35.6916666666667", "LatLon", "lat"},
      {"13915", "dmm", "deg", "", "W", "-139.25", "LatLon", "lon"},
      {"35.6916666666667", "deg", "dmm", "lat", "", "3541.5", "Compass", "N"},
      {"-0.5", "deg", "dms", "lat", "", "3000", "Compass", "S"},
      {"139.25", "deg", "dms", "lon", "", "1391500", "Compass", "E"},
      {"35.5", "deg", "dmm", "", "", "3530", "Compass", ""},
      {"35.50", "deg", "deg", "lat", "", "35.50", "LatLon", "lat"},
      {"180", "deg", "rad", "lon", "", "3.14159265358979", "LatLon", "lon"},
      {"1.5707963267949", "rad", "deg", "", "", "90.0000000000002", "LatLon", ""},
      // The 15-digit radians of the pole are the pole.
      {"1.5707963267949", "rad", "dmm", "lat", "", "9000.00000000001", "Compass", "N"},
      {"354130", "dms", "dmm", "", "N", "3541.5", "Compass", "N"},
      {"3541.5", "dmm", "dms", "", "", "354130", "Compass", ""},
      {"3541.5", "dmm", "dmm", "", "E", "3541.5", "Compass", "E"},
      {"354130", "dms", "rad", "", "N", "0.622937098857643", "LatLon", "lat"},
  };
  for (const Case& c : cases) {
    auto r = Answer("AngleConvert", {{"Value", c.value},
                                  {"UnitFrom", c.from},
                                  {"UnitTo", c.to},
                                  {"LatLon", c.latLon},
                                  {"Compass", c.compass}});
    const std::string what = std::string(c.value) + " " + c.from + " -> " + c.to;
    // The streamed r["error"] is evaluated only on failure, so it adds no empty entry to the map
    // whose size is checked below.
    ASSERT_EQ(r.count("error"), 0u) << what << ": " << r["error"];
    EXPECT_EQ(r["Value"], c.outValue) << what;
    EXPECT_EQ(r[c.outName], c.outText) << what;
    // If the reply carried the other name in place of outName, the lookup above would have added
    // outName as a third entry, and this count would fail.
    EXPECT_EQ(r.size(), 2u) << what;
  }
}

TEST(ConvertAngle, RefusesWhatIsNoAngle) {
  struct Case {
    const char *value, *from, *to, *latLon, *compass, *error;
  };
  // Unit names are case-sensitive here, and so is the compass. The sign of a dmm or dms value
  // lives in its compass, which is why a negative number is refused and why going to deg without a
  // compass is an error, although dmm to dms works without one.
  const Case cases[] = {
      {"", "deg", "rad", "", "", "parameter error"},
      {"1", "DEG", "rad", "", "", "parameter error"},
      {"1", "deg", "", "", "", "parameter error"},
      {"1", "deg", "rad", "latitude", "", "parameter error"},
      {"abc", "deg", "deg", "", "", "'abc' is not a valid floating point value"},
      {"3541.5", "dmm", "deg", "", "n", "parameter error"},
      {"3541.5", "dmm", "deg", "", "", "parameter error"},
      {"-1", "dmm", "dms", "", "", "parameter error"},
      {"-1", "dms", "dmm", "", "", "parameter error"},
      {"-3541.5", "dmm", "deg", "", "N", "parameter error"},
      {"91", "deg", "dmm", "lat", "", "latitude error"},
      {"181", "deg", "dms", "lon", "", "longitude error"},
      // Fractions of a degree count: 90.5 is beyond the pole, 180.9
      // beyond the date line, whatever the target notation.
      {"90.5", "deg", "dmm", "lat", "", "latitude error"},
      {"-90.5", "deg", "deg", "lat", "", "latitude error"},
      {"180.9", "deg", "rad", "lon", "", "longitude error"},
      {"1.6", "rad", "dms", "lat", "", "latitude error"},
      {"9030", "dmm", "deg", "", "S", "latitude error"},
      {"903000", "dms", "dmm", "", "N", "latitude error"},
      {"18030", "dmm", "rad", "", "W", "longitude error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error("AngleConvert", {{"Value", c.value},
                                     {"UnitFrom", c.from},
                                     {"UnitTo", c.to},
                                     {"LatLon", c.latLon},
                                     {"Compass", c.compass}}),
              c.error)
        << c.value << " " << c.from << " -> " << c.to;
  }
}

TEST(ConvertAngle, PlainFunctionsForTheScriptEngine) {
  std::string compass;
  // The compass is an output: the sign of the degrees moves into the letter, and the number comes
  // back without it, as -139.25 gives 13915 and "W" below.
  EXPECT_NEAR(static_cast<double>(DegreeToDMM("lat", 35.5L, compass)), 3530, 1e-9);
  EXPECT_EQ(compass, "N");
  EXPECT_NEAR(static_cast<double>(DegreeToDMM("lon", -139.25L, compass)), 13915, 1e-9);
  EXPECT_EQ(compass, "W");
  std::string kind = "unchanged";
  // Here the first argument is the compass. "x" is not refused: the result is negative, and kind
  // keeps what the caller had put there.
  EXPECT_NEAR(static_cast<double>(DMMToDegree("x", 3530, kind)), -35.5, 1e-12);
  EXPECT_EQ(kind, "unchanged");  // no hemisphere letter, no kind
  EXPECT_NEAR(static_cast<double>(DMSToDegree("north", 353000, kind)), 35.5, 1e-12);
  EXPECT_EQ(kind, "lat");
  // As a kind, by contrast, "x" is refused: without lat or lon there is no choosing between N/S
  // and E/W.
  EXPECT_THROW(DegreeToDMS("x", 1, compass), EAngleError);
  EXPECT_THROW(DMMToDMS(-1), EAngleError);
  // A quarter circle is 90 degrees of 60 nautical miles each, 5400.
  EXPECT_EQ(FloatToText(RadianToNM(angle::Pi / 2)), "5400");
}

TEST(ConvertDistance, GreatCircleDistanceAndCourse) {
  struct Case {
    const char *lat1, *lon1, *lat2, *lon2;
    const char *distance, *distanceNM, *course, *courseDeg;
  };
  // Courses run clockwise from north, so due west is 270 degrees (4.71238898038469) and not -90.
  // From the north pole each way leads south (180), from the south pole north (0), and equal
  // points give 0 throughout.
  const Case cases[] = {
      {"35", "139", "35", "139", "0", "0", "0", "0"},
      {"90", "0", "10", "20", nullptr, nullptr, "3.14159265358979", "180"},
      {"-90", "0", "10", "20", nullptr, nullptr, "0", "0"},
      {"0", "0", "0", "90", "1.5707963267949", "5400", "1.5707963267949", "90"},
      {"0", "0", "0", "-90", "1.5707963267949", "5400", "4.71238898038469", "270"},
      {"0", "0", "10", "0", nullptr, "600", "0", "0"},
      // Antipodal points: every course reaches the destination; the
      // answer is north, never an arithmetic fault.
      {"10", "20", "-10", "-160", "3.14159265358979", "10800", "0", "0"},
      {"0", "0", "0", "180", "3.14159265358979", "10800", "0", "0"},
      {"45", "90", "-45", "-90", "3.14159265358979", "10800", "0", "0"},
  };
  for (const Case& c : cases) {
    auto r = Answer("GreatCircleCourse",
                 {{"Unit", "deg"}, {"Lat1", c.lat1}, {"Lon1", c.lon1}, {"Lat2", c.lat2}, {"Lon2", c.lon2}});
    const std::string what = std::string(c.lat1) + "," + c.lon1 + " -> " + c.lat2 + "," + c.lon2;
    ASSERT_EQ(r.count("error"), 0u) << what << ": " << r["error"];
    // A null expectation means the value is not compared in that row.
    if (c.distance) EXPECT_EQ(r["Distance"], c.distance) << what;
    if (c.distanceNM) EXPECT_EQ(r["DistanceNM"], c.distanceNM) << what;
    EXPECT_EQ(r["Course"], c.course) << what;
    EXPECT_EQ(r["CourseDeg"], c.courseDeg) << what;
  }
}

TEST(ConvertDistance, NearlyAntipodalAndNearlyEqualPointsHaveACourse) {
  // At these distances rounding can push the argument of an inverse trigonometric function
  // slightly past 1, or a divisor to 0. Either would give NaN.
  for (const Elements& points : {
           Elements{{"Lat1", "10"}, {"Lon1", "20"}, {"Lat2", "-10.0000000001"}, {"Lon2", "-160"}},
           Elements{{"Lat1", "10"}, {"Lon1", "20"}, {"Lat2", "10.0000000000001"}, {"Lon2", "20"}},
           Elements{{"Lat1", "89.9999999999"}, {"Lon1", "0"}, {"Lat2", "-89.9999999999"}, {"Lon2", "180"}},
       }) {
    Elements e = points;
    e.push_back({"Unit", "deg"});
    auto r = Answer("GreatCircleCourse", e);
    ASSERT_EQ(r.count("error"), 0u) << r["error"];
    const double course = std::stod(r["Course"]);
    // A NaN course would fail both bounds, since comparisons with NaN are false.
    EXPECT_GE(course, 0);
    // North is 0 and not a full turn. A course a hair below 2 pi would be written with fifteen
    // digits as 6.28318530717959, which is above 2 pi, and would fail here.
    EXPECT_LT(course, 2 * M_PI);
  }
}

TEST(ConvertDistance, HubenyOverOneDegreeAtTheEquator) {
  auto lat = Answer("HubenyDistance", {{"Unit", "deg"}, {"Lat1", "0"}, {"Lon1", "0"}, {"Lat2", "1"}, {"Lon2", "0"}});
  auto lon = Answer("HubenyDistance", {{"Unit", "deg"}, {"Lat1", "0"}, {"Lon1", "0"}, {"Lat2", "0"}, {"Lon2", "1"}});
  ASSERT_EQ(lat.count("error") + lon.count("error"), 0u);
  // The results are metres on an ellipsoid: near the equator a degree of latitude is shorter than
  // a degree of longitude. On a sphere the two distances would be equal.
  EXPECT_NEAR(std::stod(lat["Distance"]), 110574, 1);
  EXPECT_NEAR(std::stod(lon["Distance"]), 111319, 1);
  EXPECT_EQ(lat.size(), 1u);
  // The same points in radians and in dms with their compasses.
  auto rad = Answer("HubenyDistance", {{"Unit", "rad"}, {"Lat1", "0"}, {"Lon1", "0"}, {"Lat2", "0"},
                                    {"Lon2", "0.0174532925199433"}});
  // The radians are rounded to fifteen digits, so the texts may differ near their end. Nine
  // characters, as in "111319.49", compare them down to the centimetre.
  EXPECT_EQ(rad["Distance"].substr(0, 9), lon["Distance"].substr(0, 9));
  auto dms = Answer("HubenyDistance", {{"Unit", "dms"}, {"Lat1", "0"}, {"Lat1Compass", "N"}, {"Lon1", "0"},
                                    {"Lon1Compass", "E"}, {"Lat2", "0"}, {"Lat2Compass", "S"},
                                    {"Lon2", "10000"}, {"Lon2Compass", "e"}});
  // 10000 in dms is 1 degree 00 minutes 00 seconds, exactly one degree, so the whole text matches.
  // "S" at latitude 0 and a small "e" change nothing.
  EXPECT_EQ(dms["Distance"], lon["Distance"]);
}

TEST(ConvertDistance, CompassesAndUnitsAreChecked) {
  // The edits below go by position: index 2 is Lat1Compass and index 4 is Lon1Compass. Keep the
  // order when adding elements. These commands also take small letters and whole words, which
  // AngleConvert refuses for "n".
  const Elements dmm = {{"Unit", "dmm"},  {"Lat1", "3541.5"}, {"Lat1Compass", "n"},    {"Lon1", "13945"},
                        {"Lon1Compass", "East"}, {"Lat2", "3441"}, {"Lat2Compass", "North"}, {"Lon2", "13530"},
                        {"Lon2Compass", "E"}};
  auto ok = Answer("GreatCircleCourse", dmm);
  EXPECT_EQ(ok.count("error"), 0u) << ok["error"];
  EXPECT_EQ(ok.size(), 4u);

  Elements wrongKind = dmm;
  wrongKind[4].second = "N";  // Lon1Compass names a latitude
  EXPECT_EQ(Error("GreatCircleCourse", wrongKind), "parameter error");
  Elements noCompass = dmm;
  noCompass[2].second = "";
  EXPECT_EQ(Error("HubenyDistance", noCompass), "parameter error");
  // The unit is judged before the coordinates: with Lat1 missing as well, the answer is still
  // about the unit.
  EXPECT_EQ(Error("HubenyDistance", {{"Unit", "km"}}), "parameter error");
  EXPECT_EQ(Error("HubenyDistance", {{"Unit", "deg"}, {"Lat1", "x"}}), "'x' is not a valid floating point value");
  EXPECT_EQ(Error("HubenyDistance", {{"Unit", "deg"}, {"Lat1", "0"}, {"Lon1", "0"}, {"Lat2", "90.01"}, {"Lon2", "0"}}),
            "latitude error");
  EXPECT_EQ(Error("GreatCircleCourse", {{"Unit", "rad"}, {"Lat1", "0"}, {"Lon1", "3.2"}, {"Lat2", "0"}, {"Lon2", "0"}}),
            "longitude error");
  // A missing element reads as empty text, so the absent Lon2 fails as an unreadable number.
  EXPECT_EQ(Error("GreatCircleCourse", {{"Unit", "deg"}, {"Lat1", "0"}, {"Lon1", "0"}, {"Lat2", "0"}}),
            "'' is not a valid floating point value");
}

TEST(ConvertTime, UTCToLocalWithTheOffsetOfThatMoment) {
  {
    // The zone object lasts until its block ends, so the Berlin zone below is set up after this
    // one is gone.
    LocalZone zone("Asia/Tokyo");
    // Dates are day, month, two-digit year, and 99 is read as 2099. Nine hours added to 23:59:59
    // on 31 December lead into the year 2100.
    auto r = Answer("UTCToLocal", {{"UTCDate", "311299"}, {"UTCTime", "235959"}});
    EXPECT_EQ(r["LocalDate"], "2100/01/01");
    EXPECT_EQ(r["LocalTime"], "08:59:59");
    EXPECT_EQ(r.size(), 2u);
  }
  {
    // Summer and winter convert with their own offsets, whatever today is.
    LocalZone zone("Europe/Berlin");
    auto summer = Answer("UTCToLocal", {{"UTCDate", "010724"}, {"UTCTime", "120000"}});
    auto winter = Answer("UTCToLocal", {{"UTCDate", "010124"}, {"UTCTime", "120000"}});
    EXPECT_EQ(summer["LocalDate"] + " " + summer["LocalTime"], "2024/07/01 14:00:00");
    EXPECT_EQ(winter["LocalDate"] + " " + winter["LocalTime"], "2024/01/01 13:00:00");
    // The night of the change to summer time: 00:59:59 and 01:00:00 UTC.
    auto before = Answer("UTCToLocal", {{"UTCDate", "310324"}, {"UTCTime", "005959"}});
    // One second later in UTC the local clock jumps from 01:59:59 to 03:00:00, so the offset must
    // come from the converted moment itself.
    auto after = Answer("UTCToLocal", {{"UTCDate", "310324"}, {"UTCTime", "010000"}});
    EXPECT_EQ(before["LocalTime"], "01:59:59");
    EXPECT_EQ(after["LocalTime"], "03:00:00");
  }
}

TEST(ConvertTime, UTCToLocalRefusesWhatIsNoDate) {
  LocalZone zone("Asia/Tokyo");
  // Parts that are digits but make no date are reported as a whole date and time, and parts that
  // are no digits by the part itself. "3112" has day and month but no year, hence the empty
  // quotes; 2023 has no 29 February.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"320199", "235959", "'2099/01/32 23:59:59' is not a valid date and time"},
      {"290223", "000000", "'2023/02/29 00:00:00' is not a valid date and time"},
      {"311299", "240000", "'2099/12/31 24:00:00' is not a valid date and time"},
      {"ab1299", "235959", "'ab' is not a valid integer value"},
      {"", "235959", "'' is not a valid integer value"},
      {"3112", "235959", "'' is not a valid integer value"},
      {"311299", "", "'' is not a valid integer value"},
  };
  for (const auto& [date, time, error] : cases) {
    EXPECT_EQ(Error("UTCToLocal", {{"UTCDate", date}, {"UTCTime", time}}), error) << date << " " << time;
  }
}

TEST(ConvertUnit, KnotsAndUnknownCommands) {
  // One knot is 1.852 km/h.
  EXPECT_EQ(Answer("KnotToKPH", {{"Value", "10"}})["Value"], "18.52");
  EXPECT_EQ(Answer("KnotToKPH", {{"Value", " 1e3 "}})["Value"], "1852");
  // Here a missing value is a parameter error, unlike a missing coordinate in the distance
  // commands, which is reported as an unreadable number.
  EXPECT_EQ(Error("KnotToKPH", {}), "parameter error");
  EXPECT_EQ(Error("KnotToKPH", {{"Value", "ten"}}), "'ten' is not a valid floating point value");
  EXPECT_EQ(Error("MilesToKPH", {{"Value", "10"}}), "unknown command");
}
