#pragma once

#include <optional>
#include <span>
#include <vector>

#include "analysis/RideAnalysis.h"
#include "analysis/RideRetraceData.h"
#include "matching/Geo.h"
#include "store/ActivityType.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

class PersistedRide;

// A map area: its centre and its extent in degrees.
struct CoordinateSpan {
    double latitudeDelta = 0.0;
    double longitudeDelta = 0.0;
};
struct CoordinateRegion {
    LocationCoordinate2D center;
    CoordinateSpan span;
};

// The display data of one stored ride, derived from its series: the route and heart rate re-timed onto
// active time, distances, splits, speeds and the scrubber's waypoints. Built when the detail pane opens a
// ride and again after a trim or its undo.
struct RideDetailData {
    // What the derived data is computed from: the decoded series and the stored totals of a ride.
    struct Source {
        std::span<const RoutePoint> route;
        std::span<const HeartRateSample> heartRate;
        std::span<const PowerSample> power;
        std::span<const CadenceSample> cadence;
        Date date;                 // the ride's start, active second 0
        double duration = 0.0;     // seconds
        double activeTime = 0.0;   // seconds
        double distance = 0.0;     // metres
        bool hasStravaActivity = false;
    };

    // The gaps between which two route points count towards the maximum speed: at least the first,
    // less than the second.
    static constexpr double maxSpeedMinGap = 10.0;
    static constexpr double maxSpeedMaxGap = 30.0;

    std::vector<RoutePoint> originalRoutePoints;   // as stored, in clock time
    std::vector<double> originalCumulativeMeters;  // metres along originalRoutePoints, first entry 0
    std::vector<RoutePoint> routePoints;           // on active time when there are at least 2 points
    std::vector<HeartRateSample> heartRateSamples; // on active time when the route has at least 2 points
    std::vector<PowerSample> powerSamples;         // clock time
    std::vector<CadenceSample> cadenceSamples;     // clock time
    std::vector<LocationCoordinate2D> coordinates; // the map's track
    std::vector<ActiveInterval> activeIntervals;   // empty for fewer than 2 route points
    std::vector<MileSplit> splits;
    double averageSpeed = 0.0; // metres per second, from the stored totals
    double maxSpeed = 0.0;     // metres per second, from the stored route
    std::optional<RideRetraceData> retraceData;
    // A series could not be read from the store: the lists above are not the ride's, and views say so
    // instead of showing an empty ride.
    bool seriesUnreadable = false;

    RideDetailData() = default;
    // Reads the ride's decoded series and totals.
    RideDetailData(const PersistedRide& ride, bool metric, std::optional<SplitDistance> splitDistance);

    static RideDetailData make(const Source& source, bool metric, std::optional<SplitDistance> splitDistance);

    // Metres along the route up to each point: empty for no points, else 0 first.
    static std::vector<double> cumulativeMeters(std::span<const RoutePoint> route);

    // The highest straight-line speed between a point and the first later point at least `minGap` seconds
    // after it, counted only when that gap is under `maxGap`; 0 for fewer than 2 points.
    static double maxSpeedOver(std::span<const RoutePoint> route, double minGap, double maxGap);

    // The average speed of a ride's stored totals: distance over active time (over duration when there is
    // no active time); 0 without distance or time.
    static double averageSpeedOf(double distance, double activeTime, double duration);

    // A region that shows every coordinate with a margin; nothing for no coordinates.
    static std::optional<CoordinateRegion> mapRegion(std::span<const LocationCoordinate2D> coordinates);

    // Activities recorded without a route keep the map region the user last looked at.
    static bool isRouteless(ActivityType type);
};

} // namespace ridgeloom
