#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "store/RideBlobCodec.h"
#include "store/RideCompressionMigration.h"

using namespace ridgeloom;
using data::Blob;

namespace {

std::string plainJson(size_t n)
{
    return "[\"" + std::string(n - 4, 'a') + "\"]";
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
    ctx.insert(special);
    const std::string alreadyCompressed = std::string(1, '\0') + std::string(300, 'z');
    for (int i = 0; i < 119; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setHeartRateData(Blob(plainJson(200)));
        r->setRouteData(Blob(alreadyCompressed));
        ctx.insert(r);
    }
    auto untouched = std::make_shared<PersistedRide>();
    untouched->setRouteData(Blob(plainJson(127)));
    ctx.insert(untouched);
    ASSERT_FALSE(ctx.save());

    QSignalSpy saves(&ctx, &data::ModelContext::didSave);
    runCompressionMigrationIfNeeded(ctx, defaults);
    EXPECT_EQ(saves.count(), 0); // queued, not run inline
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 3); // after the 50th and 100th changed ride, and once at the end
    EXPECT_TRUE(defaults.boolValue(QString::fromLatin1(rideCompressionMigrationDoneKey)));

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
            EXPECT_EQ(r->heartRateData()->view().front(), '\0');
            EXPECT_EQ(r->routeData()->bytes(), alreadyCompressed);
        } else {
            EXPECT_EQ(r->routeData()->bytes(), plainJson(127));
        }
    }
}

TEST(RideCompressionMigration, DoesNothingOnceDone)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    defaults.setBool(QString::fromLatin1(rideCompressionMigrationDoneKey), true);
    test::StoreFile store;
    auto ride = std::make_shared<PersistedRide>();
    ride->setRouteData(Blob(plainJson(500)));
    store.context().insert(ride);
    ASSERT_FALSE(store.context().save());

    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    runCompressionMigrationIfNeeded(store.context(), defaults);
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(ride->routeData()->bytes(), plainJson(500));
}
