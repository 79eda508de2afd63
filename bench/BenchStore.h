#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

namespace ridgeloom::bench {

// Offscreen widgets, with data and settings folders of their own in `dir`; before the application is made.
inline void useOffscreenFolders(const QTemporaryDir& dir)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
}

// The application's store on a file in `dir`; aborts when it cannot be opened.
inline std::unique_ptr<data::ModelContainer> appStore(const QTemporaryDir& dir)
{
    const std::vector<const data::EntityDescriptor*> schema = {&PersistedRide::entity(), &RidePhoto::entity(),
                                                               &TileNameHistory::entity(), &OSMTileName::entity()};
    auto container =
        data::ModelContainer::make(schema, data::ModelConfiguration::onDisk(dir.filePath("bench.store").toStdString()));
    if (!container) std::abort();
    return std::move(*container);
}

} // namespace ridgeloom::bench
