/*
 * Carries out the segment edits. Each one checks its arguments and takes the caller's route or
 * else the ride's. It maps tiles to names with the current segments, splices the replacement
 * segments into a copy of the list, and writes it with setSegments. It then maps tiles again with
 * the new list. Nothing is written when a check fails.
 */
#include "analysis/RideSegmentMergeService.h"

#include <QString>

#include "analysis/RideAnalysis.h"
#include "store/GridKey.h"
#include "store/PersistedRide.h"

namespace ridgeloom::RideSegmentMergeService {

namespace {

// keep holds the ride's list when no route is given, so the returned reference stays valid as long
// as the caller's keep does.
const std::vector<RoutePoint>& routeOf(const PersistedRide& ride, const std::optional<std::vector<RoutePoint>>& given,
                                       SharedList<RoutePoint>& keep)
{
    if (given) return *given;
    keep = ride.routePoints();
    return *keep;
}

} // namespace

TileNameMap tileNameMap(const std::vector<TrailSegment>& segments, const std::vector<RoutePoint>& routePoints)
{
    TileNameMap map;
    if (segments.empty() || routePoints.empty()) return map;
    for (const RoutePoint& p : routePoints) {
        for (const TrailSegment& s : segments) {
            if (s.startTime <= p.timestamp && p.timestamp <= s.endTime) {
                map[gridKey(p.coordinate.latitude, p.coordinate.longitude)] = s.name;
                break;
            }
        }
    }
    return map;
}

EditOutcome combine(PersistedRide& ride, long long first, long long last, const std::string& newName,
                    const std::optional<std::vector<RoutePoint>>& givenRoute)
{
    // Trimming first means a name of only whitespace counts as blank.
    const std::string name = QString::fromStdString(newName).trimmed().toStdString();
    if (name.empty()) return MergeError::emptyTargetName;

    const std::vector<TrailSegment> segments = *ride.segments();
    if (segments.empty()) return MergeError::emptyRange;
    // Compared as signed, so a negative first or last is caught rather than wrapped to a huge
    // unsigned index.
    const auto count = static_cast<long long>(segments.size());
    if (first < 0 || last >= count) return MergeError::rangeOutOfBounds;
    // Callers never pass a reversed range; refuse it rather than guess what it meant.
    if (first > last) return MergeError::emptyRange;

    SharedList<RoutePoint> ownRoute;
    const std::vector<RoutePoint>& route = routeOf(ride, givenRoute, ownRoute);
    TileNameMaps maps;
    maps.before = tileNameMap(segments, route);

    double distance = 0.0;
    for (long long i = first; i <= last; ++i) distance += segments[static_cast<size_t>(i)].distance;
    TrailSegment merged(Uuid::random(), name, segments[static_cast<size_t>(first)].startTime,
                        segments[static_cast<size_t>(last)].endTime, distance);

    // With 5 segments, first 1 and last 3, the list becomes s0, the merged segment, s4.
    std::vector<TrailSegment> updated(segments.begin(), segments.begin() + first);
    updated.push_back(std::move(merged));
    updated.insert(updated.end(), segments.begin() + last + 1, segments.end());

    ride.setSegments(updated);
    maps.after = tileNameMap(updated, route);
    return maps;
}

EditOutcome split(PersistedRide& ride, long long index, Date t, const std::optional<std::vector<RoutePoint>>& givenRoute)
{
    const std::vector<TrailSegment> segments = *ride.segments();
    if (index < 0 || index >= static_cast<long long>(segments.size())) return MergeError::rangeOutOfBounds;
    const TrailSegment& s = segments[static_cast<size_t>(index)];
    // An interior moment passes; one equal to either end is at the boundary; anything else is
    // outside.
    if (!(s.startTime < t && t < s.endTime)) {
        if (t == s.startTime || t == s.endTime) return MergeError::splitTimestampAtBoundary;
        return MergeError::splitTimestampOutsideSegment;
    }

    SharedList<RoutePoint> ownRoute;
    const std::vector<RoutePoint>& route = routeOf(ride, givenRoute, ownRoute);
    TileNameMaps maps;
    maps.before = tileNameMap(segments, route);

    std::vector<const RoutePoint*> inside;
    for (const RoutePoint& p : route)
        if (s.startTime <= p.timestamp && p.timestamp <= s.endTime) inside.push_back(&p);

    double d1 = 0.0;
    double d2 = 0.0;
    if (inside.size() < 2) {
        // Here start < t < end, so the span is not zero; 4000 m over 600 s, split 150 s in, gives
        // 1000 m and 3000 m.
        const double f = (t - s.startTime) / (s.endTime - s.startTime);
        d1 = s.distance * f;
        d2 = s.distance * (1.0 - f);
    } else {
        for (size_t i = 1; i < inside.size(); ++i) {
            const RoutePoint& a = *inside[i - 1];
            const RoutePoint& b = *inside[i];
            const double d = RideAnalysis::distance(a.coordinate, b.coordinate);
            // A pair wholly before t goes to the first half, one wholly after goes to the second,
            // and one straddling t is split by its time share. For example, 200 m with a at t − 10
            // s and b at t + 30 s gives 50 m and 150 m.
            if (b.timestamp <= t) {
                d1 += d;
            } else if (a.timestamp >= t) {
                d2 += d;
            } else {
                const double f = (t - a.timestamp) / (b.timestamp - a.timestamp);
                d1 += d * f;
                d2 += d * (1.0 - f);
            }
        }
    }

    TrailSegment firstHalf(Uuid::random(), s.name, s.startTime, t, d1);
    TrailSegment secondHalf(Uuid::random(), "Unnamed", t, s.endTime, d2);
    std::vector<TrailSegment> updated(segments.begin(), segments.begin() + index);
    updated.push_back(std::move(firstHalf));
    updated.push_back(std::move(secondHalf));
    updated.insert(updated.end(), segments.begin() + index + 1, segments.end());

    ride.setSegments(updated);
    maps.after = tileNameMap(updated, route);
    return maps;
}

} // namespace ridgeloom::RideSegmentMergeService
