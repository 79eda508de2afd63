#include "ui/tools/ExportDecoder.h"

#include <optional>
#include <utility>

#include "interchange/RideArchiveImporter.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

namespace ridgeloom::ExportDecoder {

namespace {

// The ride an import would store, read back as the app reads it.
Result shown(const RideArchiveImporter::ArchivedRide& archived)
{
    const auto ride = RideArchiveImporter::makePersistedRide(archived);
    Loaded loaded;
    loaded.date = ride->date();
    const auto segments = ride->segments(); // held: the loop reads through it
    for (const TrailSegment& s : *segments) loaded.productionSegments.push_back({s.name, s.startTime, s.endTime, {}});
    // No route: the exporter leaves it out of an activity without GPS, and the import drops one that is not Base64.
    if (!ride->routeData() || ride->routeData()->empty()) return loaded;
    const auto route = decodeSeriesBlob<RoutePoint>(ride->routeData()->view());
    if (!route) return Error{Error::Kind::unreadableRoute, "The first activity's route data could not be read."};
    loaded.points.reserve(route->size());
    for (const RoutePoint& p : *route)
        loaded.points.push_back(GPSPoint{{p.coordinate.latitude, p.coordinate.longitude}, p.timestamp});
    return loaded;
}

} // namespace

Result decode(const QString& path, const Stop& stop)
{
    // Every ride is read, as the import reads them, so a fault anywhere refuses the file; only the first is kept.
    // A document that names "rides" twice is read by its last list, so a later first ride replaces an earlier one.
    std::optional<RideArchiveImporter::ArchivedRide> first;
    const RideArchiveImporter::RideSink keepFirst = [&first](RideArchiveImporter::ArchivedRide&& ride, size_t position) {
        if (position == 1) first = std::move(ride);
    };
    const auto archive = RideArchiveImporter::readFile(path, keepFirst, stop);
    if (!archive && archive.error().stopped()) return Error{Error::Kind::stopped, "The read was stopped."};
    if (!archive) return Error{Error::Kind::refused, archive.error().reason};
    if (!first) return Error{Error::Kind::noActivity, "The archive holds no activity."};
    return shown(*first);
}

} // namespace ridgeloom::ExportDecoder
