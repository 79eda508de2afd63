#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "matching/Geo.h"
#include "platform/Expected.h"

namespace ridgeloom {

// A map tile of 0.001 by 0.001 degree: x from the latitude, y from the longitude.
struct TileKey {
    int64_t x = 0;
    int64_t y = 0;

    // The tile of a coordinate; nothing when it has none (a non-finite or out-of-range value).
    static std::optional<TileKey> of(double latitude, double longitude);

    friend bool operator==(const TileKey&, const TileKey&) = default;
};

} // namespace ridgeloom

template <>
struct std::hash<ridgeloom::TileKey> {
    size_t operator()(const ridgeloom::TileKey& k) const noexcept
    {
        const auto h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k.y);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

namespace ridgeloom {

// Which street names were matched in which tiles, and how often. Votes only grow; the display text of an
// entry is the raw name it was first recorded under. One thread at a time.
class OSMMatchCache {
public:
    struct Entry {
        int64_t votes = 0;
        std::string display;
    };
    // Canonical name → entry.
    using TileEntries = std::unordered_map<std::string, Entry>;

    // One entry in flat form, the twin of a stored OSMTileName.
    struct Row {
        int64_t tileX = 0;
        int64_t tileY = 0;
        std::string canonical;
        std::string display;
        int64_t votes = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    const std::unordered_map<TileKey, TileEntries>& tiles() const { return tiles_; }

    // Each segment casts one vote for its name in every tile its coordinates pass through.
    void record(const std::vector<MatchedSegment>& segments);
    std::vector<Row> rows() const;
    void importRow(const Row& row);
    void merge(const OSMMatchCache& other);

    // The share of points whose tile has a best entry; 0 for no points.
    double coverage(const std::vector<GPSPoint>& points) const;
    // The points named by the best entry of their tiles, assembled into segments.
    std::vector<MatchedSegment> segments(const std::vector<GPSPoint>& points, double minimumSeconds) const;

    // Adds the entries of a legacy vote file (a JSON array of {x, y, names: [{canonical, votes, display}]}).
    // On a read or decode error nothing is added and the answer is the error's text.
    [[nodiscard]] Expected<void, std::string> load(const QString& path);

    // The entry naming a tile: most votes, then the smaller canonical name; null when the tile has none.
    const Entry* bestEntry(const TileKey& tile) const;

private:
    void addVote(const TileKey& tile, const std::string& rawName);
    void mergeTile(const TileEntries& entries, const TileKey& tile);

    std::unordered_map<TileKey, TileEntries> tiles_;
};

} // namespace ridgeloom
