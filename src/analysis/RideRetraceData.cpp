/*
 * Builds the scrubber's waypoints and looks them up by progress. The constructor sorts the
 * heart-rate samples by time once. It then walks the route, adding up great-circle distance and
 * binary-searching the sorted samples for each point's nearest bpm, and the last waypoint's
 * minutes become the total. waypointAtProgress binary-searches those minutes and interpolates
 * between the two waypoints around the target.
 */
#include "analysis/RideRetraceData.h"

#include "analysis/RideAnalysis.h"

#include <algorithm>
#include <cmath>

namespace ridgeloom {

namespace {

struct TimedBpm {
    double time;
    double bpm;
};

// The bpm of the sample nearest in time to `t` when it lies strictly less than the reach away; the earlier
// of two equally near samples. `sorted` is in ascending time.
std::optional<double> nearestHeartRate(const std::vector<TimedBpm>& sorted, double t)
{
    if (sorted.empty()) return std::nullopt;
    const size_t count = sorted.size();
    // lo is the first sample at or after t, so only it and the one before can be nearest. For
    // times 10, 40, 70 and t = 50, lo is 2 and the sample at 40 wins at 10 s away.
    const size_t lo = static_cast<size_t>(
        std::partition_point(sorted.begin(), sorted.end(), [t](const TimedBpm& s) { return !(s.time >= t); }) -
        sorted.begin());
    const size_t from = std::max<size_t>(lo, 1) - 1;
    const size_t to = std::min(count - 1, lo);
    std::optional<double> answer;
    // Starting at the reach with a strict test drops a sample exactly 30 s away and keeps the
    // earlier of a tie.
    double best = RideRetraceData::heartRateReachSeconds;
    for (size_t i = from; i <= to; ++i) {
        const double d = std::abs(sorted[i].time - t);
        if (d < best) {
            best = d;
            answer = sorted[i].bpm;
        }
    }
    return answer;
}

} // namespace

RideRetraceData::RideRetraceData(std::span<const RoutePoint> route, std::span<const HeartRateSample> samples,
                                 Date start)
{
    if (route.empty()) return;

    // A sample without a usable time is never the nearest one; leaving it out keeps the times sortable.
    std::vector<TimedBpm> sorted;
    sorted.reserve(samples.size());
    for (const HeartRateSample& s : samples)
        if (const double time = s.timestamp.timeIntervalSinceReferenceDate(); !std::isnan(time))
            sorted.push_back({time, s.bpm});
    // A stable sort, so among samples at the same time the one listed first is the one found.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TimedBpm& a, const TimedBpm& b) { return a.time < b.time; });

    waypoints_.reserve(route.size());
    double cumulative = 0.0;
    for (size_t i = 0; i < route.size(); ++i) {
        const RoutePoint& point = route[i];
        if (i > 0) cumulative += RideAnalysis::distance(route[i - 1].coordinate, point.coordinate);
        waypoints_.push_back({{point.coordinate.latitude, point.coordinate.longitude},
                              (point.timestamp - start) / 60.0,
                              cumulative,
                              nearestHeartRate(sorted, point.timestamp.timeIntervalSinceReferenceDate()),
                              point.altitude});
    }
    // The early return above leaves at least one waypoint here.
    totalMinutes_ = waypoints_.back().elapsedMinutes;
}

std::optional<RideRetraceData::Waypoint> RideRetraceData::waypointAtProgress(double progress) const
{
    if (waypoints_.empty()) return std::nullopt;
    if (waypoints_.size() == 1) return waypoints_.front();

    const double q = progress > 1 ? 1.0 : (progress > 0 ? progress : 0.0);
    const double target = totalMinutes_ * q;

    size_t lo = 0;
    size_t hi = waypoints_.size() - 1;
    // Keeps waypoints_[lo] at or below the target (or lo at 0) until lo and hi are neighbours.
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (waypoints_[mid].elapsedMinutes <= target) lo = mid;
        else hi = mid;
    }
    const Waypoint& a = waypoints_[lo];
    if (target <= a.elapsedMinutes) return a;
    const Waypoint& b = waypoints_[hi];
    if (b.elapsedMinutes <= target) return b;

    const double f = (target - a.elapsedMinutes) / (b.elapsedMinutes - a.elapsedMinutes);
    auto lerp = [f](double x, double y) { return x + f * (y - x); };
    Waypoint w;
    w.coordinate = {lerp(a.coordinate.latitude, b.coordinate.latitude),
                    lerp(a.coordinate.longitude, b.coordinate.longitude)};
    w.elapsedMinutes = target;
    w.cumulativeMeters = lerp(a.cumulativeMeters, b.cumulativeMeters);
    // Heart rate is not interpolated but taken from the nearer end, and from b at the midpoint.
    // With a at 2 min, b at 4 and a target of 3.5, f is 0.75, giving three quarters of the
    // distance and b's bpm.
    w.heartRate = f < 0.5 ? a.heartRate : b.heartRate;
    w.altitude = lerp(a.altitude, b.altitude);
    return w;
}

} // namespace ridgeloom
