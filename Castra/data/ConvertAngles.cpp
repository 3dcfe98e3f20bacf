#include "Castra/data/ConvertAngles.h"

#include <cctype>
#include <cmath>

namespace castra {

namespace {

long double Int(long double x) { return std::trunc(x); }
long double Frac(long double x) { return x - std::trunc(x); }

[[noreturn]] void ParameterError() { throw EAngleError("parameter error"); }

// Rounds to nine decimals: divide by 1e-9, add one half, truncate toward
// zero, multiply by 1e-9.
long double Round9(long double x) { return std::trunc(x / 1e-9L + 0.5L) * 1e-9L; }

// Splits unsigned degrees into the compass letter and the checked range.
void CompassOf(const std::string& LatLon, long double Degrees, std::string& Compass) {
  if (LatLon == "lat") {
    CheckLatitude(Degrees);
    Compass = Degrees < 0 ? "S" : "N";
  } else if (LatLon == "lon") {
    CheckLongitude(Degrees);
    Compass = Degrees < 0 ? "W" : "E";
  } else if (LatLon.empty()) {
    Compass.clear();
  } else {
    ParameterError();
  }
}

// Gives unsigned Degrees its sign and kind from the compass text.
long double SignByCompass(const std::string& Compass, long double Degrees, std::string& LatLon) {
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Compass[0])));
  if (letter == 'N' || letter == 'S') {
    CheckLatitude(Degrees);
    LatLon = "lat";
  } else if (letter == 'E' || letter == 'W') {
    CheckLongitude(Degrees);
    LatLon = "lon";
  }
  return (letter == 'N' || letter == 'E') ? Degrees : -Degrees;
}

}  // namespace

void CheckLatitude(long double Degrees) {
  if (!(std::fabs(Degrees) <= 90 + angle::LimitSlackDeg)) throw EAngleError("latitude error");
}

void CheckLongitude(long double Degrees) {
  if (!(std::fabs(Degrees) <= 180 + angle::LimitSlackDeg)) throw EAngleError("longitude error");
}

long double DMSToDMM(long double Dms) {
  if (Dms < 0) ParameterError();
  const long double d = Int(Dms / 10000);
  const long double m = Int((Dms - 10000 * d) / 100);
  const long double s = Dms - 10000 * d - 100 * m;
  return 100 * d + m + s / 60;
}

long double DMMToDMS(long double Dmm) {
  if (Dmm < 0) ParameterError();
  const long double d = Int(Dmm / 100);
  const long double r = Dmm - 100 * d;
  return 10000 * d + 100 * Int(r) + 60 * Frac(r);
}

long double DegreeToDMS(const std::string& LatLon, long double Degrees, std::string& Compass) {
  CompassOf(LatLon, Degrees, Compass);
  const long double d = Int(Degrees);
  const long double f = 60 * Frac(std::fabs(Degrees));
  const long double m = Int(f);
  const long double s = 60 * Frac(f);
  return 10000 * std::fabs(d) + 100 * m + s;
}

long double DegreeToDMM(const std::string& LatLon, long double Degrees, std::string& Compass) {
  CompassOf(LatLon, Degrees, Compass);
  const long double d = Int(Degrees);
  return 100 * std::fabs(d) + 60 * Frac(std::fabs(Degrees));
}

long double DMMToDegree(const std::string& Compass, long double Dmm, std::string& LatLon) {
  if (Compass.empty() || Dmm < 0) ParameterError();
  const long double d = Int(Dmm / 100);
  const long double f = (Dmm - 100 * d) / 60;
  return SignByCompass(Compass, d + f, LatLon);
}

long double DMSToDegree(const std::string& Compass, long double Dms, std::string& LatLon) {
  if (Compass.empty() || Dms < 0) ParameterError();
  const long double d = Int(Dms / 10000);
  const long double m = Int((Dms - 10000 * d) / 100);
  const long double degrees = d + m / 60 + (Dms - 10000 * d - 100 * m) / 3600;
  return SignByCompass(Compass, degrees, LatLon);
}

long double DegreeToRadian(long double Degrees) { return Degrees * angle::Pi / 180; }

long double RadianToDegree(long double Radians) { return Radians * 180 / angle::Pi; }

long double RadianToNM(long double Radians) { return Radians * 180 * 60 / angle::Pi; }

long double CalcHubenyDistance(long double Lat1, long double Lon1, long double Lat2,
                               long double Lon2) {
  const long double dLat = Lat1 - Lat2;
  const long double dLon = Lon1 - Lon2;
  const long double p = (Lat1 + Lat2) / 2;
  const long double sinP = std::sin(p);
  const long double w = std::sqrt(1 - angle::EccentricitySquared * sinP * sinP);
  const long double m = angle::MeridianNumerator / (w * w * w);
  const long double n = angle::EquatorialRadius / w;
  const long double y = m * dLat;
  const long double x = n * std::cos(p) * dLon;
  return std::sqrt(y * y + x * x);
}

void CalcGreatCircleCourse(long double Lat1, long double Lon1, long double Lat2, long double Lon2,
                           long double& DistanceRad, long double& Course) {
  const long double sLat = std::sin((Lat1 - Lat2) / 2);
  const long double sLon = std::sin((Lon1 - Lon2) / 2);
  long double h = sLat * sLat + std::cos(Lat1) * std::cos(Lat2) * sLon * sLon;
  // Rounding can push the haversine of antipodal points past 1, where the
  // arc sine has no value.
  if (h > 1) h = 1;
  if (h < 0) h = 0;
  const long double d = 2 * std::asin(std::sqrt(h));
  DistanceRad = d;

  const long double cosLat1 = Round9(std::cos(Lat1));
  if (Lat1 == Lat2 && Lon1 == Lon2) {
    Course = 0;
  } else if (Lat1 > 0 && cosLat1 == 0) {
    Course = angle::Pi;  // from the north pole every course is south
  } else if (Lat1 < 0 && cosLat1 == 0) {
    Course = 0;  // from the south pole every course is north
  } else if (Round9(std::sin(d)) == 0 && d > angle::Pi / 2) {
    // Antipodal points: every great circle through the start reaches the
    // destination, and the formula below divides by zero. North is as good
    // a course as any.
    Course = 0;
  } else {
    long double x = Round9((std::sin(Lat2) - std::sin(Lat1) * std::cos(d)) /
                           (std::sin(d) * std::cos(Lat1)));
    // Points a few millimetres apart leave x a rounding error beyond 1,
    // or no number at all where the arc rounds to nothing.
    if (!std::isfinite(x)) x = 1;
    if (x > 1) x = 1;
    if (x < -1) x = -1;
    const long double a = std::acos(x);
    Course = std::sin(Lon2 - Lon1) >= 0 ? a : angle::TwoPi - a;
    if (Course >= angle::TwoPi) Course = 0;  // due north, from the west side
  }
}

}  // namespace castra
