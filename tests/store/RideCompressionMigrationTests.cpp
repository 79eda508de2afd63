#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "StoreTestSupport.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/RunsInProgress.h"
#include "store/RideBlobCodec.h"
#include "store/RideCompressionMigration.h"
#include "store/SeriesCoding.h"
#include "support/LockWaits.h"
#include "support/PendingLock.h"

using namespace ridgeloom;
using data::Blob;

namespace {

// Before the first connection of the program opens.
const bool lockWaitsSeen = test::LockWaits::install();

std::string plainJson(size_t n)
{
    return "[\"" + std::string(n - 4, 'a') + "\"]";
}

// Plain JSON of `n` bytes that compresses to little more than half.
std::string noisyJson(size_t n)
{
    std::string text(n - 4, 'a');
    uint32_t state = 1;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = char('a' + (state >> 24) % 26);
    }
    return "[\"" + text + "\"]";
}

// A short route whose first altitude tells which ride it belongs to.
std::vector<RoutePoint> route(int ride)
{
    std::vector<RoutePoint> points;
    for (int i = 0; i < 4; ++i)
        points.push_back({Uuid::random(), {46.9 + i * 1e-4, 7.4}, double(ride), Date(7e8 + i)});
    return points;
}

// Keeps every thread of the shared pool busy until released, so work handed to it waits its turn.
class HeldPool {
public:
    HeldPool()
    {
        // Each holder keeps the gate alive: one may only reach it after the test is over.
        for (int i = 0; i < threads_; ++i) QThreadPool::globalInstance()->start([gate = gate_] { gate->acquire(); });
    }
    ~HeldPool() { release(); }
    void release()
    {
        gate_->release(threads_);
        threads_ = 0;
    }

private:
    int threads_ = QThreadPool::globalInstance()->maxThreadCount();
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>();
};

// Each ride's route blob as stored, by the ride's number (its route's altitude); and whether its route reads back.
struct StoredRoutes {
    std::map<int, std::string> bytes;
    int readable = 0;
};
StoredRoutes storedRoutes(data::ModelContext& context)
{
    StoredRoutes out;
    const auto rides = context.fetch(data::FetchDescriptor<PersistedRide>{});
    for (const auto& r : rides.value()) {
        const auto points = r->routePoints();
        if (!points || points->size() != 4) continue;
        ++out.readable;
        out.bytes[int(points->front().altitude)] = r->routeData()->bytes();
    }
    return out;
}

// Stores `count` rides, each with a plain route long enough to compress.
void storePlainRoutes(data::ModelContext& context, int count)
{
    for (int i = 0; i < count; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setRouteData(Blob(plainJson(500)));
        ASSERT_TRUE(context.insert(ride));
    }
    ASSERT_TRUE(context.save());
}

// How many stored routes are compressed, and how many are plain still.
std::pair<int, int> compressedAndPlain(data::ModelContext& context)
{
    std::pair<int, int> counts;
    const auto rides = context.fetch(data::FetchDescriptor<PersistedRide>{});
    for (const auto& ride : rides.value())
        ++(ride->routeData()->view().front() == '\0' ? counts.first : counts.second);
    return counts;
}

