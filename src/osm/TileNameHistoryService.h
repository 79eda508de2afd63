#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CancellationToken.h"
#include "platform/time/Date.h"

namespace ridgeloom {

class PersistedRide;
namespace data {
class ModelContext;
}

// Remembers which names the user's activities carried on each 0.001-degree tile (TileNameHistory rows keyed
// by gridKey): suggests names for a rename, moves counts after segment edits, and fills itself once from
// all stored rides. Main thread only; log lines go under "Geocoding".
namespace TileNameHistoryService {

struct AggregatedEntry {
    int64_t count = 0;
    Date firstSeen;
    Date lastSeen;
};

// The names most often given on these tiles, most probable first, at most `limit`; names whose key equals
// that of `excluding` are left out. Empty on any failure.
std::vector<std::string> probableNames(const std::vector<std::string>& tileKeys, const std::optional<std::string>& excluding,
                                       int64_t limit, data::ModelContext& context);

// Moves one count per tile whose name changed from its `before` name to its `after` name, then saves.
void applyEditDelta(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                    Date at, data::ModelContext& context);

// Fills an empty history from the rides' segments and routes; the number of (tile, name) pairs gathered,
// or 0 when rows exist already or another backfill is running. Reports progress after every 25 rides and
// after the last, letting other main-thread work run at each report. Cancelled (checked at each report), it
// writes nothing and gives 0.
[[nodiscard]] QCoro::Task<int64_t> backfill(std::vector<std::shared_ptr<PersistedRide>> rides,
                                            data::ModelContext& context,
                                            std::function<void(int64_t processed, int64_t total)> progress = {},
                                            CancellationToken cancel = {});

// The key under which the exclusion compares names: the street-name key, split at every white space.
std::string nameKey(const std::string& name);

} // namespace TileNameHistoryService
} // namespace ridgeloom
