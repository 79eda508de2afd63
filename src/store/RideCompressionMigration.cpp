#include "store/RideCompressionMigration.h"

#include <QMetaObject>
#include <QPointer>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/defaults/UserDefaults.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

namespace ridgeloom {

namespace {

bool qualifies(const std::optional<Blob>& blob)
{
    return blob && blob->size() >= blobCompressionThreshold && blob->view().front() != '\0';
}

} // namespace

void migrateRideCompression(data::ModelContext& context, PersistentLogger& logger)
{
    auto rides = context.fetch(data::FetchDescriptor<PersistedRide>{});
    if (!rides) {
        logger.log(PersistentLogger::Level::error, "Persistence",
                   "Compression migration could not read the activities: " + rides.error().localizedDescription());
        return;
    }
    int changed = 0;
    for (const auto& ride : *rides) {
        bool rideChanged = false;
        auto convert = [&](const std::optional<Blob>& blob, void (PersistedRide::*setter)(std::optional<Blob>)) {
            if (!qualifies(blob)) return;
            rideChanged = true;
            ((*ride).*setter)(Blob(compressBlob(blob->view())));
        };
        convert(ride->routeData(), &PersistedRide::setRouteData);
        convert(ride->heartRateData(), &PersistedRide::setHeartRateData);
        convert(ride->powerData(), &PersistedRide::setPowerData);
        if (!rideChanged) continue;
        if (++changed % 50 == 0) {
            if (auto err = context.save())
                logger.log(PersistentLogger::Level::error, "Persistence",
                           "Save failed (compression migration batch) \xE2\x80\x94 " + err->localizedDescription());
        }
    }
    saveLogged(context, "compression migration final save", logger);
}

void runCompressionMigrationIfNeeded(data::ModelContext& context, UserDefaults& defaults)
{
    if (defaults.boolValue(QString::fromLatin1(rideCompressionMigrationDoneKey), false)) return;
    QPointer<data::ModelContext> guard(&context);
    QMetaObject::invokeMethod(
        &context,
        [guard, &defaults] {
            if (guard) migrateRideCompression(*guard, PersistentLogger::shared());
            defaults.setBool(QString::fromLatin1(rideCompressionMigrationDoneKey), true);
        },
        Qt::QueuedConnection);
}

void runCompressionMigrationIfNeeded(data::ModelContext& context)
{
    runCompressionMigrationIfNeeded(context, UserDefaults::shared());
}

} // namespace ridgeloom
