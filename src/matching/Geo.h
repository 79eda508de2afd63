#pragma once

// Geodesy and the value types shared by the road graph, the matchers and the segment assembler.

#include "platform/time/Date.h"

#include <cmath>
#include <string>
#include <vector>

namespace ridgeloom {

// A position in degrees, north and east positive.
struct LocationCoordinate2D {
    double latitude = 0.0;
    double longitude = 0.0;
};

namespace Geo {

inline constexpr double pi = 3.141592653589793;
inline constexpr double metersPerDegreeLatitude = 111320.0;
// Twice the Earth radius of 6,371,000 m: the great-circle formula multiplies by the diameter.
inline constexpr double earthDiameter = 12742000.0;

inline double radians(double degrees) { return degrees * pi / 180.0; }

// Great-circle (haversine) distance in metres.
double distance(double lat1, double lon1, double lat2, double lon2);
// The same with the cosines of both latitudes already known (cosineOfLatitude of each): the road graph
// computes them once per node.
double distanceWithCosines(double lat1, double lon1, double lat2, double lon2, double cos1, double cos2);

inline double cosineOfLatitude(double latitude) { return std::cos(radians(latitude)); }

// Metres spanned by one degree of longitude at the given latitude.
inline double metersPerDegreeLongitude(double latitude) { return cosineOfLatitude(latitude) * metersPerDegreeLatitude; }

// The nearest point Q of segment AB to P, in a flat frame centred on A.
struct Projection {
    double latitude = 0.0;  // of Q
    double longitude = 0.0; // of Q
    double t = 0.0;         // 0 at A, 1 at B
    double distance = 0.0;  // metres from P to Q
};
Projection projectOntoSegment(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b);

// The first half of a projection: Q in metres east (x) and north (y) of A, t and the distance, for a
// longitude scale of A already known (lonScale must be metersPerDegreeLongitude(a.latitude)). The road
// graph's search works out Q's degrees (footDegrees) only for the edges it keeps.
struct Foot {
    double x = 0.0;
    double y = 0.0;
    double t = 0.0;
    double distance = 0.0;
};
inline Foot foot(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b, double lonScale)
{
    const double dx = (b.longitude - a.longitude) * lonScale;
    const double dy = (b.latitude - a.latitude) * metersPerDegreeLatitude;
    const double px = (p.longitude - a.longitude) * lonScale;
    const double py = (p.latitude - a.latitude) * metersPerDegreeLatitude;
    const double lengthSquared = dx * dx + dy * dy;
    double t = 0.0;
    if (!(lengthSquared < 1e-9)) {
        t = (px * dx + py * dy) / lengthSquared;
        if (1.0 < t)
            t = 1.0;
        if (t < 0.0 || std::isnan(t))
            t = 0.0;
    }
    Foot f;
    f.x = dx * t;
    f.y = dy * t;
    const double ex = px - f.x;
    const double ey = py - f.y;
    f.distance = std::sqrt(ex * ex + ey * ey);
    f.t = t;
    return f;
}
inline LocationCoordinate2D footDegrees(LocationCoordinate2D a, const Foot& f, double lonScale)
{
    return {a.latitude + f.y / metersPerDegreeLatitude, a.longitude + f.x / lonScale};
}

// The whole projection with the longitude scale of A already known (as for foot).
Projection projectWithScale(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b, double lonScale);

} // namespace Geo

// One position fix handed to a matcher.
struct GPSPoint {
    LocationCoordinate2D coordinate;
    Date timestamp;
};

// One stretch of a track attributed to one way name (the raw name of its first step).
struct MatchedSegment {
    std::string name;
    Date start;
    Date end;
    std::vector<LocationCoordinate2D> coordinates;
};

// The tuning of one matching run. The default values are those of a whole-ride match;
// live() is the preset of the detector's replay.
struct MatcherConfig {
    double searchRadius = 40.0;      // metres
    double sigmaZ = 4.07;            // metres
    double beta = 3.0;               // metres
    double maxRouteDistance = 300.0; // metres
    int maxCandidates = 6;
    double minSampleSpacing = 4.0;   // metres; 0 or less keeps every fix
    double minSegmentSeconds = 0.0;  // seconds; 0 or less keeps every stretch

    static constexpr MatcherConfig live()
    {
        MatcherConfig c;
        c.sigmaZ = 3.0;
        c.minSegmentSeconds = 4.0;
        return c;
    }
};

} // namespace ridgeloom
