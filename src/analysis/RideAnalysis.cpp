/*
 * Turns route points into ride figures. SplitDistance maps split cases to raw names and lengths.
 * activeIntervals cuts the route at pauses, and activeSeconds and activeDate map between
 * wall-clock dates and active time over those intervals. compressRoute, compressHeartRate and
 * snapHeartRate each build one Timeline per call, so every timestamp lookup can bisect when the
 * intervals are ordered. Copies they make get a fresh Uuid and are placed at anchor plus their
 * active seconds, so pauses vanish from the new timeline. computeSplits cuts the route into equal
 * distances with interpolated boundaries.
 */
#include "analysis/RideAnalysis.h"

#include "matching/Geo.h"

#include <algorithm>

namespace ridgeloom {

const std::array<SplitDistance, SplitDistance::caseCount>& SplitDistance::allCases()
{
    static const std::array<SplitDistance, caseCount> cases{mile, quarterMile, fourHundredMeters,
                                                            sixteenHundredMeters, oneThousandMeters, kilometer};
    return cases;
}

// A linear match against rawValue; an unknown text gives no value.
std::optional<SplitDistance> SplitDistance::fromRawValue(std::string_view raw)
{
    for (SplitDistance s : allCases())
        if (s.rawValue() == raw) return s;
    return std::nullopt;
}

std::string_view SplitDistance::rawValue() const
{
    switch (value_) {
    case mile: return "mile";
    case quarterMile: return "quarterMile";
    case fourHundredMeters: return "400m";
    case sixteenHundredMeters: return "1600m";
    case oneThousandMeters: return "1000m";
    case kilometer: return "km";
    }
    return "km";
}

double SplitDistance::meters() const
{
    switch (value_) {
    case mile: return 1609.34;
    case quarterMile: return 402.336;
    case fourHundredMeters: return 400.0;
    case sixteenHundredMeters: return 1600.0;
    case oneThousandMeters: return 1000.0;
    // oneThousandMeters and kilometer share this length and differ only in their raw value.
    case kilometer: return 1000.0;
    }
    return 1000.0;
}

namespace RideAnalysis {

namespace {

// The active-time axis of a list of intervals, with the running totals precomputed. Intervals of a
// time-ordered route are ordered (each starts no earlier than the one before ends), and then a lookup is a
// bisection; any other list is walked in order. Both give the answer of the walk, to the last bit.
class Timeline {
public:
    explicit Timeline(std::span<const ActiveInterval> intervals) : intervals_(intervals)
    {
        before_.reserve(intervals.size());
        double total = 0.0;
        // before_[k] is the active time of all intervals ahead of k. Intervals [0,10] and [20,25]
        // give before_ {0, 10} and a total of 15.
        for (size_t k = 0; k < intervals.size(); ++k) {
            before_.push_back(total);
            total += intervals[k].end - intervals[k].start;
            // The negated comparisons also clear ordered_ when a bound is NaN.
            if (!(intervals[k].start <= intervals[k].end)) ordered_ = false;
            if (k > 0 && !(intervals[k - 1].end <= intervals[k].start)) ordered_ = false;
        }
        total_ = total;
    }

    size_t size() const { return intervals_.size(); }
    const ActiveInterval& operator[](size_t k) const { return intervals_[k]; }
    double before(size_t k) const { return before_[k]; }
    double total() const { return total_; }

    // The first interval whose end is not before `date` (size() when there is none), for ordered lists.
    size_t firstEndingAtOrAfter(Date date) const
    {
        // In an ordered list the ends never decrease, so "end before date" holds on a prefix, as
        // partition_point requires.
        const auto it = std::partition_point(intervals_.begin(), intervals_.end(),
                                             [date](const ActiveInterval& i) { return !(date <= i.end); });
        return static_cast<size_t>(it - intervals_.begin());
    }

    std::optional<double> seconds(Date date) const
    {
        if (ordered_) {
            const size_t k = firstEndingAtOrAfter(date);
            // A date in a pause or past the last end has no active time. With the intervals above,
            // 15 finds k = 1 but lies before 20, while 22 gives 10 + 2 = 12.
            if (k == size() || date < intervals_[k].start) return std::nullopt;
            return before_[k] + (date - intervals_[k].start);
        }
        for (size_t k = 0; k < size(); ++k) {
            if (date < intervals_[k].start) return std::nullopt;
            if (date <= intervals_[k].end) return before_[k] + (date - intervals_[k].start);
        }
        return std::nullopt;
    }

