#pragma once

#include <cmath>
#include <vector>

#include "matching/Geo.h"
#include "store/RoutePoint.h"

namespace ridgeloom::test {

// Degrees of latitude that span `meters` along a meridian.
inline double latitudeDegrees(double meters)
{
    return meters / (Geo::earthDiameter / 2.0) * 180.0 / Geo::pi;
}

inline RoutePoint point(double seconds, double northMeters = 0.0, double altitude = 0.0)
{
    return {Uuid::random(), {latitudeDegrees(northMeters), 8.0}, altitude, Date(seconds)};
}

inline HeartRateSample heartRate(double seconds, double bpm)
{
    return {Uuid::random(), Date(seconds), bpm};
}

// Points at the given times, moving north at a steady 5 m/s of clock time.
inline std::vector<RoutePoint> routeAt(const std::vector<double>& seconds)
{
    std::vector<RoutePoint> route;
    for (double s : seconds) route.push_back(point(s, 5.0 * s));
    return route;
}

} // namespace ridgeloom::test
