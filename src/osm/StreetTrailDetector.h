#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matching/Geo.h"
#include "matching/OSMWay.h"
#include "platform/CancellationToken.h"
#include "store/RoutePoint.h"
#include "store/TrailSegment.h"

namespace ridgeloom {

class OSMCacheStore;
class RoadGraph;
class PersistedRide;
namespace data {
class ModelContext;
}

// Names the streets and trails one stored ride followed: fetches the named ways around it, replays its
// track through the live matcher off the main thread, stores the matched stretches as the ride's segments
// and teaches the vote store their names. Without ways or matches the vote store alone names the ride.
namespace StreetTrailDetector {

struct Outcome {
    enum class Kind { detected, offline, failed, nothingMatched, notEnoughGPS };
    Kind kind = Kind::nothingMatched;
    int64_t count = 0;      // detected, offline: segments written
    int64_t percentage = 0; // offline: share of GPS points in tiles with a known name, truncated
    std::string error;      // failed

    static Outcome detected(int64_t count) { return {Kind::detected, count, 0, {}}; }
    static Outcome offline(int64_t count, int64_t percentage) { return {Kind::offline, count, percentage, {}}; }
    static Outcome failed(std::string error) { return {Kind::failed, 0, 0, std::move(error)}; }
    static Outcome nothingMatched() { return {Kind::nothingMatched, 0, 0, {}}; }
    static Outcome notEnoughGPS() { return {Kind::notEnoughGPS, 0, 0, {}}; }

    // "Detected 3 streets & trails.", "Offline — named 1 from cache (66% known).", "Failed: <error>",
    // "Nothing matched — existing names kept.", "Not enough GPS to match."
    std::string message() const;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// One detection for one ride, on the main thread. Cancelling `token` ends the Overpass request in flight,
// which then fails like any other fetch (the vote cache may still name the ride); a replay it cuts short is
// dropped, and the outcome is then `failed` with nothing written. The outcome is absent only when the ride was
// deleted meanwhile: then nothing was written either. Votes go to `store` (the shared vote store when null);
// ways come from the Overpass client's current configuration.
[[nodiscard]] QCoro::Task<std::optional<Outcome>> detect(std::shared_ptr<PersistedRide> ride,
                                                         data::ModelContext& context, CancellationToken token = {},
                                                         OSMCacheStore* store = nullptr);

// The live matcher's answers over the points turned into named stretches. Runs on any thread; returns
// early (with what it has) once `token` is cancelled.
std::vector<MatchedSegment> replay(const std::vector<OSMWay>& ways, const std::vector<GPSPoint>& points,
                                   const CancellationToken* token = nullptr);

// The same over a graph built already (the graph's memo is written: one thread at a time).
std::vector<MatchedSegment> replay(RoadGraph& graph, const std::vector<GPSPoint>& points,
                                   const CancellationToken* token = nullptr);

// One segment per matched stretch, with a fresh identifier and the route's distance inside its times.
std::vector<TrailSegment> trailSegments(const std::vector<MatchedSegment>& matched, const std::vector<RoutePoint>& route);
TrailSegment trailSegment(const MatchedSegment& matched, const std::vector<RoutePoint>& route);

} // namespace StreetTrailDetector
} // namespace ridgeloom
