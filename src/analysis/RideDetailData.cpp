/*
 * Derives a stored ride's display data. The constructor gathers the ride's series and totals into
 * a Source and hands it to make. make keeps the route as stored for the map track, cumulative
 * distances and maximum speed, and moves the route and heart rate onto active time when there are
 * two or more points. Splits and the retrace waypoints come from the re-timed points. maxSpeedOver
 * takes one of three walks, chosen by whether the timestamps are all finite and in order; the tree
 * class serves finite times out of order.
 */
#include "analysis/RideDetailData.h"

#include "store/PersistedRide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ridgeloom {

namespace {

// First later point at least `minGap` after each point, for routes whose times are not in order: a tree of
// the largest time under each node leads straight to it. For a finite start time t the test
// (time − t ≥ minGap) holds for every time at or above some value, so a subtree whose largest time fails it
// holds no candidate.
class LatestTimeTree {
public:
    // Leaves are rounded up to a power of two: 5 times give 8 leaves and 16 slots, with node 1 as
    // the root and slot 0 unused. Padding leaves stay at −∞, which fails the test for any finite
    // start time, and each inner node holds the larger of its children.
    explicit LatestTimeTree(const std::vector<double>& times) : count_(times.size())
    {
        while (leaves_ < count_) leaves_ *= 2;
        max_.assign(2 * leaves_, -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < count_; ++i) max_[leaves_ + i] = times[i];
        for (size_t n = leaves_ - 1; n >= 1; --n) max_[n] = std::max(max_[2 * n], max_[2 * n + 1]);
    }

    // The first index ≥ from whose time passes `test`, or the count when none does.
    template <class Test>
    size_t first(size_t from, const Test& test) const
    {
        const size_t found = descend(1, 0, leaves_, from, test);
        // Clamps any leaf index past the real times to the count, so callers see a single
        // not-found value.
        return std::min(found, count_);
    }

private:
    template <class Test>
    size_t descend(size_t node, size_t lo, size_t hi, size_t from, const Test& test) const
    {
        // A range wholly before `from`, or one whose largest time fails the test, is skipped in
        // one step.
        if (hi <= from || !test(max_[node])) return count_;
        if (hi - lo == 1) return lo;
        const size_t mid = (lo + hi) / 2;
        const size_t left = descend(2 * node, lo, mid, from, test);
        // The left half is searched first, so the lowest qualifying index wins.
        if (left < count_) return left;
        return descend(2 * node + 1, mid, hi, from, test);
    }

    size_t count_;
    size_t leaves_ = 1;
    std::vector<double> max_;
};

} // namespace

RideDetailData::RideDetailData(const PersistedRide& ride, bool metric, std::optional<SplitDistance> splitDistance)
{
    // The spans in source are taken from these locals, which stay in scope until make has copied
    // what it keeps.
    const SharedList<RoutePoint> route = ride.routePoints();
    const SharedList<HeartRateSample> heartRate = ride.heartRateSamples();
    const SharedList<PowerSample> power = ride.powerSamples();
    const SharedList<CadenceSample> cadence = ride.cadenceSamples();
    Source source;
    source.route = *route;
    source.heartRate = *heartRate;
    source.power = *power;
    source.cadence = *cadence;
    source.date = ride.date();
    source.duration = ride.duration();
    source.activeTime = ride.activeTime();
    source.distance = ride.distance();
    source.hasStravaActivity = ride.stravaActivityId().has_value();
    *this = make(source, metric, splitDistance);
    // Set after the assignment, because the assignment replaces every field with make's result,
    // this flag included.
    seriesUnreadable = ride.hasUnreadableData();
}

RideDetailData RideDetailData::make(const Source& source, bool metric, std::optional<SplitDistance> splitDistance)
{
    RideDetailData d;
    const auto route = source.route;
    d.coordinates.reserve(route.size());
    for (const RoutePoint& p : route) d.coordinates.push_back({p.coordinate.latitude, p.coordinate.longitude});
    d.originalRoutePoints.assign(route.begin(), route.end());

    // With fewer than two points there are no active intervals, and the route and heart rate stay
    // on clock time.
    if (route.size() >= 2) {
        d.activeIntervals = RideAnalysis::activeIntervals(route);
        d.routePoints = RideAnalysis::compressRoute(route, d.activeIntervals, source.date);
        // With a Strava activity, samples in pauses are moved onto active time instead of being
        // dropped.
        d.heartRateSamples = source.hasStravaActivity
                                 ? RideAnalysis::snapHeartRate(source.heartRate, d.activeIntervals, source.date)
                                 : RideAnalysis::compressHeartRate(source.heartRate, d.activeIntervals, source.date);
    } else {
        d.routePoints.assign(route.begin(), route.end());
        d.heartRateSamples.assign(source.heartRate.begin(), source.heartRate.end());
    }

    d.originalCumulativeMeters = cumulativeMeters(route);
    d.powerSamples.assign(source.power.begin(), source.power.end());
    d.cadenceSamples.assign(source.cadence.begin(), source.cadence.end());
    // Splits read the re-timed points, so with two or more points they see active time.
    d.splits = RideAnalysis::computeSplits(d.routePoints, metric, splitDistance);
    d.averageSpeed = averageSpeedOf(source.distance, source.activeTime, source.duration);
    d.maxSpeed = route.size() >= 2 ? maxSpeedOver(route, maxSpeedMinGap, maxSpeedMaxGap) : 0.0;
    // The check is on the re-timed list, which may be shorter than the stored route; otherwise
    // retraceData stays empty.
    if (d.routePoints.size() >= 2) d.retraceData = RideRetraceData(d.routePoints, d.heartRateSamples, source.date);
    return d;
}

