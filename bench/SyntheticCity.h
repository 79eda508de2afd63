#pragma once

// The synthetic city of the matching and detection benchmarks: a 10 x 10 km grid of 100 m blocks, one
// named way per block side (a node every 25 m), and a ride at 1 Hz (3 hours unless told) with 5 m of noise
// along its streets, going straight at most crossings and turning at some.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "matching/Geo.h"
#include "matching/OSMWay.h"
#include "matching/RoadGraph.h"
#include "platform/time/Date.h"

namespace ridgeloom::bench {

struct SyntheticCity {
    static constexpr int blocks = 100;
    static constexpr double blockSize = 100.0;
    static constexpr double nodeSpacing = 25.0;
    static constexpr int rideSeconds = 3 * 60 * 60;
    static constexpr double speed = 6.0; // m/s
    static constexpr double noiseSigma = 5.0;
    static constexpr double lat0 = 47.6;
    static constexpr double lon0 = -122.4;

    struct Fix {
        double latitude;
        double longitude;
        Date timestamp;
    };

    static OSMWay::Coord toDegrees(double x, double y)
    {
        static const double lonScale = Geo::metersPerDegreeLongitude(lat0);
        return {lat0 + y / Geo::metersPerDegreeLatitude, lon0 + x / lonScale};
    }

    static std::vector<OSMWay> ways()
    {
        std::vector<OSMWay> out;
        out.reserve(2 * blocks * (blocks + 1));
        const int perSide = static_cast<int>(blockSize / nodeSpacing);
        for (int j = 0; j <= blocks; ++j)
            for (int i = 0; i < blocks; ++i) {
                OSMWay w;
                w.name = "West " + std::to_string(j) + " Street";
                for (int s = 0; s <= perSide; ++s) w.coords.push_back(toDegrees(i * blockSize + s * nodeSpacing, j * blockSize));
                out.push_back(std::move(w));
            }
        for (int i = 0; i <= blocks; ++i)
            for (int j = 0; j < blocks; ++j) {
                OSMWay w;
                w.name = "North " + std::to_string(i) + " Avenue";
                for (int s = 0; s <= perSide; ++s) w.coords.push_back(toDegrees(i * blockSize, j * blockSize + s * nodeSpacing));
                out.push_back(std::move(w));
            }
        return out;
    }

    static std::vector<Fix> ride(int seconds = rideSeconds)
    {
        std::mt19937_64 rng(20240601);
        auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
        auto gaussian = [&](double sigma) {
            const double u1 = (static_cast<double>(rng() >> 11) + 1.0) * 0x1.0p-53;
            const double u2 = uniform();
            return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * Geo::pi * u2);
        };
        int cx = blocks / 2, cy = blocks / 2; // current crossing
        int dx = 1, dy = 0;
        double along = 0.0; // metres past the current crossing towards the next
        std::vector<Fix> fixes;
        fixes.reserve(static_cast<size_t>(seconds));
        for (int t = 0; t < seconds; ++t) {
            const double x = (cx + dx * along / blockSize) * blockSize;
            const double y = (cy + dy * along / blockSize) * blockSize;
            const OSMWay::Coord c = toDegrees(x + gaussian(noiseSigma), y + gaussian(noiseSigma));
            fixes.push_back({c.lat, c.lon, Date(700000000.0 + t)});
            along += speed;
            while (along >= blockSize) {
                along -= blockSize;
                cx += dx;
                cy += dy;
                const double r = uniform();
                int ndx = dx, ndy = dy;
                if (r < 0.2) { ndx = -dy; ndy = dx; }      // left
                else if (r < 0.4) { ndx = dy; ndy = -dx; } // right
                if (cx + ndx < 0 || cx + ndx > blocks || cy + ndy < 0 || cy + ndy > blocks) {
                    ndx = -ndx; // turn around at the edge of the city
                    ndy = -ndy;
                }
                dx = ndx;
                dy = ndy;
            }
        }
        return fixes;
    }
};

} // namespace ridgeloom::bench