// What the application's log holds so far.
QString logText()
{
    PersistentLogger::shared().waitUntilIdle();
    QFile f(PersistentLogger::shared().logFiles(PersistentLogger::Platform::macOS).value(0));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(RideCompressionMigration, CompressesQualifyingBlobsInBatches)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    test::StoreFile store;
    auto& ctx = store.context();

    auto special = std::make_shared<PersistedRide>();
    special->setRouteData(Blob(plainJson(500)));
    special->setHeartRateData(Blob(plainJson(100)));
    special->setPowerData(Blob(plainJson(128)));
    special->setCadenceData(Blob(plainJson(900)));
    special->setSegmentsData(Blob(plainJson(900)));
    special->setDeletedAt(Date(5)); // softly deleted rides are converted too
    ASSERT_TRUE(ctx.insert(special));
    const std::string alreadyCompressed = std::string(1, '\0') + std::string(300, 'z');
    for (int i = 0; i < 119; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setHeartRateData(Blob(plainJson(200)));
        r->setRouteData(Blob(alreadyCompressed));
        ASSERT_TRUE(ctx.insert(r));
    }
    auto untouched = std::make_shared<PersistedRide>();
    untouched->setRouteData(Blob(plainJson(127)));
    ASSERT_TRUE(ctx.insert(untouched));
    ASSERT_TRUE(ctx.save());

    QSignalSpy saves(&ctx, &data::ModelContext::didSave);
    runCompressionMigrationIfNeeded(ctx, defaults);
    runCompressionMigrationIfNeeded(ctx, defaults); // the window shown again: one run is under way already
    EXPECT_EQ(saves.count(), 0); // queued, not run inline
    ASSERT_TRUE(QTest::qWaitFor([&] { return defaults.boolValue(QString::fromLatin1(rideCompressionMigrationDoneKey)); }, 60000));
    EXPECT_EQ(saves.count(), 3); // after the 50th and 100th changed ride, and once at the end

    store.open();
    auto rides = store.context().fetch(data::FetchDescriptor<PersistedRide>{});
    ASSERT_EQ(rides->size(), 121u);
    for (const auto& r : *rides) {
        if (r->deletedAt()) {
            EXPECT_EQ(r->routeData()->view().front(), '\0');
            EXPECT_EQ(decompressBlob(r->routeData()->view()).value(), plainJson(500));
            EXPECT_EQ(r->heartRateData()->bytes(), plainJson(100));
            EXPECT_EQ(r->powerData()->view().front(), '\0');
            EXPECT_EQ(r->cadenceData()->bytes(), plainJson(900));
            EXPECT_EQ(r->segmentsData()->bytes(), plainJson(900));
        } else if (r->heartRateData()) {
            EXPECT_EQ(decompressBlob(r->heartRateData()->view()).value(), plainJson(200));
            EXPECT_EQ(r->routeData()->bytes(), alreadyCompressed);
        } else {
            EXPECT_EQ(r->routeData()->bytes(), plainJson(127));
        }
    }
}

TEST(RideCompressionMigration, RidesWithLargeSeriesAreSavedInSmallerBatches)
{
    QTemporaryDir dir;
    PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))});
    test::StoreFile store;
    for (int i = 0; i < 6; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setRouteData(Blob(noisyJson(1000000))); // with its compressed form about 1.6 MB: over 4 MiB at the third ride
        ASSERT_TRUE(store.context().insert(r));
    }
    ASSERT_TRUE(store.context().save());

    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    EXPECT_TRUE(QCoro::waitFor(migrateRideCompression(store.context(), logger)));
    EXPECT_EQ(saves.count(), 2); // after the third and the sixth ride; the final save finds nothing left
    store.open();
    const auto rides = store.context().fetch(data::FetchDescriptor<PersistedRide>{});
    for (const auto& r : rides.value()) EXPECT_EQ(decompressBlob(r->routeData()->view()).value(), noisyJson(1000000));
}

TEST(RideCompressionMigration, DoesNothingOnceDone)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    defaults.setBool(QString::fromLatin1(rideCompressionMigrationDoneKey), true);
    test::StoreFile store;
    auto ride = std::make_shared<PersistedRide>();
    ride->setRouteData(Blob(plainJson(500)));
    ASSERT_TRUE(store.context().insert(ride));
    ASSERT_TRUE(store.context().save());

    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    runCompressionMigrationIfNeeded(store.context(), defaults);
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(ride->routeData()->bytes(), plainJson(500));
}

