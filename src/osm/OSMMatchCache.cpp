/*
 * Keeps per-tile tallies of matched street names and turns them back into names for GPS points.
 * record splits each matched segment's coordinates into tiles and gives each segment one vote per
 * tile through addVote, keyed by the canonical form of the name, with the first raw spelling kept
 * for display. rows/importRow, merge and load move the same tallies in and out, and all of them
 * sum votes into tiles_ the same way with try_emplace. bestEntry picks a tile's winner, which
 * coverage counts and segments passes on to SegmentAssembler.
 */
#include "osm/OSMMatchCache.h"

#include <QFile>

#include <unordered_set>

#include "matching/NameNormalization.h"
#include "matching/SegmentAssembler.h"
#include "store/GridKey.h"
#include "platform/json/JsonReader.h"

namespace ridgeloom {

// Both indices come from tileIndex; if either is absent the coordinate has no tile, and callers
// skip it rather than filing it under a default tile.
std::optional<TileKey> TileKey::of(double latitude, double longitude)
{
    const auto x = tileIndex(latitude);
    const auto y = tileIndex(longitude);
    if (!x || !y) return std::nullopt;
    return TileKey{*x, *y};
}

void OSMMatchCache::addVote(const TileKey& tile, const std::string& rawName)
{
    std::string canonical = NameNormalization::canonical(rawName);
    // A name whose canonical form is empty casts no vote, so it can never become a tile's best
    // entry.
    if (canonical.empty()) return;
    TileEntries& entries = tiles_[tile];
    // try_emplace makes a default Entry only for a canonical name new to the tile, and the display
    // text is set only then. For example, raw names A and then B with the same canonical form give
    // one entry, displayed as A, with 2 votes.
    auto [it, inserted] = entries.try_emplace(std::move(canonical));
    if (inserted) it->second.display = rawName;
    it->second.votes += 1;
}

void OSMMatchCache::record(const std::vector<MatchedSegment>& segments)
{
    std::unordered_set<TileKey> seen;
    for (const MatchedSegment& segment : segments) {
        // Cleared for each segment, so a segment that passes through a tile many times votes there
        // once, while two segments with the same name through that tile give two votes.
        seen.clear();
        for (const LocationCoordinate2D& c : segment.coordinates) {
            const auto tile = TileKey::of(c.latitude, c.longitude);
            // Coordinates without a tile are dropped; insert's second is false for a tile this
            // segment has already voted in.
            if (!tile || !seen.insert(*tile).second) continue;
            addVote(*tile, segment.name);
        }
    }
}

std::vector<OSMMatchCache::Row> OSMMatchCache::rows() const
{
    std::vector<Row> out;
    // Every tile's entries are flattened; the order follows the unordered maps and is unspecified.
    for (const auto& [tile, entries] : tiles_)
        for (const auto& [canonical, entry] : entries) out.push_back({tile.x, tile.y, canonical, entry.display, entry.votes});
    return out;
}

void OSMMatchCache::importRow(const Row& row)
{
    TileEntries& entries = tiles_[TileKey{row.tileX, row.tileY}];
    auto [it, inserted] = entries.try_emplace(row.canonical);
    if (inserted) it->second.display = row.display;
    // Votes are added, not replaced, so importing the same row twice counts it twice; display is
    // taken only when the canonical name is new to the tile.
    it->second.votes += row.votes;
}

void OSMMatchCache::mergeTile(const TileEntries& incoming, const TileKey& tile)
{
    // Shared by merge and load: incoming votes are summed into the tile, and an existing entry
    // keeps its display text.
    TileEntries& entries = tiles_[tile];
    for (const auto& [canonical, entry] : incoming) {
        auto [it, inserted] = entries.try_emplace(canonical);
        if (inserted) it->second.display = entry.display;
        it->second.votes += entry.votes;
    }
}

void OSMMatchCache::merge(const OSMMatchCache& other)
{
    // When the source is the cache itself, a copy is iterated instead, so the maps being updated
    // are not the ones being walked; every vote ends up doubled.
    if (&other == this) {
        const OSMMatchCache copy = other;
        merge(copy);
        return;
    }
    for (const auto& [tile, entries] : other.tiles_) mergeTile(entries, tile);
}

const OSMMatchCache::Entry* OSMMatchCache::bestEntry(const TileKey& tile) const
{
    const auto it = tiles_.find(tile);
    if (it == tiles_.end()) return nullptr;
    const std::string* bestName = nullptr;
    const Entry* best = nullptr;
    for (const auto& [canonical, entry] : it->second) {
        // UTF-8 byte order is code-point order.
        if (!best || entry.votes > best->votes || (entry.votes == best->votes && canonical < *bestName)) {
            best = &entry;
            bestName = &canonical;
        }
    }
    return best;
}

double OSMMatchCache::coverage(const std::vector<GPSPoint>& points) const
{
    // Empty input returns 0 rather than dividing by zero.
    if (points.empty()) return 0.0;
    size_t known = 0;
    for (const GPSPoint& p : points) {
        const auto tile = TileKey::of(p.coordinate.latitude, p.coordinate.longitude);
        // A point counts when it has a tile and that tile has an entry; for example, 3 of 4 such
        // points give 0.75.
        if (tile && bestEntry(*tile)) ++known;
    }
    return static_cast<double>(known) / static_cast<double>(points.size());
}

std::vector<MatchedSegment> OSMMatchCache::segments(const std::vector<GPSPoint>& points, double minimumSeconds) const
{
    std::vector<SegmentAssembler::Step> steps;
    steps.reserve(points.size());
    for (const GPSPoint& p : points) {
        // Every point becomes a step, named or not, so the assembler also sees unnamed stretches;
        // a point with no tile or no entry keeps an empty name.
        SegmentAssembler::Step step{std::nullopt, p.timestamp, p.coordinate};
        if (const auto tile = TileKey::of(p.coordinate.latitude, p.coordinate.longitude))
            if (const Entry* best = bestEntry(*tile)) step.name = best->display;
        steps.push_back(std::move(step));
    }
    return SegmentAssembler::assemble(steps, minimumSeconds);
}

Expected<void, std::string> OSMMatchCache::load(const QString& path)
{
    QFile file(path);
    // Open and read failures return text built from Qt's error string and leave the cache
    // unchanged.
    if (!file.open(QIODevice::ReadOnly)) return "The file \"" + path.toStdString() + "\" couldn't be read: " + file.errorString().toStdString();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return "The file couldn't be read: " + file.errorString().toStdString();

    const std::string decodeError = "The data couldn't be read because it isn't in the correct format.";
    const auto doc = JsonValue::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    // Anything other than a top-level JSON array, including a parse failure, is the same generic
    // decode error.
    if (!doc || !doc->array()) return decodeError;

    // Decode everything first, so a bad file changes nothing.
    std::vector<std::pair<TileKey, TileEntries>> decoded;
    for (const JsonValue& tileObject : *doc->array()) {
        if (!tileObject.object()) return decodeError;
        const JsonValue* x = tileObject.member("x");
        const JsonValue* y = tileObject.member("y");
        const JsonValue* names = tileObject.member("names");
        // A tile object needs integer x and y and an array of names; any other shape rejects the
        // whole file.
        if (!x || !y || !names || !x->integer() || !y->integer() || !names->array()) return decodeError;
        TileEntries entries;
        for (const JsonValue& nameObject : *names->array()) {
            if (!nameObject.object()) return decodeError;
            const JsonValue* canonical = nameObject.member("canonical");
            const JsonValue* votes = nameObject.member("votes");
            const JsonValue* display = nameObject.member("display");
            if (!canonical || !votes || !display || !canonical->string() || !votes->integer() || !display->string())
                return decodeError;
            // Duplicate canonical names within one tile's list are summed and keep the first
            // display text, as addVote does.
            auto [it, inserted] = entries.try_emplace(*canonical->string());
            if (inserted) it->second.display = *display->string();
            it->second.votes += *votes->integer();
        }
        decoded.emplace_back(TileKey{*x->integer(), *y->integer()}, std::move(entries));
    }
    // Tiles are merged only after every one has decoded; their votes add to what the cache already
    // holds rather than replacing it.
    for (const auto& [tile, entries] : decoded) mergeTile(entries, tile);
    return {};
}

} // namespace ridgeloom
