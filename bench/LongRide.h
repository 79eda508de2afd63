#pragma once

#include <random>
#include <vector>

#include "store/RoutePoint.h"

namespace ridgeloom::bench {

// A 10-hour ride: 36,000 route points a second apart and a heart-rate sample half a second after each,
// with 200 pauses of 2 to 15 minutes spread evenly, drifting north-east from Bern. `seed` varies the jitter.
struct LongRideSeries {
    static constexpr int pointCount = 36000;
    static constexpr int pauseCount = 200;

    std::vector<RoutePoint> route;
    std::vector<HeartRateSample> heartRate;

    static LongRideSeries make(double start, unsigned seed = 42)
    {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> jitter(0.0, 0.000004);
        std::uniform_real_distribution<double> pause(120.0, 900.0);
        LongRideSeries s;
        s.route.reserve(pointCount);
        s.heartRate.reserve(pointCount);
        double lat = 46.9, lon = 7.4, altitude = 540.0, t = start;
        const int everyPause = pointCount / (pauseCount + 1);
        for (int i = 0; i < pointCount; ++i) {
            if (i > 0 && i % everyPause == 0 && i / everyPause <= pauseCount) t += pause(rng);
            else t += 1.0;
            lat += 0.00004 + jitter(rng);
            lon += 0.00003 + jitter(rng);
            altitude += jitter(rng) * 1e5;
            s.route.push_back({Uuid::random(), {lat, lon}, altitude, Date(t)});
            s.heartRate.push_back({Uuid::random(), Date(t + 0.5), 120.0 + (i % 40)});
        }
        return s;
    }
};

} // namespace ridgeloom::bench
