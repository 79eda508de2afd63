#pragma once

#include <QPointer>
#include <QString>

#include <vector>

#include "osm/OSMMatchCache.h"
#include "platform/data/ModelContext.h"

namespace ridgeloom {

// Keeps the street-name votes across launches as OSMTileName records, and holds the process-wide vote
// cache. Main thread only. Users call hydrate() before reading or adding to cache(); they add new votes
// both to cache() and, through upsert(), to the records.
class OSMCacheStore {
public:
    // The application's store: the legacy vote file is $XDG_DATA_HOME/Ridgeloom/osm-match-cache.json.
    static OSMCacheStore& shared();
    static QString defaultLegacyPath();

    explicit OSMCacheStore(QString legacyPath);
    OSMCacheStore(const OSMCacheStore&) = delete;
    OSMCacheStore& operator=(const OSMCacheStore&) = delete;

    OSMMatchCache& cache() { return cache_; }
    const OSMMatchCache& cache() const { return cache_; }

    data::ModelContext* context() const { return context_; }
    void setContext(data::ModelContext* context) { context_ = context; }

    bool isHydrated() const { return hydrated_; }
    const QString& legacyPath() const { return legacyPath_; }

    // Once per process, when a context is set: migrates the legacy file, then imports every record. When the
    // records cannot be read it says so in the log and is not hydrated: the next call tries again.
    void hydrate();

    // Adds the rows' votes to the records (a new record per unknown key) and saves under the label
    // "OSM tile-name cache upsert". Does not touch cache(). True when there was nothing to save or the save
    // succeeded.
    bool upsert(const std::vector<OSMMatchCache::Row>& rows);

private:
    struct Undo;
    bool upsert(const std::vector<OSMMatchCache::Row>& rows, Undo* undo);
    void migrateLegacyFile();

    OSMMatchCache cache_;
    QPointer<data::ModelContext> context_;
    bool hydrated_ = false;
    QString legacyPath_;
};

} // namespace ridgeloom
