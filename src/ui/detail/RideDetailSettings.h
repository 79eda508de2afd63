#pragma once

#include <QString>

#include <optional>

#include "analysis/RideAnalysis.h"
#include "platform/json/Uuid.h"

namespace ridgeloom {

class PersistedRide;
class PersistentLogger;
class UserDefaults;
namespace data {
class ModelContext;
}

// What the detail pane keeps of a ride between openings: the split length chosen for it (a setting) and the
// map region last looked at (stored on the ride), with the rule that drops a region not worth keeping.
namespace RideDetailSettings {

// A saved map region wider or taller than this many degrees is not kept.
inline constexpr double staleRegionSpan = 5.0;

// The settings key of a ride's chosen split length: "splitDistance_" and the upper-case ride identifier.
QString splitDistanceKey(const Uuid& rideID);
// The split length saved for the ride; nothing when none is saved or the saved text is not one.
std::optional<SplitDistance> savedSplitDistance(const PersistedRide& ride, const UserDefaults& defaults);
std::optional<SplitDistance> savedSplitDistance(const PersistedRide& ride);

// Empties the ride's saved map region and saves the context, unless the ride is route-less
// (RideDetailData::isRouteless) and its region is not too large. A failed save is logged under "Persistence".
void clearStaleMapRegion(PersistedRide& ride, data::ModelContext& context, PersistentLogger& logger);
void clearStaleMapRegion(PersistedRide& ride, data::ModelContext& context);

} // namespace RideDetailSettings

} // namespace ridgeloom
