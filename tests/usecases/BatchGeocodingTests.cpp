// The batch geocoding without a window, against a real store file and the loopback place services.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "diagnostics/PersistentLogger.h"
#include "platform/EventLoopTurn.h"
#include "platform/geocoding/RequestSpacer.h"
#include "store/StoreTestSupport.h"
#include "support/PlaceNamingStack.h"
#include "usecases/GeocodingRun.h"

namespace ridgeloom::test {
namespace {

[[nodiscard]] QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }
[[nodiscard]] QCoro::Task<void> noPause(std::chrono::milliseconds, std::optional<TaskHandle>)
{
    co_await nextEventLoopTurn();
}

PlaceWorld boulder()
{
    PlaceWorld world;
    world.towns = {{"Boulder", {39.95, -105.35, 40.10, -105.15}}};
    world.county = "Boulder County";
    return world;
}

// Three activities without a place, in Boulder, stored one day apart; the first is the newest.
std::vector<std::shared_ptr<PersistedRide>> storeThreeRides(data::ModelContext& context)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 3; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(7e8 - i * 86400.0));
        EXPECT_TRUE(ride->setRoutePoints({{Uuid::random(), {40.0 + i * 0.01, -105.25}, 1600.0, ride->date()}}));
        EXPECT_TRUE(context.insert(ride));
        rides.push_back(std::move(ride));
    }
    EXPECT_TRUE(context.save());
    return rides;
}

} // namespace

// While the place of the first activity is looked up (the services' answers held), the person deletes it and the
// next one. However they are deleted, neither gets a name, and the done text counts both as deleted meanwhile.
TEST(BatchGeocodingTest, ActivitiesDeletedWhileTheBatchRunsGetNoNameAndAreCounted)
{
    struct Case {
        const char* how;
        void (*remove)(data::ModelContext&, PersistedRide&);
        size_t stored; // rows the store file holds at the end
    };
    const Case cases[] = {
        // The sidebar's delete: the row stays, marked deleted.
        {"one by one from the sidebar",
         [](data::ModelContext&, PersistedRide& ride) { ride.setDeletedAt(Date(7.1e8)); }, 3},
        // Delete All and a replacing import: the row goes.
        {"taken from the store", [](data::ModelContext& context, PersistedRide& ride) { context.deleteModel(ride); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QTemporaryDir dir;
        StoreFile store;
        auto rides = storeThreeRides(store.context());
        const Uuid kept = rides[2]->rideID();
        PlaceServiceStandIns places{boulder()};
        geocoding::RequestSpacer spacer{std::chrono::milliseconds(0), {}, noWait};
        PlaceNamingStack stack{places, nullptr, spacer, noWait};
        GeocodingRun::PlaceNamingServices naming{&stack.services()};
        PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
        GeocodingState state;
        GeocodingRun run{store.context(), logger, state, GeocodingRun::Options{&naming, noPause}};
        QString done;
        QObject::connect(&run, &GeocodingRun::batchFinished, [&] { done = state.fields().geocodeProgress; });
        QSignalSpy finished(&run, &GeocodingRun::batchFinished);

        places.hold();
        run.startBatchGeocode(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return places.heldAnswers() > 0; }, 30000));
        for (size_t i : {0u, 1u}) c.remove(store.context(), *rides[i]);
        ASSERT_TRUE(store.context().save());
        places.release();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));

        EXPECT_EQ(done.toStdString(), "Done \u2014 geocoded 1 ride. 2 deleted meanwhile.");
        EXPECT_FALSE(store.context().hasChanges());
        // What the store file holds: the name of the one left, none on those deleted from the sidebar.
        rides.clear();
        store.open();
        const auto stored = store.context().fetch<PersistedRide>();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), c.stored);
        for (const auto& ride : *stored)
            EXPECT_EQ(ride->city(), ride->rideID() == kept ? std::optional<std::string>("Boulder") : std::nullopt);
    }
}

} // namespace ridgeloom::test
