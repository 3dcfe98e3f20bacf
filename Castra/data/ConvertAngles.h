// Angles, positions and distances for GPS data: the conversions between
// the four angle notations, the Hubeny distance on the GRS80 ellipsoid and
// the great-circle distance and initial course. Plain, re-entrant
// functions in extended precision; the CONVERT commands and the script
// engine's GPS functions both call them.
//
// Notations: "deg" signed decimal degrees (north and east positive),
// "rad" signed radians, "dmm" unsigned ddmm.mmmm (degrees times 100 plus
// minutes), "dms" unsigned ddmmss.ss (degrees times 10000 plus whole
// minutes times 100 plus seconds). In dmm and dms the hemisphere travels
// apart from the number as a compass letter ("N"/"S" for a latitude,
// "E"/"W" for a longitude); in deg and rad the sign carries it and the
// kind of angle is named apart ("lat", "lon" or "").
#pragma once

#include <stdexcept>
#include <string>

namespace castra {

// A check of a conversion failed: "parameter error", "latitude error",
// "longitude error".
class EAngleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace angle {
inline constexpr long double Pi = 3.1415926535897932385L;
inline constexpr long double TwoPi = 6.283185307179586477L;
// GRS80: equatorial radius, first eccentricity squared and a(1 - e^2),
// used as fixed numbers.
inline constexpr long double EquatorialRadius = 6378137.0L;
inline constexpr long double EccentricitySquared = 0.006694380023011997145L;
inline constexpr long double MeridianNumerator = 6335439.3270831663294L;
// km/h per knot.
inline constexpr long double KnotFactor = 1.852L;
// How far beyond 90 (latitude) or 180 (longitude) degrees an angle may lie
// and still count as the limit: the slack of a 15-digit number text, so a
// pole or the date line sent back as the radians a reply gave is taken.
inline constexpr long double LimitSlackDeg = 1e-9L;
}  // namespace angle

long double DMSToDMM(long double Dms);  // "parameter error" below 0
long double DMMToDMS(long double Dmm);  // "parameter error" below 0

// Signed degrees to unsigned dms or dmm with the compass letter ("N"/"S"
// for kind "lat", "E"/"W" for "lon", "" for an empty kind). A kind other
// than those three is a "parameter error"; a latitude beyond 90 degrees is
// a "latitude error", a longitude beyond 180 a "longitude error"
// (fractions of a degree count).
long double DegreeToDMS(const std::string& LatLon, long double Degrees, std::string& Compass);
long double DegreeToDMM(const std::string& LatLon, long double Degrees, std::string& Compass);

// Unsigned dmm or dms with its compass text to signed degrees. The first
// letter of Compass, upper-cased, decides: "N"/"E" positive, any other
// negative; "N"/"S" set LatLon to "lat" and check the latitude range, "E"/"W"
// set "lon" and check the longitude range; other letters leave LatLon as
// it was. An empty compass or a negative value is a "parameter error".
long double DMMToDegree(const std::string& Compass, long double Dmm, std::string& LatLon);
long double DMSToDegree(const std::string& Compass, long double Dms, std::string& LatLon);

long double DegreeToRadian(long double Degrees);
long double RadianToDegree(long double Radians);
// Radians of arc to nautical miles.
long double RadianToNM(long double Radians);

// Raises "latitude error" or "longitude error" for a signed angle in
// degrees beyond its range (with LimitSlackDeg).
void CheckLatitude(long double Degrees);
void CheckLongitude(long double Degrees);

// Distance in metres between two points (radians) by Hubeny's formula.
long double CalcHubenyDistance(long double Lat1, long double Lon1, long double Lat2,
                               long double Lon2);

// Great-circle distance (radians of arc, haversine) and initial course
// (radians clockwise from north, in [0, 2pi)) from point 1 to point 2.
// Always defined: the same point gives course 0, a start at a pole gives
// pi (north pole) or 0 (south pole), and for antipodal points, where every
// course leads to the destination, the course is 0.
void CalcGreatCircleCourse(long double Lat1, long double Lon1, long double Lat2, long double Lon2,
                           long double& DistanceRad, long double& Course);

}  // namespace castra
