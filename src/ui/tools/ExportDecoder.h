#pragma once

#include <QtGlobal>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "matching/Geo.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// Reads the first activity of a "Ridgeloom Format" archive for the map-match debug window: its GPS track, its
// start date and its stored street and trail segments. Every other part of the archive is ignored. Damage
// below the structure (a point or segment that cannot be read, an unreadable date) loses that piece silently;
// an activity without "routeData" (the exporter leaves it out when there is no GPS) has no points;
// a file whose structure is wrong, that cannot be read, or that is too large gives an error. Runs on any thread.
namespace ExportDecoder {

// Larger files are refused before they are read: a year of activities stays far below this.
inline constexpr qint64 maximumFileSize = qint64{256} * 1024 * 1024;
// A compressed route blob may inflate to this much; past it the file is refused.
inline constexpr size_t maximumRouteSize = size_t{128} * 1024 * 1024;

struct Loaded {
    std::vector<GPSPoint> points;                   // the track in file order
    Date date;                                      // the activity's start (now when unreadable)
    std::vector<MatchedSegment> productionSegments; // stored segments, without coordinates
};

struct Error {
    enum class Kind {
        read,       // the file could not be opened or read
        tooLarge,   // the file, or its route once inflated, passes the limits above
        syntax,     // the file or its route is not valid JSON
        structure,  // no first activity, or route data that is not a Base64 JSON array of objects
    };
    Kind kind = Kind::structure;
    std::string description;
};

using Result = std::variant<Loaded, Error>;

Result decode(const QString& path);

// The archive's bytes (the file's content). Only the text up to the end of the first activity is read: what
// follows it is never looked at. A route point is "coordinate" {"latitude", "longitude"} and "timestamp"
// (seconds since 2001), all numbers.
Result decodeBytes(std::string_view bytes);

// A route blob after Base64: unchanged when empty or not starting with the marker 0x00; otherwise the raw
// DEFLATE stream after the marker inflated, or the bytes after the marker when they do not inflate (they then
// fail as JSON). Nothing when the stream would inflate past `limit`.
std::optional<std::string> unpackRouteData(std::string_view bytes, size_t limit = maximumRouteSize);

} // namespace ExportDecoder
} // namespace ridgeloom
