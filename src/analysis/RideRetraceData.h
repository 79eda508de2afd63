#pragma once

#include <optional>
#include <span>
#include <vector>

#include "matching/Geo.h"
#include "platform/time/Date.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

// The scrubber's waypoints: one per route point, with the distance so far and the nearest heart rate,
// and the interpolated waypoint at any fraction of the ride.
class RideRetraceData {
public:
    struct Waypoint {
        LocationCoordinate2D coordinate;
        double elapsedMinutes = 0.0;   // from the start date to this point
        double cumulativeMeters = 0.0; // along the route from its first point
        std::optional<double> heartRate; // bpm of the nearest sample, when one lies under 30 s away
        double altitude = 0.0;         // metres
    };

    // A heart-rate sample gives a waypoint its bpm only when it lies strictly less than this far away.
    static constexpr double heartRateReachSeconds = 30.0;

    RideRetraceData() = default;
    // The route in time order; the samples in any order.
    RideRetraceData(std::span<const RoutePoint> route, std::span<const HeartRateSample> samples, Date start);

    const std::vector<Waypoint>& waypoints() const { return waypoints_; }
    // The last waypoint's elapsed minutes; 0 without waypoints.
    double totalMinutes() const { return totalMinutes_; }

    // The waypoint at a fraction of the total time (clamped to 0…1; a NaN reads as 0): an exact waypoint
    // unchanged, else interpolated between the two around it. Nothing without waypoints.
    std::optional<Waypoint> waypointAtProgress(double progress) const;

private:
    std::vector<Waypoint> waypoints_;
    double totalMinutes_ = 0.0;
};

} // namespace ridgeloom
