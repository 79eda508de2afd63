#pragma once

#include <QString>

#include <string>
#include <vector>

#include "matching/Geo.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// The first activity of a "Ridgeloom Format" archive for the map-match debug window: its GPS track, its start
// date and its stored street and trail segments, exactly as an import of the file would store them. The file
// goes through the import's own reader (RideArchiveImporter::readFile), which reads every ride, so an archive
// the import refuses is refused here with the import's reason; only the first ride is kept. Runs on any thread.
namespace ExportDecoder {

struct Loaded {
    std::vector<GPSPoint> points;                   // the track in its stored order
    Date date;                                      // the activity's start
    std::vector<MatchedSegment> productionSegments; // stored segments, without coordinates
};

struct Error {
    enum class Kind {
        refused,         // the import refuses the file (unreadable, too large, or not a valid archive)
        noActivity,      // a valid archive without any activity
        unreadableRoute, // the import takes the first activity, but its route does not read back
        stopped,         // the caller's stop ended the read
    };
    Kind kind = Kind::refused;
    std::string description;
};

using Result = Expected<Loaded, Error>;

// The first activity of the archive at `path`. An activity without GPS (no route, or route text that is not
// Base64, which the import drops) has no points. `stop` is asked between the pieces of the file and between rides.
Result decode(const QString& path, const Stop& stop = {});

} // namespace ExportDecoder
} // namespace ridgeloom
