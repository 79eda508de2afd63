#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/time/Date.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

// One stretch of movement: the times of its first and last route point.
struct ActiveInterval {
    Date start;
    Date end;

    friend bool operator==(const ActiveInterval&, const ActiveInterval&) = default;
};

// The split lengths the user can choose. The raw value is what is stored per ride under
// "splitDistance_" followed by the ride identifier.
class SplitDistance {
public:
    enum Value : uint8_t {
        mile,
        quarterMile,
        fourHundredMeters,
        sixteenHundredMeters,
        oneThousandMeters,
        kilometer,
    };
    static constexpr size_t caseCount = 6;

    constexpr SplitDistance(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static const std::array<SplitDistance, caseCount>& allCases();
    // Exactly one of the six raw values, case-sensitive; nothing for any other text.
    static std::optional<SplitDistance> fromRawValue(std::string_view raw);
    // "mile", "quarterMile", "400m", "1600m", "1000m", "km".
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // The split length in metres.
    double meters() const;

private:
    Value value_;
};

// One row of the splits table.
struct MileSplit {
    int number = 0;              // 1 for the first split
    double pace = 0.0;           // seconds; a final partial split is scaled to a full split length
    double elevationChange = 0.0; // metres, altitude at the end minus altitude at the start
    double startMeters = 0.0;    // distance along the route where the split starts
    double endMeters = 0.0;      // and where it ends

    int id() const { return number; }
    friend bool operator==(const MileSplit&, const MileSplit&) = default;
};

// Active time and splits of a route. A ride's clock time includes its stops; its active time leaves out
// every gap of more than 90 s between consecutive route points.
namespace RideAnalysis {

// A gap between two route points longer than this starts a new active interval.
inline constexpr double pauseThreshold = 90.0;

// The split length used when none is chosen.
double defaultSplitLength(bool metric);

// Metres between two positions (great circle).
double distance(const CodableCoordinate& a, const CodableCoordinate& b);

// One interval's place on the active-time axis, used when snapping heart-rate samples.
struct Boundary {
    Date start;
    Date end;
    double activeStart = 0.0; // active seconds before this interval
    double activeEnd = 0.0;   // activeStart plus the interval's length
};

// The stretches between gaps of more than 90 s, in route order. A gap of exactly 90 s does not split;
// one point gives one interval of length 0; no points give none.
std::vector<ActiveInterval> activeIntervals(std::span<const RoutePoint> route);

// Active seconds at `date`: nothing before the first interval, in a pause or after the last interval.
// Both ends of an interval count as inside it.
std::optional<double> activeSeconds(Date date, std::span<const ActiveInterval> intervals);

// The clock time reached after `seconds` of active time: the first start for seconds ≤ 0, the last end
// for more than the whole active time, nothing without intervals.
std::optional<Date> activeDate(std::span<const ActiveInterval> intervals, double seconds);

// The route re-timed onto active time from `anchor`, each point with a fresh identifier; points in a pause
// are dropped (a time-ordered route has none).
std::vector<RoutePoint> compressRoute(std::span<const RoutePoint> route, std::span<const ActiveInterval> intervals,
                                      Date anchor);

// The samples re-timed onto active time, each with a fresh identifier; samples in a pause, before the first
// or after the last interval are dropped.
std::vector<HeartRateSample> compressHeartRate(std::span<const HeartRateSample> samples,
                                               std::span<const ActiveInterval> intervals, Date anchor);

// The samples re-timed onto active time, each with a fresh identifier; a sample in a pause moves to the
// pause's active time, one before the ride to `anchor`, one after it to the end of the active time.
// Without intervals the samples come back unchanged.
std::vector<HeartRateSample> snapHeartRate(std::span<const HeartRateSample> samples,
                                           std::span<const ActiveInterval> intervals, Date anchor);

// The splits of a route, each boundary interpolated between the two points it falls between. A final
// remainder of at least a tenth of a split becomes a partial split.
std::vector<MileSplit> computeSplits(std::span<const RoutePoint> route, bool metric,
                                     std::optional<SplitDistance> splitDistance);

} // namespace RideAnalysis
} // namespace ridgeloom
