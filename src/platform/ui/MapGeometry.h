#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ridgeloom {

// A position on the earth in degrees (WGS 84).
struct MapCoordinate {
    double latitude = 0.0;
    double longitude = 0.0;
    friend bool operator==(const MapCoordinate&, const MapCoordinate&) = default;
};

// A visible or wanted area: its centre and its extent in degrees of latitude and longitude.
struct MapRegion {
    MapCoordinate center;
    double latitudeSpan = 0.0;
    double longitudeSpan = 0.0;
    friend bool operator==(const MapRegion&, const MapRegion&) = default;
};

// Web Mercator (the projection of the raster tile layers) over the unit square: x grows east from the
// antimeridian, y grows south from the top of the map (85.0511° N), both 0…1.
namespace WebMercator {

inline constexpr double maximumLatitude = 85.051128779806592;
inline constexpr double tileSize = 256.0;
inline constexpr double earthRadiusMeters = 6378137.0;

inline QPointF project(MapCoordinate c)
{
    const double lat = std::clamp(c.latitude, -maximumLatitude, maximumLatitude) * std::numbers::pi / 180.0;
    const double x = (c.longitude + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0;
    return {x, y};
}

inline MapCoordinate unproject(QPointF p)
{
    const double n = std::numbers::pi * (1.0 - 2.0 * p.y());
    return {std::atan(std::sinh(n)) * 180.0 / std::numbers::pi, p.x() * 360.0 - 180.0};
}

// The side of the whole map in pixels at a (fractional) zoom level.
inline double worldSize(double zoom)
{
    return tileSize * std::exp2(zoom);
}

// Ground metres per pixel at a latitude and zoom level.
inline double metersPerPixel(double latitude, double zoom)
{
    return std::cos(latitude * std::numbers::pi / 180.0) * 2.0 * std::numbers::pi * earthRadiusMeters /
           worldSize(zoom);
}

} // namespace WebMercator
} // namespace ridgeloom