std::vector<double> RideDetailData::cumulativeMeters(std::span<const RoutePoint> route)
{
    std::vector<double> meters;
    // Three points 100 m and 250 m apart give {0, 100, 350}.
    if (route.empty()) return meters;
    meters.reserve(route.size());
    double total = 0.0;
    meters.push_back(total);
    for (size_t i = 1; i < route.size(); ++i) {
        total += RideAnalysis::distance(route[i - 1].coordinate, route[i].coordinate);
        meters.push_back(total);
    }
    return meters;
}

double RideDetailData::maxSpeedOver(std::span<const RoutePoint> route, double minGap, double maxGap)
{
    const size_t n = route.size();
    if (n < 2) return 0.0;
    double best = 0.0;
    auto consider = [&](size_t i, size_t j) {
        // Each caller passes only the first partner at least minGap after i; the speed counts only
        // when that gap is also under maxGap.
        const double gap = route[j].timestamp - route[i].timestamp;
        if (gap < maxGap) {
            const double speed = RideAnalysis::distance(route[i].coordinate, route[j].coordinate) / gap;
            if (speed > best) best = speed;
        }
    };

    std::vector<double> times;
    times.reserve(n);
    bool finite = true;
    bool ascending = true;
    for (size_t i = 0; i < n; ++i) {
        // Seconds since the reference date; a single non-finite time sends the whole route to the
        // pairwise walk.
        times.push_back(route[i].timestamp.timeIntervalSinceReferenceDate());
        if (!std::isfinite(times[i])) finite = false;
        else if (i > 0 && times[i] < times[i - 1]) ascending = false;
    }

    if (finite && ascending) {
        // With times in order, the first partner far enough away never moves back as the point moves on:
        // (t[j] − t[i]) grows with j and shrinks with i.
        size_t j = 1;
        for (size_t i = 0; i + 1 < n; ++i) {
            j = std::max(j, i + 1);
            while (j < n && !(times[j] - times[i] >= minGap)) ++j;
            if (j == n) break; // no later point is far enough from this one, nor from any after it
            consider(i, j);
        }
        return best;
    }

    if (finite) {
        const LatestTimeTree tree(times);
        for (size_t i = 0; i + 1 < n; ++i) {
            const double t = times[i];
            // The first index after i whose time is at least t + minGap, the same partner the
            // ordered walk would find.
            const size_t j = tree.first(i + 1, [&](double time) { return time - t >= minGap; });
            if (j < n) consider(i, j);
        }
        return best;
    }

    // Times that are not numbers: walk every pair as written.
    for (size_t i = 0; i + 1 < n; ++i) {
        // A NaN in either time makes the difference NaN and the comparison false, so that pair is
        // passed over; this walk can try every pair.
        for (size_t j = i + 1; j < n; ++j) {
            if (times[j] - times[i] >= minGap) {
                consider(i, j);
                break;
            }
        }
    }
    return best;
}

double RideDetailData::averageSpeedOf(double distance, double activeTime, double duration)
{
    // A zero or negative active time falls back to duration: 12000 m with an active time of 0 and
    // a duration of 3000 s gives 4 m/s.
    const double time = activeTime > 0 ? activeTime : duration;
    return distance > 0 && time > 0 ? distance / time : 0.0;
}

std::optional<CoordinateRegion> RideDetailData::mapRegion(std::span<const LocationCoordinate2D> coordinates)
{
    if (coordinates.empty()) return std::nullopt;
    double minLat = coordinates.front().latitude, maxLat = minLat;
    double minLon = coordinates.front().longitude, maxLon = minLon;
    for (const LocationCoordinate2D& c : coordinates) {
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    CoordinateRegion region;
    region.center = {(minLat + maxLat) / 2, (minLon + maxLon) / 2};
    // The box is widened by 30% plus 0.002°, so a single point still gets an area: latitudes 47.0
    // to 47.1 give a span of 0.132°.
    region.span = {(maxLat - minLat) * 1.3 + 0.002, (maxLon - minLon) * 1.3 + 0.002};
    return region;
}

bool RideDetailData::isRouteless(ActivityType type)
{
    switch (type) {
    case ActivityType::indoorCycling:
    case ActivityType::aquaJogging:
    case ActivityType::treadmill:
    case ActivityType::airplane:
    case ActivityType::cruiseShip:
        return true;
    default:
        return false;
    }
}

} // namespace ridgeloom
