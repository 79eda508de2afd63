/*
 * Reads the split length saved for a ride from the settings store, and clears a ride's stored map
 * region when it should not be kept. The settings key joins a fixed prefix with the ride's
 * identifier text. Clearing edits the context's own copy of the ride when it finds one, saves, and
 * logs a failed save. The overloads without a store or logger use the shared instances.
 */
#include "ui/detail/RideDetailSettings.h"

#include "analysis/RideDetailData.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/data/ModelContext.h"
#include "platform/defaults/UserDefaults.h"
#include "store/PersistedRide.h"

namespace ridgeloom::RideDetailSettings {

namespace {

bool regionTooLarge(const PersistedRide& ride)
{
    // A missing span never counts as too large, and either span alone over the limit is enough: a
    // latitude span of 6 with no longitude span is too large.
    if (ride.mapSpanLat() && *ride.mapSpanLat() > staleRegionSpan) return true;
    return ride.mapSpanLon() && *ride.mapSpanLon() > staleRegionSpan;
}

} // namespace

QString splitDistanceKey(const Uuid& rideID)
{
    return QStringLiteral("splitDistance_") + QString::fromStdString(rideID.uuidString());
}

std::optional<SplitDistance> savedSplitDistance(const PersistedRide& ride, const UserDefaults& defaults)
{
    const QString key = splitDistanceKey(ride.rideID());
    if (!defaults.contains(key)) return std::nullopt;
    // A present key whose text names no split length yields nothing, because fromRawValue decides.
    return SplitDistance::fromRawValue(defaults.stringValue(key).toStdString());
}

std::optional<SplitDistance> savedSplitDistance(const PersistedRide& ride)
{
    return savedSplitDistance(ride, UserDefaults::shared());
}

void clearStaleMapRegion(PersistedRide& ride, data::ModelContext& context, PersistentLogger& logger)
{
    const auto activity = ride.activity();
    // Only a route-less ride whose region is within the limit keeps it. A ride without an
    // activity, or with a route, always loses its region.
    if (activity && RideDetailData::isRouteless(*activity) && !regionTooLarge(ride)) return;

    // The context's instance with the same persistent identifier is edited when there is one, so
    // the save covers it; otherwise the passed ride is changed.
    std::shared_ptr<PersistedRide> own = context.model<PersistedRide>(ride.persistentModelID());
    PersistedRide& target = own ? *own : ride;
    target.setMapCenterLat(std::nullopt);
    target.setMapCenterLon(std::nullopt);
    target.setMapSpanLat(std::nullopt);
    target.setMapSpanLon(std::nullopt);
    if (const auto saved = context.save(); !saved) {
        logger.log(PersistentLogger::Level::error, std::string_view("Persistence"),
                   "PersistedRideEdit save failed \xE2\x80\x94 " + saved.error().localizedDescription());
    }
}

void clearStaleMapRegion(PersistedRide& ride, data::ModelContext& context)
{
    clearStaleMapRegion(ride, context, PersistentLogger::shared());
}

} // namespace ridgeloom::RideDetailSettings
