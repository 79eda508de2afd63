#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Expected.h"
#include "platform/time/Date.h"
#include "store/RoutePoint.h"
#include "store/TrailSegment.h"

namespace ridgeloom {

class PersistedRide;

// Edits of a ride's named segments: combine a run of them under a new name (a rename is a combine of one),
// or split one in two. Each edit writes only the ride's segment blob, never saves, and answers the tile-name
// maps before and after, which the tile-name history takes to move its per-tile counts.
namespace RideSegmentMergeService {

enum class MergeError {
    emptyRange,
    rangeOutOfBounds,
    emptyTargetName,
    splitTimestampOutsideSegment,
    splitTimestampAtBoundary,
};

// Tile key (see gridKey) → the segment name on that tile.
using TileNameMap = std::map<std::string, std::string>;

struct TileNameMaps {
    TileNameMap before;
    TileNameMap after;
};

// The maps of a successful edit, or why nothing was written.
using EditOutcome = Expected<TileNameMaps, MergeError>;

// Replaces segments first…last (inclusive) by one segment with a fresh identifier, the trimmed name, the
// first one's start, the last one's end and the sum of their distances. Checks, in order: the name is not
// blank (emptyTargetName), there are segments (emptyRange), 0 ≤ first and last < count (rangeOutOfBounds),
// first ≤ last (emptyRange). `route` defaults to the ride's own route.
EditOutcome combine(PersistedRide& ride, long long first, long long last, const std::string& newName,
                    const std::optional<std::vector<RoutePoint>>& route = std::nullopt);

// Splits the segment at `index` at `moment`, strictly inside it: the first half keeps the name, the second
// is named "Unnamed". With two or more route points inside the segment the halves' distances come from the
// route, else from the time share.
EditOutcome split(PersistedRide& ride, long long index, Date moment,
                  const std::optional<std::vector<RoutePoint>>& route = std::nullopt);

// For each route point the first segment (in list order) whose time span holds it, both ends inclusive;
// the tile of the point takes that segment's name, later points overriding earlier ones.
TileNameMap tileNameMap(const std::vector<TrailSegment>& segments, const std::vector<RoutePoint>& routePoints);

} // namespace RideSegmentMergeService
} // namespace ridgeloom