TEST(RideCompressionMigration, AnInterruptedRunKeepsItsBatchesAndTheNextRunConvertsOnlyTheRest)
{
    QTemporaryDir dir;
    PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))});
    test::StoreFile store;
    std::map<int, std::string> plain;
    for (int i = 0; i < 120; ++i) {
        plain[i] = series::encode(route(i)).value();
        auto r = std::make_shared<PersistedRide>();
        r->setRouteData(Blob(plain[i]));
        ASSERT_TRUE(store.context().insert(r));
    }
    ASSERT_TRUE(store.context().save());

    // The application quits right after the first batch is saved: the store closes under the running task. The
    // pool is held from that save on, so the run waits for the next ride's worker, and lets go once the store is
    // closed: the run cannot reach its end first.
    std::optional<HeldPool> pool;
    QObject::connect(
        &store.context(), &data::ModelContext::didSave, qApp,
        [&] {
            pool.emplace();
            QMetaObject::invokeMethod(qApp, [&] {
                store.open();
                pool->release();
            }, Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    EXPECT_FALSE(QCoro::waitFor(migrateRideCompression(store.context(), logger)));

    // Half migrated: the first 50 rides are compressed, the rest still plain, and every route reads the same.
    const StoredRoutes half = storedRoutes(store.context());
    EXPECT_EQ(half.readable, 120);
    for (const auto& [ride, bytes] : half.bytes) {
        if (ride < 50) EXPECT_EQ(decompressBlob(bytes).value(), plain[ride]) << ride;
        else EXPECT_EQ(bytes, plain[ride]) << ride;
    }

    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    EXPECT_TRUE(QCoro::waitFor(migrateRideCompression(store.context(), logger)));
    EXPECT_EQ(saves.count(), 2); // 70 rides left: after the 50th of them and at the end
    store.open();
    const StoredRoutes done = storedRoutes(store.context());
    ASSERT_EQ(done.bytes.size(), 120u);
    for (const auto& [ride, bytes] : done.bytes) {
        if (ride < 50) EXPECT_EQ(bytes, half.bytes.at(ride)) << ride; // untouched by the second run
        else EXPECT_EQ(decompressBlob(bytes).value(), plain[ride]) << ride;
    }
}

TEST(RideCompressionMigration, ASeriesChangedWhileItIsCompressedKeepsTheNewValue)
{
    QTemporaryDir dir;
    PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))});
    // In memory the run finds the plain blobs on the spot and first waits when the worker compresses them.
    auto container = std::move(data::ModelContainer::make(test::storeSchema(), data::ModelConfiguration::inMemory()).value());
    auto& ctx = container->mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ride->setRouteData(Blob(plainJson(500)));
    ride->setHeartRateData(Blob(plainJson(300)));
    ASSERT_TRUE(ctx.insert(ride));
    ASSERT_TRUE(ctx.save());

    HeldPool pool;
    auto run = migrateRideCompression(ctx, logger);
    const Blob edited(std::string(1, '\0') + std::string(200, 'e'));
    ride->setRouteData(edited); // while the old route waits for its worker
    pool.release();
    EXPECT_TRUE(QCoro::waitFor(std::move(run)));
    EXPECT_EQ(ride->routeData()->bytes(), edited.bytes());
    EXPECT_EQ(decompressBlob(ride->heartRateData()->view()).value(), plainJson(300));
    EXPECT_FALSE(ride->hasChanges());
}

// Another connection keeps the store from being read past the time the run's read waits: the run converts nothing,
// is not marked done, and says so in the log. The next launch, the lock gone, converts every route and is marked
// done.
TEST(RideCompressionMigration, AReadThatMeetsALockLeavesTheRunForTheNextLaunch)
{
    ASSERT_TRUE(lockWaitsSeen);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    const QString doneKey = QString::fromLatin1(rideCompressionMigrationDoneKey);
    test::StoreFile store;
    storePlainRoutes(store.context(), 3);

    {
        test::PendingLock lock(store.path());
        QSignalSpy ended(&RunsInProgress::shared(), &RunsInProgress::emptied);
        runCompressionMigrationIfNeeded(store.context(), defaults);
        ASSERT_TRUE(ended.wait(30000)); // held until the run has ended
    }
    EXPECT_FALSE(defaults.boolValue(doneKey));
    EXPECT_EQ(compressedAndPlain(store.context()), std::make_pair(0, 3));
    EXPECT_TRUE(logText().contains(QStringLiteral("Compression migration could not read the activities: database is locked; "
                                                  "not marked done, the next launch tries again")))
        << logText().toStdString();

    store.open(); // the next launch
    runCompressionMigrationIfNeeded(store.context(), defaults);
    ASSERT_TRUE(QTest::qWaitFor([&] { return defaults.boolValue(doneKey); }, 60000));
    EXPECT_EQ(compressedAndPlain(store.context()), std::make_pair(3, 0));
}

// The run's read waits for another connection's lock as the context's reads do: a lock let go while it waits
// costs nothing, and the run converts every route.
TEST(RideCompressionMigration, TheReadWaitsForALockOfAMoment)
{
    ASSERT_TRUE(lockWaitsSeen);
    QTemporaryDir dir;
    PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))});
    test::StoreFile store;
    storePlainRoutes(store.context(), 3);

    test::PendingLock lock(store.path());
    // Let go as the read begins to wait for it.
    test::LockWaits::atNextSleepElsewhere([&lock] { lock.release(); });
    EXPECT_TRUE(QCoro::waitFor(migrateRideCompression(store.context(), logger)));
    EXPECT_TRUE(test::LockWaits::actionRan()) << "the read never waited for the lock";
    test::LockWaits::atNextSleepElsewhere(nullptr);
    store.open();
    EXPECT_EQ(compressedAndPlain(store.context()), std::make_pair(3, 0));
}
