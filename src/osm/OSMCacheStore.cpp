#include "osm/OSMCacheStore.h"

#include <QFile>
#include <QStandardPaths>

#include <map>
#include <tuple>

#include "diagnostics/SaveLogged.h"
#include "store/OSMTileName.h"

namespace ridgeloom {

namespace {
using Key = std::tuple<int64_t, int64_t, std::string>;
}

// What an upsert changed in the context, so a migration whose save failed can take it back.
struct OSMCacheStore::Undo {
    std::vector<std::shared_ptr<OSMTileName>> inserted;
    struct Edit {
        std::shared_ptr<OSMTileName> record;
        int64_t votes;
        Date updatedAt;
    };
    std::vector<Edit> edited;
};

OSMCacheStore& OSMCacheStore::shared()
{
    static OSMCacheStore* store = new OSMCacheStore(defaultLegacyPath()); // never released
    return *store;
}

QString OSMCacheStore::defaultLegacyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Ridgeloom/osm-match-cache.json");
}

OSMCacheStore::OSMCacheStore(QString legacyPath) : legacyPath_(std::move(legacyPath)) {}

void OSMCacheStore::hydrate()
{
    if (hydrated_ || !context_) return;
    hydrated_ = true;
    migrateLegacyFile();
    if (!context_) {
        hydrated_ = false; // gone meanwhile: the next context hydrates
        return;
    }
    const auto records = context_->fetch(data::FetchDescriptor<OSMTileName>{});
    if (!records) {
        hydrated_ = false;
        PersistentLogger::shared().log(PersistentLogger::Level::error, std::string_view("Persistence"),
                                       "OSM tile-name cache not read, tried again at its next use \xE2\x80\x94 "
                                           + records.error().message);
        return;
    }
    // The records hold every vote: those added to the cache while they could not be read went to them too.
    OSMMatchCache stored;
    for (const auto& r : *records)
        stored.importRow({r->tileX(), r->tileY(), r->canonicalName(), r->displayName(), r->votes()});
    cache_ = std::move(stored);
}

void OSMCacheStore::migrateLegacyFile()
{
    if (!QFile::exists(legacyPath_)) return;
    OSMMatchCache legacy;
    // An unreadable file stays where it is: it is removed only once its votes are safely stored.
    if (const auto loaded = legacy.load(legacyPath_); !loaded) {
        PersistentLogger::shared().log(PersistentLogger::Level::error, std::string_view("Persistence"),
                                       "Legacy OSM vote file kept, not migrated \xE2\x80\x94 " + loaded.error());
        return;
    }
    Undo undo;
    if (!upsert(legacy.rows(), &undo)) {
        // Take the votes back out of the context, so a later save cannot store them while the file stays
        // and is migrated again.
        for (auto e = undo.edited.rbegin(); e != undo.edited.rend(); ++e) {
            e->record->setVotes(e->votes);
            e->record->setUpdatedAt(e->updatedAt);
        }
        for (const auto& r : undo.inserted)
            if (context_) context_->deleteModel(*r);
        return;
    }
    QFile::remove(legacyPath_);
}

bool OSMCacheStore::upsert(const std::vector<OSMMatchCache::Row>& rows) { return upsert(rows, nullptr); }

bool OSMCacheStore::upsert(const std::vector<OSMMatchCache::Row>& rows, Undo* undo)
{
    if (!context_ || rows.empty()) return true;
    data::ModelContext& ctx = *context_;
    using A = OSMTileName::Attr;

    // Look every key up before changing anything: with no unsaved tile-name changes in the context each
    // lookup is one indexed query. A key repeated in `rows` finds the record the earlier row touched.
    std::map<Key, std::shared_ptr<OSMTileName>> touched;
    std::vector<std::shared_ptr<OSMTileName>> found(rows.size());
    {
        std::map<Key, size_t> firstRow;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            if (!firstRow.emplace(Key{row.tileX, row.tileY, row.canonical}, i).second) continue;
            data::FetchDescriptor<OSMTileName> d;
            d.predicate = A::tileX == row.tileX && A::tileY == row.tileY && A::canonicalName == row.canonical;
            d.fetchLimit = 1;
            auto r = ctx.fetch(d);
            if (r && !r->empty()) found[i] = r->front();
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const Key key{row.tileX, row.tileY, row.canonical};
        std::shared_ptr<OSMTileName> record;
        if (auto it = touched.find(key); it != touched.end()) record = it->second;
        else record = found[i];
        if (record) {
            if (undo) undo->edited.push_back({record, record->votes(), record->updatedAt()});
            record->setVotes(record->votes() + row.votes);
            record->setUpdatedAt(Date::now());
        } else {
            record = std::make_shared<OSMTileName>(row.tileX, row.tileY, row.canonical, row.display, row.votes, Date::now());
            if (const auto inserted = ctx.insert(record); !inserted) {
                PersistentLogger::shared().log(PersistentLogger::Level::error, std::string_view("Persistence"),
                                               "Save failed (OSM tile-name cache upsert) \xE2\x80\x94 " + inserted.error().message);
                return false;
            }
            if (undo) undo->inserted.push_back(record);
        }
        touched[key] = record;
    }
    return saveLogged(ctx, "OSM tile-name cache upsert").ok();
}

} // namespace ridgeloom