    bool ordered() const { return ordered_; }

private:
    std::span<const ActiveInterval> intervals_;
    std::vector<double> before_;
    double total_ = 0.0;
    bool ordered_ = true;
};

} // namespace

double defaultSplitLength(bool metric)
{
    return metric ? 1000.0 : 1609.34;
}

double distance(const CodableCoordinate& a, const CodableCoordinate& b)
{
    return Geo::distance(a.latitude, a.longitude, b.latitude, b.longitude);
}

std::vector<ActiveInterval> activeIntervals(std::span<const RoutePoint> route)
{
    std::vector<ActiveInterval> intervals;
    if (route.empty()) return intervals;
    Date start = route.front().timestamp;
    for (size_t i = 1; i < route.size(); ++i) {
        // A gap longer than pauseThreshold closes the interval at the earlier point and opens the
        // next at the later one. A single-point route gives one zero-length interval.
        if (route[i].timestamp - route[i - 1].timestamp > pauseThreshold) {
            intervals.push_back({start, route[i - 1].timestamp});
            start = route[i].timestamp;
        }
    }
    intervals.push_back({start, route.back().timestamp});
    return intervals;
}

std::optional<double> activeSeconds(Date date, std::span<const ActiveInterval> intervals)
{
    if (intervals.empty()) return std::nullopt;
    double total = 0.0;
    for (const ActiveInterval& interval : intervals) {
        // Dates before the first interval, inside a pause, or after the last end all give no
        // value.
        if (date < interval.start) return std::nullopt;
        if (date <= interval.end) return total + (date - interval.start);
        total += interval.end - interval.start;
    }
    return std::nullopt;
}

std::optional<Date> activeDate(std::span<const ActiveInterval> intervals, double seconds)
{
    if (intervals.empty()) return std::nullopt;
    // Seconds at or below zero give the first start, and more than the total give the last end. A
    // value landing exactly on an interval's length maps to that interval's end, not the next
    // start. With [0,10],[20,25], 12 s gives 22 and 10 s gives 10.
    if (seconds <= 0) return intervals.front().start;
    double remaining = seconds;
    for (const ActiveInterval& interval : intervals) {
        const double length = interval.end - interval.start;
        if (remaining <= length) return interval.start + remaining;
        remaining -= length;
    }
    return intervals.back().end;
}

std::vector<RoutePoint> compressRoute(std::span<const RoutePoint> route, std::span<const ActiveInterval> intervals,
                                      Date anchor)
{
    const Timeline timeline(intervals);
    std::vector<RoutePoint> out;
    out.reserve(route.size());
    for (const RoutePoint& point : route) {
        const auto active = timeline.seconds(point.timestamp);
        // Points without active time are dropped. The rest move to anchor plus their active
        // seconds, which removes the pauses.
        if (!active) continue;
        out.push_back({Uuid::random(), point.coordinate, point.altitude, anchor + *active});
    }
    return out;
}

std::vector<HeartRateSample> compressHeartRate(std::span<const HeartRateSample> samples,
                                               std::span<const ActiveInterval> intervals, Date anchor)
{
    const Timeline timeline(intervals);
    std::vector<HeartRateSample> out;
    out.reserve(samples.size());
    for (const HeartRateSample& sample : samples) {
        const auto active = timeline.seconds(sample.timestamp);
        if (!active) continue;
        out.push_back({Uuid::random(), anchor + *active, sample.bpm});
    }
    return out;
}

std::vector<HeartRateSample> snapHeartRate(std::span<const HeartRateSample> samples,
                                           std::span<const ActiveInterval> intervals, Date anchor)
{
    // Without intervals the samples come back unchanged, ids included.
    if (intervals.empty()) return {samples.begin(), samples.end()};
    std::vector<HeartRateSample> out;
    if (samples.empty()) return out;

    const Timeline timeline(intervals);
    std::vector<Boundary> boundaries;
    boundaries.reserve(intervals.size());
    // Each boundary pairs an interval's wall-clock span with its span on the active axis.
    for (size_t k = 0; k < intervals.size(); ++k) {
        const double activeStart = timeline.before(k);
        boundaries.push_back({intervals[k].start, intervals[k].end, activeStart,
                              activeStart + (intervals[k].end - intervals[k].start)});
    }
    const Boundary& first = boundaries.front();
    const Boundary& last = boundaries.back();

    // The pause between boundaries k − 1 and k snaps to the nearer of its two edges.
    auto snapInPause = [&](Date t, size_t k) {
        const Boundary& previous = boundaries[k - 1];
        const Boundary& next = boundaries[k];
        const double d1 = t - previous.end;
        const double d2 = next.start - t;
        // Ties go to the earlier interval. With [0,10],[20,25], both t = 14 and t = 15 snap to
        // anchor + 10.
        return anchor + (d1 <= d2 ? previous.activeEnd : next.activeStart);
    };

    // The new time of a sample, in the order of tests that defines it; nothing drops the sample.
    auto retimed = [&](Date t) -> std::optional<Date> {
        if (timeline.ordered()) {
            const size_t k = timeline.firstEndingAtOrAfter(t);
            // Inside interval k a sample keeps its offset into that interval. Before the first
            // interval it goes to anchor, and after the last it goes to the last active end.
            if (k < boundaries.size()) {
                if (boundaries[k].start <= t) return anchor + (boundaries[k].activeStart + (t - boundaries[k].start));
                if (k == 0) return anchor; // t < first.start
                return snapInPause(t, k);
            }
            if (t > last.end) return anchor + last.activeEnd;
            return std::nullopt;
        }
        // The unordered path tests the same cases by scanning, so an overlapping list resolves to
        // the first interval that contains t.
        for (const Boundary& b : boundaries)
            if (b.start <= t && t <= b.end) return anchor + (b.activeStart + (t - b.start));
        if (t < first.start) return anchor;
        if (t > last.end) return anchor + last.activeEnd;
        for (size_t k = 1; k < boundaries.size(); ++k)
            if (boundaries[k - 1].end < t && t < boundaries[k].start) return snapInPause(t, k);
        return std::nullopt;
    };

    out.reserve(samples.size());
    for (const HeartRateSample& sample : samples)
        if (const auto t = retimed(sample.timestamp)) out.push_back({Uuid::random(), *t, sample.bpm});
    return out;
}

std::vector<MileSplit> computeSplits(std::span<const RoutePoint> route, bool metric,
                                     std::optional<SplitDistance> splitDistance)
{
    std::vector<MileSplit> splits;
    if (route.size() < 2) return splits;
    // An explicit split distance wins; otherwise the length is 1000 m when metric and 1609.34 m
    // when not.
    const double length = splitDistance ? splitDistance->meters() : defaultSplitLength(metric);

    Date splitStartTime = route.front().timestamp;
    double splitStartAltitude = route.front().altitude;
    double acc = 0.0;
    double total = 0.0;
    double splitStartMeters = 0.0;
    int number = 1;

    for (size_t i = 1; i < route.size(); ++i) {
        const RoutePoint& prev = route[i - 1];
        const RoutePoint& cur = route[i];
        const double d = distance(prev.coordinate, cur.coordinate);
        acc += d;
        // One segment can finish several splits, so the loop runs until the remainder falls below
        // the length.
        while (length <= acc) {
            acc -= length;
            // After the subtraction, acc is how far the boundary lies before cur, so f is the
            // fraction of the segment walked. With length 1000, 900 m carried plus a 200 m step
            // leaves acc at 100, so f = 0.5 and time and altitude are taken halfway along the
            // segment.
            const double f = d > 0 ? std::max(0.0, 1.0 - acc / d) : 1.0;
            const Date boundaryTime = prev.timestamp + f * (cur.timestamp - prev.timestamp);
            const double boundaryAltitude = prev.altitude + f * (cur.altitude - prev.altitude);
            // The fields in order are the number, seconds since the split began, altitude change,
            // and start and end distance.
            splits.push_back({number, boundaryTime - splitStartTime, boundaryAltitude - splitStartAltitude,
                              splitStartMeters, splitStartMeters + length});
            ++number;
            splitStartTime = boundaryTime;
            splitStartAltitude = boundaryAltitude;
            splitStartMeters += length;
        }
        total += d;
    }

    // A remainder under a tenth of the length is dropped. Otherwise its time is scaled to a full
    // length, so 500 m in 150 s with length 1000 records 300 s, with the total distance as its
    // end.
    if (acc >= 0.1 * length) {
        const RoutePoint& lastPoint = route.back();
        const double t = lastPoint.timestamp - splitStartTime;
        const double pace = acc > 0 ? length * t / acc : t;
        splits.push_back({number, pace, lastPoint.altitude - splitStartAltitude, splitStartMeters, total});
    }
    return splits;
}

} // namespace RideAnalysis
} // namespace ridgeloom
