/*
 * Names the streets and trails a stored ride followed and writes them onto the ride as segments.
 * detect fetches named ways around the ride's coordinates. It replays the ride's fixes through the
 * live matcher on the worker pool, collapses the matcher's name changes into kept stretches, and
 * turns them into TrailSegments that carry the route distance inside each time span. When the
 * fetch fails or nothing matches, the vote cache in the OSMCacheStore supplies the segments
 * instead, and real matches are recorded into it. Because detect suspends twice, it checks that
 * the context still exists and looks the ride up again before writing.
 */
#include "osm/StreetTrailDetector.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include <qcoro/qcorofuture.h>

#include "diagnostics/PersistentLogger.h"
#include "matching/LiveStreetMatcher.h"
#include "matching/NameNormalization.h"
#include "matching/RoadGraph.h"
#include "osm/OSMCacheStore.h"
#include "osm/OSMMatchCache.h"
#include "osm/OverpassClient.h"
#include "platform/data/ModelContext.h"
#include "platform/WorkerResult.h"
#include "platform/json/Numbers.h"
#include "store/PersistedRide.h"

namespace ridgeloom::StreetTrailDetector {

namespace {

constexpr const char* emDash = "\xE2\x80\x94";
// In replay, a change that lasts less than this before the next change (or the last fix) counts as
// flicker and is dropped, unless nothing has been kept yet.
constexpr double shortChangeSeconds = 4.0;
// Passed as the minimum to the cache's segments lookup in both fallback paths of detect.
constexpr double cacheMinimumSeconds = 4.0;
// The margin OverpassClient::bbox adds around the ride's coordinates when building the fetch box.
constexpr double boxMargin = 200.0;
// The failure of a detection whose replay Cancel cut short.
constexpr const char* cancelledText = "cancelled";

// Formats an integer for the log lines and outcome messages.
std::string number(int64_t n)
{
    std::string s;
    numbers::appendInteger(s, n);
    return s;
}

void log(PersistentLogger::Level level, const char* category, const std::string& message)
{
    PersistentLogger::shared().log(level, std::string_view(category), message);
}

// One name switch reported by the matcher. Repeats are merged by comparing key, and replay keeps
// since from moving backwards where the fix time allows.
struct Change {
    std::string name;
    std::string key; // canonical form of name
    Date since;
};

// The ride to write to: the context's object for the identifier; the given object when it was never
// stored; nothing when it has been deleted.
std::shared_ptr<PersistedRide> resolve(data::ModelContext& context, const data::PersistentIdentifier& id,
                                       const std::shared_ptr<PersistedRide>& given)
{
    // An invalid identifier means the ride was never stored, so the caller's object is the only
    // one there is.
    if (!id.isValid()) return given;
    auto ride = context.model<PersistedRide>(id);
    // A model that is found but no longer live counts as deleted.
    if (!ride || !ride->isLive()) return nullptr;
    return ride;
}

// A track's fixes by time, to visit those inside a time span (both ends included) in order of recording, in
// time that grows with their number (and the logarithm of the track's length). Fixes in time order (as
// recorded) make each span one run of them; otherwise a list of the fixes sorted by time is searched, and the
// positions found sorted back into recording order. A fix without a time is inside no span.
template <class Point>
class FixesByTime {
public:
    explicit FixesByTime(const std::vector<Point>& points) : points_(points)
    {
        // The track stays in order only while every fix has a time and times never decrease. For
        // example, times 1,2,2,3 stay in order, while 1,3,2 or a single untimed fix switches to
        // the sorted index.
        for (size_t k = 0; k < points.size() && inOrder_; ++k)
            inOrder_ = hasTime(points[k]) && (k == 0 || points[k - 1].timestamp <= points[k].timestamp);
        if (inOrder_) return;
        // Only timed fixes are indexed, so untimed fixes are never visited. The stable sort keeps
        // fixes with equal times in recording order.
        for (uint32_t k = 0; k < points.size(); ++k)
            if (hasTime(points[k])) byTime_.push_back(k);
        std::stable_sort(byTime_.begin(), byTime_.end(),
                         [&](uint32_t l, uint32_t r) { return points[l].timestamp < points[r].timestamp; });
    }

