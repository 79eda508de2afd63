// The city lookup and save after an activity is placed at a point, without a window, against loopback place services.
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "diagnostics/PersistentLogger.h"
#include "platform/geocoding/RequestSpacer.h"
#include "store/StoreTestSupport.h"
#include "support/PlaceNamingStack.h"
#include "usecases/RidePlaceNaming.h"

namespace ridgeloom::test {
namespace {

[[nodiscard]] QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

class RidePlaceNamingTest : public ::testing::Test {
protected:
    static PlaceWorld placeWorld()
    {
        PlaceWorld world;
        world.towns = {{"Boulder", {39.95, -105.35, 40.10, -105.15}}, {"Lyons", {40.20, -105.30, 40.25, -105.25}}};
        world.county = "Somewhere County";
        return world;
    }

    // A stored activity placed at one point in Boulder, its old place name still set.
    std::shared_ptr<PersistedRide> placedRide()
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(818867045.0));
        ride->setRoutePoints({{Uuid::random(), {40.02, -105.25}, 0.0, ride->date()}});
        ride->setCity(std::string("Old Town"));
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    data::Expected<std::optional<std::string>> nameCity(const std::shared_ptr<PersistedRide>& ride,
                                                        std::function<bool()> stillWanted = {})
    {
        return QCoro::waitFor(RidePlaceNaming::nameCity(store.context(), logger, ride->persistentModelID(),
                                                        *ride->routePoints(), placeStack.services(),
                                                        std::move(stillWanted)));
    }

    QString logText()
    {
        logger.waitUntilIdle();
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    PlaceServiceStandIns places{placeWorld()};
    geocoding::RequestSpacer spacer{std::chrono::milliseconds(0), {}, noWait};
    PlaceNamingStack placeStack{places, nullptr, spacer, noWait};
    StoreFile store;
};

// The city is stored and saved on the activity the lookup was started for, unless the answer no longer counts,
// the activity is gone, or no city was found.
TEST_F(RidePlaceNamingTest, StoresTheCityOnlyWhileTheAnswerCounts)
{
    struct Case {
        const char* what;
        bool stillWanted;
        bool deleted;
        bool geocoderAnswers;
        std::optional<std::string> stored; // the city answered and then stored
    };
    const Case cases[] = {
        {"found", true, false, true, "Boulder"},
        {"placed again meanwhile", false, false, true, std::nullopt},
        {"deleted meanwhile", true, true, true, std::nullopt},
        {"no answer", true, false, false, std::nullopt}, // last: the geocoder stays down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ride = placedRide();
        const auto id = ride->persistentModelID();
        if (c.deleted) {
            store.context().deleteModel(*ride);
            ASSERT_TRUE(store.context().save());
        }
        if (!c.geocoderAnswers) places.nominatim.respondWith({500, {}});
        const size_t lookupsBefore = places.nominatim.requests().size();

        const auto named = nameCity(ride, [&c] { return c.stillWanted; });
        ASSERT_TRUE(named);
        EXPECT_EQ(*named, c.stored);
        EXPECT_EQ(places.nominatim.requests().size(), lookupsBefore + 1);
        EXPECT_FALSE(store.context().hasChanges());
        const auto stored = store.context().model<PersistedRide>(id);
        if (c.deleted) {
            EXPECT_FALSE(stored);
            continue;
        }
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->city(), c.stored ? c.stored : std::optional<std::string>("Old Town"));
    }
}

// A save that fails is logged and answered with its reason, for the window to tell; the city stays in the
// context, unsaved.
TEST_F(RidePlaceNamingTest, ASaveThatFailsIsLoggedAndAnsweredWithItsReason)
{
    const auto ride = placedRide();
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    const auto named = nameCity(ride);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().reason(), "The activity store cannot be written.");
    EXPECT_TRUE(logText().contains(QStringLiteral("PersistedRideEdit save failed \u2014 ")));
    EXPECT_TRUE(store.context().hasChanges());
    EXPECT_EQ(store.context().model<PersistedRide>(ride->persistentModelID())->city(),
              std::optional<std::string>("Boulder"));
}

} // namespace
} // namespace ridgeloom::test
