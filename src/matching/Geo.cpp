/*
 * Haversine distances, and projection of a point onto a segment in a flat frame scaled at the
 * segment's first end.
 */
#include "matching/Geo.h"

#include <cmath>

namespace ridgeloom::Geo {

double distance(double lat1, double lon1, double lat2, double lon2)
{
    return distanceWithCosines(lat1, lon1, lat2, lon2, cosineOfLatitude(lat1), cosineOfLatitude(lat2));
}

double distanceWithCosines(double lat1, double lon1, double lat2, double lon2, double cos1, double cos2)
{
    const double dPhi = radians(lat2 - lat1);
    const double dLambda = radians(lon2 - lon1);
    const double sPhi = std::sin(dPhi / 2.0);
    const double sLambda = std::sin(dLambda / 2.0);
    // a is the haversine of the central angle, and the diameter times asin(sqrt(a)) is the arc
    // length. For one degree of latitude, sPhi ≈ 0.0087265, which gives about 111,195 m.
    const double a = sPhi * sPhi + cos1 * cos2 * (sLambda * sLambda);
    double c = std::sqrt(a);
    if (c > 1.0) // rounding near antipodes must not leave the arcsine's domain
        c = 1.0;
    return earthDiameter * std::asin(c);
}

Projection projectWithScale(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b, double k)
{
    const Foot f = foot(p, a, b, k);
    const LocationCoordinate2D q = footDegrees(a, f, k);
    Projection r;
    r.distance = f.distance;
    r.t = f.t;
    r.latitude = q.latitude;
    r.longitude = q.longitude;
    return r;
}

Projection projectOntoSegment(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b)
{
    // The longitude scale comes from A's latitude alone.
    return projectWithScale(p, a, b, metersPerDegreeLongitude(a.latitude));
}

} // namespace ridgeloom::Geo