    template <class Visit>
    void forEachWithin(Date start, Date end, Visit visit)
    {
        // An inverted span, or one with a NaN end (any comparison with NaN is false), visits
        // nothing.
        if (!(start <= end)) return;
        if (inOrder_) {
            // lower_bound finds the first fix at or after start, and upper_bound finds the first
            // fix after end, so both ends are inclusive. For example, times 1,2,3,4 with span
            // [2,3] visit the fixes at 2 and 3.
            const auto first = std::lower_bound(points_.begin(), points_.end(), start,
                                                [](const Point& p, Date t) { return p.timestamp < t; });
            const auto last = std::upper_bound(first, points_.end(), end,
                                               [](Date t, const Point& p) { return t < p.timestamp; });
            for (auto p = first; p < last; ++p) visit(*p);
            return;
        }
        const auto first = std::lower_bound(byTime_.begin(), byTime_.end(), start,
                                            [&](uint32_t k, Date t) { return points_[k].timestamp < t; });
        const auto last = std::upper_bound(first, byTime_.end(), end,
                                           [&](Date t, uint32_t k) { return t < points_[k].timestamp; });
        // within_ is a member reused between calls. Sorting the found indices restores recording
        // order.
        within_.assign(first, last);
        std::sort(within_.begin(), within_.end());
        for (const uint32_t k : within_) visit(points_[k]);
    }

private:
    // A NaN time marks a fix without a time.
    static bool hasTime(const Point& p) { return !std::isnan(p.timestamp.timeIntervalSinceReferenceDate()); }

    // Held by reference: the vector passed in must outlive this object and stay unchanged while it
    // is used.
    const std::vector<Point>& points_;
    bool inOrder_ = true;
    std::vector<uint32_t> byTime_;
    std::vector<uint32_t> within_;
};

// Sums the distance between consecutive fixes inside the segment's span, so a span with zero or
// one fix gives 0. Each call gets a fresh random identifier.
TrailSegment trailSegmentOf(const MatchedSegment& matched, FixesByTime<RoutePoint>& route)
{
    double distance = 0.0;
    const RoutePoint* previous = nullptr;
    route.forEachWithin(matched.start, matched.end, [&](const RoutePoint& p) {
        if (previous)
            distance += Geo::distance(previous->coordinate.latitude, previous->coordinate.longitude,
                                      p.coordinate.latitude, p.coordinate.longitude);
        previous = &p;
    });
    return TrailSegment(Uuid::random(), matched.name, matched.start, matched.end, distance);
}

} // namespace

// The replay on the shared worker pool, over its own copies. (Kept out of the coroutine: g++ 12 destroys
// the captures of a lambda built inside a coroutine frame twice.)
static QFuture<std::vector<MatchedSegment>> startReplay(std::vector<OSMWay> ways, std::vector<GPSPoint> points,
                                                        CancellationToken token)
{
    // The token is captured by value so it lives as long as the task, and replay receives a
    // pointer to that copy.
    return QtConcurrent::run([ways = std::move(ways), points = std::move(points), token]() {
        return replay(ways, points, &token);
    });
}

// notEnoughGPS breaks out to the return after the switch, which also answers for any value outside
// the enum.
std::string Outcome::message() const
{
    switch (kind) {
    case Kind::detected:
        return "Detected " + number(count) + " streets & trails.";
    case Kind::offline:
        return std::string("Offline ") + emDash + " named " + number(count) + " from cache (" + number(percentage) +
               "% known).";
    case Kind::failed:
        return "Failed: " + error;
    case Kind::nothingMatched:
        return std::string("Nothing matched ") + emDash + " existing names kept.";
    case Kind::notEnoughGPS:
        break;
    }
    return "Not enough GPS to match.";
}

std::vector<MatchedSegment> replay(const std::vector<OSMWay>& ways, const std::vector<GPSPoint>& points,
                                   const CancellationToken* token)
{
    // Builds a graph from the ways on each call; the overload that takes a graph lets a caller
    // reuse one.
    RoadGraph graph(ways);
    return replay(graph, points, token);
}

std::vector<MatchedSegment> replay(RoadGraph& graph, const std::vector<GPSPoint>& points, const CancellationToken* token)
{
    LiveStreetMatcher matcher(graph, MatcherConfig::live(), 120.0, 2.0);
    if (points.empty()) return {};
    // The last fix's time closes the final change and the final stretch.
    const Date lastTime = points.back().timestamp;

    std::vector<Change> changes;
    for (const GPSPoint& p : points) {
        // On cancellation the result is an empty list, even if changes were already collected.
        if (token && token->isCancelled()) return {};
        const auto current = matcher.ingest(p);
        // Fixes for which the matcher reports no current name add nothing.
        if (!current) continue;
        std::string key = NameNormalization::canonical(current->name);
        // A repeat of the same non-empty canonical key continues the previous change. Empty keys
        // never merge, so each answer with an empty key starts a new change.
        if (!changes.empty() && !key.empty() && key == changes.back().key) continue;
        Date since = current->since;
        // When the matcher's start is not later than the previous change's start, the fix's own
        // time is used instead. For example, with a previous since of 10 and a matcher since of 8
        // at a fix timed 12, the new since is 12.
        if (!changes.empty() && !(since > changes.back().since)) since = p.timestamp;
        changes.push_back({current->name, std::move(key), since});
    }

    std::vector<const Change*> kept;
    // Worked example with changes A@0, B@10, A@12, C@20 and last time 30: A lasts 10 and is kept;
    // B lasts 2 and is dropped; A@12 lasts 8 but matches the kept A and is skipped; C lasts 10 and
    // is kept. The result is A@0, C@20.
    for (size_t i = 0; i < changes.size(); ++i) {
        const Date next = i + 1 < changes.size() ? changes[i + 1].since : lastTime;
        if (next - changes[i].since >= shortChangeSeconds) {
            if (!kept.empty() && !changes[i].key.empty() && kept.back()->key == changes[i].key) continue;
            kept.push_back(&changes[i]);
        } else if (kept.empty()) {
            kept.push_back(&changes[i]);
        }
    }

    // A segment holds the fixes of its time span.
    FixesByTime<GPSPoint> fixes(points);
    std::vector<MatchedSegment> segments;
    segments.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // Each stretch ends where the next kept one starts, and the last ends at the last fix.
        // Because spans are inclusive, a fix exactly on a boundary belongs to both stretches.
        MatchedSegment s{kept[i]->name, kept[i]->since, i + 1 < kept.size() ? kept[i + 1]->since : lastTime, {}};
        fixes.forEachWithin(s.start, s.end, [&s](const GPSPoint& p) { s.coordinates.push_back(p.coordinate); });
        segments.push_back(std::move(s));
    }
    return segments;
}

