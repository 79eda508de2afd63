#include "matching/Geo.h"

#include <cmath>

namespace ridgeloom::Geo {

namespace {
inline double radians(double degrees) { return degrees * pi / 180.0; }
} // namespace

double distance(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = radians(lat1);
    const double phi2 = radians(lat2);
    const double dPhi = radians(lat2 - lat1);
    const double dLambda = radians(lon2 - lon1);
    const double sPhi = std::sin(dPhi / 2.0);
    const double sLambda = std::sin(dLambda / 2.0);
    const double a = sPhi * sPhi + std::cos(phi1) * std::cos(phi2) * (sLambda * sLambda);
    double c = std::sqrt(a);
    if (c > 1.0) // rounding near antipodes must not leave the arcsine's domain
        c = 1.0;
    return earthDiameter * std::asin(c);
}

double metersPerDegreeLongitude(double latitude)
{
    return std::cos(radians(latitude)) * metersPerDegreeLatitude;
}

Projection projectWithScale(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b, double k)
{
    const double dx = (b.longitude - a.longitude) * k;
    const double dy = (b.latitude - a.latitude) * metersPerDegreeLatitude;
    const double px = (p.longitude - a.longitude) * k;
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
    const double qx = dx * t;
    const double qy = dy * t;
    const double ex = px - qx;
    const double ey = py - qy;
    Projection r;
    r.distance = std::sqrt(ex * ex + ey * ey);
    r.t = t;
    r.latitude = a.latitude + qy / metersPerDegreeLatitude;
    r.longitude = a.longitude + qx / k;
    return r;
}

Projection projectOntoSegment(LocationCoordinate2D p, LocationCoordinate2D a, LocationCoordinate2D b)
{
    return projectWithScale(p, a, b, metersPerDegreeLongitude(a.latitude));
}

} // namespace ridgeloom::Geo
