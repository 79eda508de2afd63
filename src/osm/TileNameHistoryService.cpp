/*
 * Keeps per-tile name counts in TileNameHistory rows: how often each name was seen in each grid
 * tile, with its first and last dates. probableNames sums the counts across tiles to rank names.
 * applyEditDelta moves one count from the old name to the new one for each tile an edit changed.
 * backfill builds the whole table once from the stored rides' segments, yielding between batches
 * and writing every row only at the end, guarded by a flag so that only one runs at a time. Names
 * are grouped by their NFC form, and exclusion compares nameKey forms.
 */
#include "osm/TileNameHistoryService.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "diagnostics/PersistentLogger.h"
#include "matching/NameNormalization.h"
#include "store/GridKey.h"
#include "platform/data/ModelContext.h"
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"

namespace ridgeloom::TileNameHistoryService {

namespace {

using Level = PersistentLogger::Level;
using A = TileNameHistory::Attr;

constexpr const char* emDash = "\xE2\x80\x94";
// Progress is reported, and the coroutine yields, after every 25th ride and after the last one.
constexpr int64_t progressEvery = 25;

void log(Level level, const std::string& message)
{
    PersistentLogger::shared().log(level, std::string_view("Geocoding"), message);
}

std::string number(int64_t n)
{
    std::string s;
    numbers::appendInteger(s, n);
    return s;
}

// Names compare as text with canonically equivalent sequences equal.
std::string comparable(const std::string& name)
{
    // NFC makes composed and decomposed spellings of the same accented text compare equal.
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString();
}

// Fetches at most one row. The name is matched exactly in the query, so a row stored in another
// normalization form is not found.
std::shared_ptr<TileNameHistory> firstRow(data::ModelContext& context, const std::string& tile, const std::string& name)
{
    data::FetchDescriptor<TileNameHistory> d;
    d.predicate = A::tileKey == tile && A::name == name;
    d.fetchLimit = 1;
    auto rows = context.fetch(d);
    if (!rows || rows->empty()) return nullptr;
    return rows->front();
}

// True for as long as a backfill runs. It is cleared by Reset's destructor on every exit,
// including the early co_returns.
bool backfillRunning = false;

} // namespace

std::string nameKey(const std::string& name)
{
    // The canonical name with surrounding whitespace trimmed and inner runs collapsed to a single
    // space.
    return QString::fromStdString(NameNormalization::canonical(name)).simplified().toStdString();
}

std::vector<std::string> probableNames(const std::vector<std::string>& tileKeys, const std::optional<std::string>& excluding,
                                       int64_t limit, data::ModelContext& context)
{
    if (tileKeys.empty()) return {};
    std::vector<std::string> keys;
    {
        // Drops duplicate tile keys while keeping their first-seen order.
        std::unordered_set<std::string> seen;
        for (const auto& k : tileKeys)
            if (seen.insert(k).second) keys.push_back(k);
    }
    data::FetchDescriptor<TileNameHistory> d;
    d.predicate = A::tileKey.in(keys);
    auto rows = context.fetch(d);
    if (!rows) return {};

    // Exclusion compares nameKey forms, which is looser than the NFC grouping used for the totals.
    const std::optional<std::string> excludedKey = excluding ? std::optional(nameKey(*excluding)) : std::nullopt;
    struct Total {
        std::string name;
        int64_t count = 0;
    };
    std::vector<Total> totals;
    std::unordered_map<std::string, size_t> index;
    for (const auto& row : *rows) {
        if (excludedKey && nameKey(row->name()) == *excludedKey) continue;
        // Rows are grouped by NFC name, and the spelling of the first row in a group is the one
        // returned. For example, Main 3 in tile A, Main 2 in tile B and Oak 4 give Main 5, then
        // Oak 4.
        auto [it, inserted] = index.try_emplace(comparable(row->name()), totals.size());
        if (inserted) totals.push_back({row->name(), 0});
        totals[it->second].count += row->count();
    }
    // The stable sort ranks names by total count, descending, and leaves ties in fetch order.
    std::stable_sort(totals.begin(), totals.end(), [](const Total& a, const Total& b) { return a.count > b.count; });
    std::vector<std::string> names;
    for (const Total& t : totals) {
        // A limit of zero or less returns no names.
        if (static_cast<int64_t>(names.size()) >= limit) break;
        names.push_back(t.name);
    }
    return names;
}

void applyEditDelta(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                    Date at, data::ModelContext& context)
{
    int64_t changed = 0;
    // Only tiles present in before are visited, and a tile absent from after counts as unchanged.
    for (const auto& [tile, oldName] : before) {
        const auto a = after.find(tile);
        const std::string& newName = a == after.end() ? oldName : a->second;
        if (comparable(newName) == comparable(oldName)) continue;
        ++changed;
        if (auto row = firstRow(context, tile, oldName)) {
            row->setCount(row->count() - 1);
            // A count that falls below 1 removes the row.
            if (row->count() < 1) context.deleteModel(*row);
        }
        if (auto row = firstRow(context, tile, newName)) {
            row->setCount(row->count() + 1);
            row->setLastSeen(at);
        } else if (const auto inserted = context.insert(std::make_shared<TileNameHistory>(tile, newName, at)); !inserted) {
            log(Level::error, std::string("TileNameHistoryService: edit delta save failed ") + emDash + " " +
                                  inserted.error().localizedDescription());
            return;
        }
    }
    // No save is made when no tile changed.
    if (changed == 0) return;
    if (const auto saved = context.save(); !saved) {
        log(Level::error, std::string("TileNameHistoryService: edit delta save failed ") + emDash + " " +
                              saved.error().localizedDescription());
        return;
    }
    log(Level::info, std::string("TileNameHistoryService: applied edit delta ") + emDash + " " + number(changed) +
                         " tile renames");
}

[[nodiscard]] QCoro::Task<int64_t> backfill(std::vector<std::shared_ptr<PersistedRide>> rides,
                                            data::ModelContext& contextRef,
                                            std::function<void(int64_t processed, int64_t total)> progress,
                                            CancellationToken cancel)
{
    QPointer<data::ModelContext> context(&contextRef);
    if (backfillRunning) {
        log(Level::info, std::string("TileNameHistoryService: backfill skipped ") + emDash + " already running");
        co_return 0;
    }
    // An error here is kept apart from a count of zero.
    auto existing = context->fetchCount(data::FetchDescriptor<TileNameHistory>{});
    if (!existing) {
        // Not known to be empty: running now could add every entry a second time.
        log(Level::warn, std::string("TileNameHistoryService: backfill not started ") + emDash +
                                " the rows already present could not be counted: " + existing.error().reason());
        co_return 0;
    }
    if (*existing > 0) {
        log(Level::info, std::string("TileNameHistoryService: backfill skipped ") + emDash + " " + number(*existing) +
                             " rows already present");
        co_return 0;
    }
    // The flag is set only after the checks, so a skipped run never clears the flag of a run
    // already going.
    backfillRunning = true;
    struct Reset {
        ~Reset() { backfillRunning = false; }
    } reset;

    const int64_t total = static_cast<int64_t>(rides.size());
    log(Level::info, std::string("TileNameHistoryService: backfill starting ") + emDash + " " + number(total) + " rides");

    // The rides are held by identifier across the pauses: one deleted meanwhile adds nothing.
    std::vector<data::PersistentIdentifier> ids;
    ids.reserve(rides.size());
    // A null ride gets an invalid identifier, so it adds nothing.
    for (const auto& r : rides) ids.push_back(r ? r->persistentModelID() : data::PersistentIdentifier{});

    std::unordered_map<std::string, AggregatedEntry> tally;
    std::vector<std::string> order; // tally keys in first-seen order, for a stable insertion order
    bool paused = false;
    for (int64_t processed = 1; processed <= total; ++processed) {
        const size_t i = static_cast<size_t>(processed - 1);
        std::shared_ptr<PersistedRide> ride = rides[i];
        // Before the first pause the given objects are used. After it, rides with a valid
        // identifier are fetched again.
        if (paused && ids[i].isValid()) {
            ride = context->model<PersistedRide>(ids[i]);
            if (ride && !ride->isLive()) ride.reset();
        }
        if (ride) {
            const SharedList<TrailSegment> segments = ride->segments();
            const SharedList<RoutePoint> route = ride->routePoints();
            // Each route point goes to the first segment whose span contains it, and a tile takes
            // the name of the last such point. For example, points in tile T under Oak and then
            // Main map T to Main.
            if (!segments->empty() && !route->empty()) {
                std::unordered_map<std::string, std::string> tileMap;
                std::vector<std::string> tileOrder;
                for (const RoutePoint& p : *route) {
                    for (const TrailSegment& s : *segments) {
                        if (s.startTime <= p.timestamp && p.timestamp <= s.endTime) {
                            const std::string key = gridKey(p.coordinate.latitude, p.coordinate.longitude);
                            auto [it, inserted] = tileMap.try_emplace(key, s.name);
                            if (inserted) tileOrder.push_back(key);
                            else it->second = s.name;
                            break;
                        }
                    }
                }
                const Date date = ride->date();
                for (const std::string& tile : tileOrder) {
                    // The key joins the tile and the NFC name with a unit separator, and each ride
                    // adds at most one count per tile.
                    const std::string pairKey = tile + '\x1F' + comparable(tileMap[tile]);
                    // count is the number of rides; firstSeen and lastSeen are the earliest and
                    // latest ride dates.
                    auto [it, inserted] = tally.try_emplace(pairKey, AggregatedEntry{1, date, date});
                    if (inserted) {
                        order.push_back(pairKey);
                        continue;
                    }
                    it->second.count += 1;
                    if (date < it->second.firstSeen) it->second.firstSeen = date;
                    if (date > it->second.lastSeen) it->second.lastSeen = date;
                }
            }
        }
        if (processed % progressEvery == 0 || processed == total) {
            if (progress) progress(processed, total);
            // A zero-length sleep yields to the event loop without delaying further.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            paused = true;
            if (!context) co_return 0;
            if (cancel.isCancelled()) {
                log(Level::info, std::string("TileNameHistoryService: backfill cancelled ") + emDash + " " +
                                     number(processed) + " of " + number(total) + " rides scanned, nothing written");
                co_return 0;
            }
        }
    }

    std::vector<std::shared_ptr<TileNameHistory>> inserted;
    data::Expected<void> stored;
    for (const std::string& pairKey : order) {
        const size_t cut = pairKey.find('\x1F');
        // Skips any key lacking a separator, or with an empty tile or an empty name.
        if (cut == std::string::npos || cut == 0 || cut + 1 >= pairKey.size()) continue;
        const AggregatedEntry& e = tally[pairKey];
        // The row stores the NFC name taken from the key, not the segment's own spelling.
        auto row = std::make_shared<TileNameHistory>(pairKey.substr(0, cut), pairKey.substr(cut + 1), e.firstSeen);
        row->setCount(e.count);
        row->setLastSeen(e.lastSeen);
        if (auto added = context->insert(row); !added) {
            stored = added;
            // A partial history would stop every later backfill: none of it stays.
            for (const auto& r : inserted) context->deleteModel(*r);
            break;
        }
        inserted.push_back(std::move(row));
    }
    const int64_t pairs = static_cast<int64_t>(tally.size());
    // The context is saved only when every insert succeeded.
    if (stored) stored = context->save();
    if (!stored) {
        log(Level::error, std::string("TileNameHistoryService: backfill save failed ") + emDash + " " +
                              stored.error().localizedDescription());
    } else {
        log(Level::info, std::string("TileNameHistoryService: backfill complete ") + emDash + " " + number(pairs) +
                             " (tile, name) pairs from " + number(total) + " rides");
    }
    // Returns the number of pairs even when the save failed.
    co_return pairs;
}

} // namespace ridgeloom::TileNameHistoryService
