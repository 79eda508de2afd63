#pragma once

// Street grids and tracks made up in a local metre frame, for the matching tests.

#include "matching/Geo.h"
#include "matching/OSMWay.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ridgeloom::testing {

// Converts metres east (x) and north (y) of an origin to degrees with the flat-frame scales.
struct LocalFrame {
    double lat0 = 47.0;
    double lon0 = -122.0; // a negative longitude, as in the western hemisphere
    double k = Geo::metersPerDegreeLongitude(47.0);

    OSMWay::Coord way(double x, double y) const { return {lat0 + y / Geo::metersPerDegreeLatitude, lon0 + x / k}; }
    LocationCoordinate2D at(double x, double y) const
    {
        const OSMWay::Coord c = way(x, y);
        return {c.lat, c.lon};
    }
};

inline OSMWay straightWay(const LocalFrame& f, std::optional<std::string> name, double x0, double y0, double x1,
                          double y1, double nodeSpacing)
{
    OSMWay w;
    w.name = std::move(name);
    const double length = std::hypot(x1 - x0, y1 - y0);
    const int steps = std::max(1, static_cast<int>(std::lround(length / nodeSpacing)));
    for (int i = 0; i <= steps; ++i) {
        const double s = static_cast<double>(i) / steps;
        w.coords.push_back(f.way(x0 + (x1 - x0) * s, y0 + (y1 - y0) * s));
    }
    return w;
}

inline std::string rowName(int j) { return "Row " + std::to_string(j) + " Street"; }
inline std::string columnName(int i) { return "Column " + std::to_string(i) + " Avenue"; }

// A grid of blocks x blocks square blocks, one way per block side, named after its row or column.
inline std::vector<OSMWay> gridWays(const LocalFrame& f, int blocks, double blockSize, double nodeSpacing)
{
    std::vector<OSMWay> ways;
    for (int j = 0; j <= blocks; ++j)
        for (int i = 0; i < blocks; ++i)
            ways.push_back(straightWay(f, rowName(j), i * blockSize, j * blockSize, (i + 1) * blockSize,
                                       j * blockSize, nodeSpacing));
    for (int i = 0; i <= blocks; ++i)
        for (int j = 0; j < blocks; ++j)
            ways.push_back(straightWay(f, columnName(i), i * blockSize, j * blockSize, i * blockSize,
                                       (j + 1) * blockSize, nodeSpacing));
    return ways;
}

// Gaussian noise from a fixed seed, the same on every platform.
class Noise {
public:
    explicit Noise(uint64_t seed) : rng_(seed) {}
    double gaussian(double sigma)
    {
        const double u1 = (static_cast<double>(rng_() >> 11) + 1.0) * 0x1.0p-53;
        const double u2 = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
        return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * Geo::pi * u2);
    }

private:
    std::mt19937_64 rng_;
};

// Fixes once per second along a polyline of local points at constant speed, with noise.
inline std::vector<GPSPoint> trackAlong(const LocalFrame& f, const std::vector<std::pair<double, double>>& path,
                                        double speed, double noiseSigma, uint64_t seed, double startTime = 1000.0)
{
    Noise noise(seed);
    std::vector<GPSPoint> out;
    double t = 0.0;
    size_t leg = 0;
    double along = 0.0;
    while (leg + 1 < path.size()) {
        const auto [x0, y0] = path[leg];
        const auto [x1, y1] = path[leg + 1];
        const double len = std::hypot(x1 - x0, y1 - y0);
        const double s = along / len;
        const double x = x0 + (x1 - x0) * s + noise.gaussian(noiseSigma);
        const double y = y0 + (y1 - y0) * s + noise.gaussian(noiseSigma);
        out.push_back({f.at(x, y), Date(startTime + t)});
        t += 1.0;
        along += speed;
        while (leg + 1 < path.size()) {
            const auto [ax, ay] = path[leg];
            const auto [bx, by] = path[leg + 1];
            const double l = std::hypot(bx - ax, by - ay);
            if (along <= l)
                break;
            along -= l;
            ++leg;
        }
    }
    return out;
}

} // namespace ridgeloom::testing
