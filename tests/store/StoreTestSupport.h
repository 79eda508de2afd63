#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

namespace ridgeloom::test {

inline std::vector<const data::EntityDescriptor*> storeSchema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

// A store file in a fresh temporary folder, reopened on demand.
class StoreFile {
public:
    StoreFile() { open(); }
    std::string path() const { return dir_.filePath(QStringLiteral("store.sqlite")).toStdString(); }
    data::ModelContext& context() { return container_->mainContext(); }
    void open()
    {
        container_.reset();
        auto c = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(path()));
        if (!c) ADD_FAILURE() << c.error().message;
        else container_ = std::move(*c);
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<data::ModelContainer> container_;
};

// Runs SQL on the store file through a connection of its own, as another process would.
inline void execOnFile(const std::string& path, const std::string& sql)
{
    data::Database db;
    ASSERT_FALSE(db.open(path));
    db.exec("PRAGMA busy_timeout = 5000");
    const auto err = db.exec(sql);
    ASSERT_FALSE(err) << err->message;
}

// Makes every blob read of the rides fail (their table is out of reach) until `mendRideBlobs`.
inline void breakRideBlobs(const std::string& path)
{
    execOnFile(path, "ALTER TABLE PersistedRide_blobs RENAME TO PersistedRide_blobs_hidden");
}
inline void mendRideBlobs(const std::string& path)
{
    execOnFile(path, "ALTER TABLE PersistedRide_blobs_hidden RENAME TO PersistedRide_blobs");
}

} // namespace ridgeloom::test
