#include "store/RideCompressionMigration.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/RunBoundary.h"
#include "platform/WorkerResult.h"
#include "platform/data/StoredBlobs.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

namespace ridgeloom {

namespace {

constexpr int ridesPerSave = 50;
// ...or sooner, once the changed series weigh this much (old plain and new compressed bytes): a save writes both,
// the old ones as zeros (the store overwrites what it deletes), on the main thread. 50 one-hour rides took 200-300 ms.
constexpr size_t bytesPerSave = size_t{4} << 20;
// A worker may be done before the run waits for it (a short blob), and the run then goes on without letting the
// event loop turn: it lets it turn at least this often (in milliseconds).
constexpr qint64 longestStretchMilliseconds = 10;
constexpr std::chrono::milliseconds noDelay{0};

// The series the run converts, in the order it converts them; the other blobs of a ride stay as they are.
struct Series {
    int property;
    const std::optional<Blob>& (PersistedRide::*get)() const;
    void (PersistedRide::*set)(std::optional<Blob>);
};
const std::array<Series, 3> convertedSeries = {{
    {PersistedRide::P_routeData, &PersistedRide::routeData, &PersistedRide::setRouteData},
    {PersistedRide::P_heartRateData, &PersistedRide::heartRateData, &PersistedRide::setHeartRateData},
    {PersistedRide::P_powerData, &PersistedRide::powerData, &PersistedRide::setPowerData},
}};

// Plain JSON long enough to compress; compressed blobs begin with 0x00.
bool qualifies(int64_t size, unsigned char firstByte)
{
    return size >= static_cast<int64_t>(blobCompressionThreshold) && firstByte != 0;
}
bool qualifies(const std::optional<Blob>& blob)
{
    return blob && qualifies(static_cast<int64_t>(blob->size()), static_cast<unsigned char>(blob->view().front()));
}

// A ride with at least one plain series, and the series (indexes into convertedSeries).
struct PlainRide {
    int64_t id = 0;
    std::vector<size_t> series;
};

data::Expected<std::vector<PlainRide>> findPlainRides(data::Database& db)
{
    std::vector<int> properties;
    for (const Series& s : convertedSeries) properties.push_back(s.property);
    auto heads = data::readBlobHeads(db, PersistedRide::entity(), properties);
    if (!heads) return heads.error();
    std::vector<PlainRide> rides;
    for (const data::BlobHead& head : *heads) {
        if (!qualifies(head.size, head.firstByte)) continue;
        if (rides.empty() || rides.back().id != head.owner) rides.push_back({head.owner, {}});
        const auto series = std::find_if(convertedSeries.begin(), convertedSeries.end(),
                                         [&](const Series& s) { return s.property == head.property; });
        rides.back().series.push_back(static_cast<size_t>(series - convertedSeries.begin()));
    }
    return rides;
}

// On a worker, through a connection of its own to the store file, which waits for another connection's lock as
// the context's reads do.
data::Expected<std::vector<PlainRide>> findPlainRidesInFile(const std::string& path)
{
    data::Database db;
    if (auto opened = db.open(path); !opened) return opened.error();
    db.setBusyTimeout(data::ModelContext::lockWaitMilliseconds);
    return findPlainRides(db);
}

std::vector<std::string> compressAll(const std::vector<Blob>& blobs)
{
    std::vector<std::string> out;
    out.reserve(blobs.size());
    for (const Blob& blob : blobs) out.push_back(compressBlob(blob.view()));
    return out;
}

// The contexts with a run under way. One that went away reads as null and is dropped on the next change.
std::vector<QPointer<data::ModelContext>> runningContexts;

// Notes a run for `context` unless one is under way already.
bool startRunFor(data::ModelContext& context)
{
    std::erase_if(runningContexts, [](const QPointer<data::ModelContext>& c) { return c.isNull(); });
    if (std::find(runningContexts.begin(), runningContexts.end(), &context) != runningContexts.end()) return false;
    runningContexts.emplace_back(&context);
    return true;
}

[[nodiscard]] QCoro::Task<> runAndMarkDone(QPointer<data::ModelContext> context, UserDefaults& defaults)
{
    if (!context) co_return;
    const bool finished = co_await migrateRideCompression(*context, PersistentLogger::shared());
    std::erase_if(runningContexts, [&](const QPointer<data::ModelContext>& c) { return c.isNull() || c == context; });
    if (finished) defaults.setBool(QString::fromLatin1(rideCompressionMigrationDoneKey), true);
}

} // namespace

[[nodiscard]] QCoro::Task<bool> migrateRideCompression(data::ModelContext& contextAtStart, PersistentLogger& logger)
{
    // Only this pointer is used after a wait: the context may be gone by then.
    const QPointer<data::ModelContext> context(&contextAtStart);
    data::Expected<std::vector<PlainRide>> found = std::vector<PlainRide>{};
    if (const std::string path = contextAtStart.database().filePath(); path.empty()) {
        // A store in memory holds only what this launch wrote; no other connection can reach it.
        found = findPlainRides(contextAtStart.database());
    } else {
        QFuture<data::Expected<std::vector<PlainRide>>> scan = QtConcurrent::run(findPlainRidesInFile, path);
        found = co_await takeWhenDone(scan);
        if (!context) co_return false;
    }
    if (!found) {
        // Nothing was converted: the run is left for the next launch, whatever kept the read from the store.
        logger.log(PersistentLogger::Level::error, "Persistence",
                   "Compression migration could not read the activities: " + found.error().localizedDescription() +
                       "; not marked done, the next launch tries again");
        co_return false;
    }

    int changed = 0, savedChanged = 0;
    size_t unsavedBytes = 0;
    QElapsedTimer stretch;
    stretch.start();
    for (const PlainRide& plain : *found) {
        if (stretch.elapsed() > longestStretchMilliseconds) {
            co_await QCoro::sleepFor(noDelay);
            stretch.start();
            if (!context) co_return false;
        }
        const data::PersistentIdentifier id{&PersistedRide::entity(), plain.id};
        std::shared_ptr<PersistedRide> ride = context->model<PersistedRide>(id);
        if (!ride || ride->isDeleted()) continue;
        // The bytes the ride holds now: it may have been changed since the scan.
        std::vector<const Series*> series;
        std::vector<Blob> bytes;
        for (size_t index : plain.series) {
            const Series& s = convertedSeries[index];
            if (const auto& blob = ((*ride).*s.get)(); qualifies(blob)) {
                series.push_back(&s);
                bytes.push_back(*blob);
            }
        }
        if (series.empty()) continue;
        QFuture<std::vector<std::string>> compressing = QtConcurrent::run(compressAll, bytes);
        std::vector<std::string> compressed = co_await takeWhenDone(compressing);
        if (!context) co_return false;
        ride = context->model<PersistedRide>(id);
        if (!ride || ride->isDeleted()) continue;
        bool rideChanged = false;
        for (size_t i = 0; i < series.size(); ++i) {
            // A series the user replaced meanwhile keeps the new value.
            const auto& now = ((*ride).*series[i]->get)();
            if (!now || !(*now == bytes[i])) continue;
            unsavedBytes += bytes[i].size() + compressed[i].size();
            ((*ride).*series[i]->set)(Blob(std::move(compressed[i])));
            rideChanged = true;
        }
        if (!rideChanged) continue;
        ++changed;
        if (changed - savedChanged == ridesPerSave || unsavedBytes >= bytesPerSave) {
            savedChanged = changed;
            unsavedBytes = 0;
            // A failed save ends the run unfinished: the stored series are still whole (only plain), and the
            // next launch carries on from the last saved batch.
            if (!saveLogged(*context, "compression migration batch", logger)) co_return false;
        }
    }
    co_return saveLogged(*context, "compression migration final save", logger).ok();
}

void runCompressionMigrationIfNeeded(data::ModelContext& context, UserDefaults& defaults)
{
    if (defaults.boolValue(QString::fromLatin1(rideCompressionMigrationDoneKey), false)) return;
    if (!startRunFor(context)) return;
    QPointer<data::ModelContext> guard(&context);
    QMetaObject::invokeMethod(
        &context,
        [guard, &defaults] {
            if (!guard) return;
            // A run that throws has ended all the same: it is said in the log and not run again on every launch.
            const std::function<void(const QString&)> ended = [guard, &defaults](const QString& reason) {
                std::erase_if(runningContexts, [&](const QPointer<data::ModelContext>& c) { return c.isNull() || c == guard; });
                PersistentLogger::shared().log(PersistentLogger::Level::error, QStringLiteral("Persistence"),
                                               QStringLiteral("Compression migration stopped: ") + reason);
                defaults.setBool(QString::fromLatin1(rideCompressionMigrationDoneKey), true);
            };
            runDetached(guardRun(guard.data(), runAndMarkDone(guard, defaults), ended), "Compression migration");
        },
        Qt::QueuedConnection);
}

void runCompressionMigrationIfNeeded(data::ModelContext& context)
{
    runCompressionMigrationIfNeeded(context, UserDefaults::shared());
}

} // namespace ridgeloom