TrailSegment trailSegment(const MatchedSegment& matched, const std::vector<RoutePoint>& route)
{
    FixesByTime<RoutePoint> byTime(route);
    return trailSegmentOf(matched, byTime);
}

std::vector<TrailSegment> trailSegments(const std::vector<MatchedSegment>& matched, const std::vector<RoutePoint>& route)
{
    // One index is shared by every segment, whereas trailSegment builds a new index for each call.
    FixesByTime<RoutePoint> byTime(route);
    std::vector<TrailSegment> out;
    out.reserve(matched.size());
    for (const MatchedSegment& m : matched) out.push_back(trailSegmentOf(m, byTime));
    return out;
}

[[nodiscard]] QCoro::Task<std::optional<Outcome>> detect(std::shared_ptr<PersistedRide> givenRide,
                                                         data::ModelContext& contextRef, CancellationToken token,
                                                         OSMCacheStore* storeArg)
{
    using Level = PersistentLogger::Level;
    // Lets detect notice, after each co_await, that the context was destroyed while it was
    // suspended.
    QPointer<data::ModelContext> context(&contextRef);
    OSMCacheStore& store = storeArg ? *storeArg : OSMCacheStore::shared();
    if (!givenRide) co_return std::nullopt;
    // After each suspension the ride is looked up again by its identifier: it may have been deleted.

    const data::PersistentIdentifier id = givenRide->persistentModelID();
    const std::string rideId = givenRide->rideID().uuidString();
    const SharedList<RoutePoint> route = givenRide->routePoints();
    // Returns before any fetch, so nothing is logged about ways or written to the ride.
    if (route->size() < 2) {
        log(Level::info, "Detect",
            "detect: ride=" + rideId + " too short (" + number(static_cast<int64_t>(route->size())) + " points)");
        co_return Outcome::notEnoughGPS();
    }

    std::vector<GPSPoint> points;
    points.reserve(route->size());
    // The replay input is copied from the route points, timestamps included.
    for (const RoutePoint& p : *route) points.push_back({{p.coordinate.latitude, p.coordinate.longitude}, p.timestamp});
    std::vector<std::pair<double, double>> coordinates;
    {
        // The fetch box comes from the ride's coordinate list, which is read separately from its
        // route points.
        const SharedList<CodableCoordinate> coords = givenRide->coordinates();
        coordinates.reserve(coords->size());
        for (const CodableCoordinate& c : *coords) coordinates.emplace_back(c.latitude, c.longitude);
    }

    const auto box = OverpassClient::bbox(coordinates, boxMargin);
    OverpassClient::Configuration overpass = OverpassClient::Configuration::current();
    // Cancel ends the request in flight; a fetch ended so fails like any other and takes the failure path.
    overpass.cancellation = token;
    OverpassClient::FetchOutcome fetched = co_await OverpassClient::fetchWays(box, overpass);
    // If the context was destroyed during the fetch, there is nowhere to write, so there is no
    // outcome.
    if (!context) co_return std::nullopt;

    // Writes the segments to the ride; the outcome to report, or nothing when the ride is gone.
    auto write = [&](const std::vector<MatchedSegment>& segments, Outcome success) -> std::optional<Outcome> {
        const std::vector<TrailSegment> trail = trailSegments(segments, *route);
        const auto ride = resolve(*context, id, givenRide);
        if (!ride) {
            log(Level::info, "Detect", "detect: ride=" + rideId + " was deleted meanwhile " + emDash + " nothing written");
            return std::nullopt;
        }
        const std::optional<data::Blob> previous = ride->segmentsData();
        ride->setSegments(trail);
        if (const auto saved = context->save(); !saved) {
            log(Level::error, "Persistence",
                std::string("PersistedRideEdit save failed ") + emDash + " " + saved.error().localizedDescription());
            ride->setSegmentsData(previous); // the ride keeps what it had
            // Told in the words every failed save uses ("The disk is full."); the log keeps the store's own.
            return Outcome::failed(saved.error().reason());
        }
        return success;
    };
    // Truncates the coverage: 0.666 becomes 66.
    auto percentOf = [](double coverage) { return static_cast<int64_t>(coverage * 100.0); };

    if (!fetched) {
        const std::string description = fetched.error().localizedDescription();
        // The store is hydrated before each read of its cache and before recording into it.
        store.hydrate();
        const auto segments = store.cache().segments(points, cacheMinimumSeconds);
        const double coverage = store.cache().coverage(points);
        if (!segments.empty()) {
            log(Level::info, "Detect",
                "detect: ride=" + rideId + " Overpass failed (" + description + ") " + emDash + " named " +
                    number(static_cast<int64_t>(segments.size())) + " from cache");
            co_return write(segments, Outcome::offline(static_cast<int64_t>(segments.size()), percentOf(coverage)));
        }
        log(Level::warn, "Detect",
            "detect: ride=" + rideId + " Overpass failed (" + description + "), cache empty " + emDash +
                " leaving existing segments untouched");
        // The fetch's own description becomes the failure, and the ride's segments are left as
        // they were.
        co_return Outcome::failed(description);
    }

    // The named count is used only for the log line.
    std::vector<OSMWay> ways = std::move(fetched.value().ways);
    const std::string source = fetched.value().source;
    int64_t named = 0;
    for (const OSMWay& w : ways)
        if (w.name) ++named;
    const int64_t wayCount = static_cast<int64_t>(ways.size());
    // head is the shared start of the log lines that follow, each completed with the matched
    // count.
    const std::string head = "detect: ride=" + rideId + " gps=" + number(static_cast<int64_t>(points.size())) +
                             " ways=" + number(wayCount) + " [" + source + "] (named=" + number(named) + ") replay matched=";

    // points is copied rather than moved because the cache fallback below still reads it.
    QFuture<std::vector<MatchedSegment>> replaying = startReplay(std::move(ways), points, token);
    std::vector<MatchedSegment> matched = co_await takeWhenDone(replaying);
    if (!context) co_return std::nullopt;
    // A replay cut short by Cancel names only part of the ride: nothing of it is written or learnt.
    if (token.isCancelled()) {
        log(Level::info, "Detect",
            "detect: ride=" + rideId + " cancelled during the replay " + emDash + " leaving existing segments untouched");
        co_return Outcome::failed(cancelledText);
    }

    if (!matched.empty()) {
        auto outcome = write(matched, Outcome::detected(static_cast<int64_t>(matched.size())));
        // The ride was deleted during the replay.
        if (!outcome) co_return std::nullopt;
        if (outcome->kind == Outcome::Kind::failed) {
            // Nothing was stored, so nothing is learnt from it either.
            log(Level::warn, "Detect",
                head + number(static_cast<int64_t>(matched.size())) + " " + emDash +
                    " save failed, existing segments kept, no names recorded");
            co_return outcome;
        }
        // The in-memory cache learns all the matches, while the store is upserted only with rows
        // built from this ride's matches, through a fresh cache.
        store.hydrate();
        store.cache().record(matched);
        OSMMatchCache fresh;
        fresh.record(matched);
        store.upsert(fresh.rows());
        log(Level::info, "Detect", head + number(static_cast<int64_t>(matched.size())) + " " + emDash + " segments replaced");
        co_return outcome;
    }

    // The replay matched nothing, so the vote cache is tried as the fetch-failure path does.
    store.hydrate();
    const auto segments = store.cache().segments(points, cacheMinimumSeconds);
    const double coverage = store.cache().coverage(points);
    if (!segments.empty()) {
        log(Level::info, "Detect",
            head + "0 " + emDash + " named " + number(static_cast<int64_t>(segments.size())) + " from cache instead");
        co_return write(segments, Outcome::offline(static_cast<int64_t>(segments.size()), percentOf(coverage)));
    }
    log(Level::info, "Detect", head + "0, cache empty " + emDash + " leaving existing segments untouched");
    // Nothing is written, so the ride keeps its existing segments.
    co_return Outcome::nothingMatched();
}

} // namespace ridgeloom::StreetTrailDetector
