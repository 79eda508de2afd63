/*
 * Tests for the per-ride split-distance setting, the clearing of a stale map region on rides
 * without a route, and unitPreference. Settings live in a UserDefaults file inside a temporary
 * directory. The map-region tests use a fixture that owns a store file and a PersistentLogger
 * writing under the same directory. They read the log files back to check what was reported.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/PersistedRide.h"
#include "store/StoreTestSupport.h"
#include "ui/UnitPreference.h"
#include "ui/detail/RideDetailSettings.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

TEST(RideDetailSettings, SavedSplitDistance)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.conf")));
    PersistedRide ride;
    const QString key = RideDetailSettings::splitDistanceKey(ride.rideID());
    // The key is "splitDistance_" followed by the ride's UUID string in upper case.
    EXPECT_EQ(key, QStringLiteral("splitDistance_") + QString::fromStdString(ride.rideID().uuidString()).toUpper());

    // With nothing stored for the key, the result is empty.
    EXPECT_FALSE(RideDetailSettings::savedSplitDistance(ride, defaults));
    defaults.setString(key, QStringLiteral("quarterMile"));
    EXPECT_EQ(RideDetailSettings::savedSplitDistance(ride, defaults), SplitDistance::quarterMile);
    // Only the exact stored spelling is accepted: other case, a number or an empty string all give
    // no value.
    for (const char* bad : {"KM", "400", "", "quartermile"}) {
        defaults.setString(key, QString::fromUtf8(bad));
        EXPECT_FALSE(RideDetailSettings::savedSplitDistance(ride, defaults)) << bad;
    }
    // A key spelled with the identifier in lower case is another ride's key.
    defaults.remove(key);
    // toLower also lowers the prefix, so replace restores its capital D and only the identifier
    // stays in lower case. The lookup is case-sensitive and misses this key.
    defaults.setString(key.toLower().replace(QStringLiteral("splitdistance_"), QStringLiteral("splitDistance_")),
                       QStringLiteral("km"));
    EXPECT_FALSE(RideDetailSettings::savedSplitDistance(ride, defaults));
}

class ClearStaleMapRegion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logger gets its own defaults and a Logs folder inside the temporary directory, which
        // logText reads back.
        logDefaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.conf")));
        PersistentLogger::Environment env;
        env.logsRoot = dir.filePath(QStringLiteral("Logs"));
        env.defaults = logDefaults.get();
        logger = std::make_unique<PersistentLogger>(env);
    }

    // Stores a ride with a fixed map centre and the given spans, then saves it, so each case
    // starts with no pending changes.
    std::shared_ptr<PersistedRide> storedRide(std::optional<std::string> type, double spanLat, double spanLon)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setActivityType(std::move(type));
        ride->setMapCenterLat(46.9);
        ride->setMapCenterLon(7.4);
        ride->setMapSpanLat(spanLat);
        ride->setMapSpanLon(spanLon);
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    static bool regionCleared(const PersistedRide& ride)
    {
        // A region counts as cleared only when all four fields are empty; a partial clear fails
        // the check.
        return !ride.mapCenterLat() && !ride.mapCenterLon() && !ride.mapSpanLat() && !ride.mapSpanLon();
    }

    QString logText()
    {
        // Waits on the logger before reading, so its entries are in the files.
        logger->waitUntilIdle();
        QString text;
        const QDir folder(dir.filePath(QStringLiteral("Logs/Linux")));
        for (const QString& name : folder.entryList({QStringLiteral("*.log")})) {
            QFile f(folder.filePath(name));
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> logDefaults;
    std::unique_ptr<PersistentLogger> logger;
    StoreFile store;
};

TEST_F(ClearStaleMapRegion, RoutelessRidesKeepASensibleRegion)
{
    struct Case {
        std::optional<std::string> type;
        double spanLat, spanLon;
        bool cleared;
    };
    // Treadmill keeps its region while both spans stay at or under 5 (5.0 and 4.9 kept), and loses
    // it at 6.0 latitude or 5.5 longitude. The other listed indoor and on-board types keep theirs.
    // Outdoor types, a missing type and "Treadmill" with a capital letter are cleared, so the type
    // match is case-sensitive.
    const Case cases[] = {
        {"treadmill", 0.01, 0.01, false},   {"treadmill", 5.0, 5.0, false},    {"treadmill", 6.0, 0.01, true},
        {"treadmill", 0.01, 5.5, true},     {"indoorCycling", 1, 1, false},    {"aquaJogging", 1, 1, false},
        {"airplane", 4.9, 4.9, false},      {"cruiseShip", 1, 1, false},       {"cycling", 0.01, 0.01, true},
        {"running", 0.01, 0.01, true},      {std::nullopt, 0.01, 0.01, true},  {"Treadmill", 0.01, 0.01, true},
    };
    for (const Case& c : cases) {
        auto ride = storedRide(c.type, c.spanLat, c.spanLon);
        // After a clear the context is saved, which also commits this edit and leaves no changes.
        // When the region is kept nothing is saved and the edit stays pending.
        ride->setNotes("unsaved edit"); // shows whether the context was saved
        RideDetailSettings::clearStaleMapRegion(*ride, store.context(), *logger);
        const std::string what = c.type.value_or("(none)") + " " + std::to_string(c.spanLat);
        EXPECT_EQ(regionCleared(*ride), c.cleared) << what;
        EXPECT_EQ(store.context().hasChanges(), !c.cleared) << what;
        // Discards the pending edit so the next case starts from a clean context.
        store.context().rollback();
    }
}

TEST_F(ClearStaleMapRegion, ClearedRegionIsStored)
{
    const auto ride = storedRide("cycling", 0.01, 0.01);
    const Uuid id = ride->rideID();
    RideDetailSettings::clearStaleMapRegion(*ride, store.context(), *logger);
    // Opening the ride again saves again, with nothing left to clear.
    RideDetailSettings::clearStaleMapRegion(*ride, store.context(), *logger);
    // The second call finds nothing to clear, yet the context still ends with no pending changes.
    EXPECT_FALSE(store.context().hasChanges());

    // After store.open() the ride is fetched anew, so the check covers the stored row rather than
    // the object in memory.
    store.open();
    auto rides = store.context().fetch(data::FetchDescriptor<PersistedRide>{});
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 1u);
    EXPECT_EQ(rides->front()->rideID(), id);
    EXPECT_TRUE(regionCleared(*rides->front()));
    // A successful save writes no "PersistedRideEdit" entry to the log.
    EXPECT_TRUE(logText().indexOf(QStringLiteral("PersistedRideEdit")) < 0);
}

TEST_F(ClearStaleMapRegion, FailedSaveIsLoggedAndTheFieldsStayCleared)
{
    const auto ride = storedRide("cycling", 0.01, 0.01);
    // This trigger makes every UPDATE on PersistedRide abort, so the save inside
    // clearStaleMapRegion fails.
    execOnFile(store.path(), "CREATE TRIGGER refuse BEFORE UPDATE ON PersistedRide "
                             "BEGIN SELECT RAISE(ABORT, 'updates refused'); END");
    RideDetailSettings::clearStaleMapRegion(*ride, store.context(), *logger);
    EXPECT_TRUE(regionCleared(*ride));
    // The failed save leaves the cleared fields in memory and the change pending in the context.
    EXPECT_TRUE(store.context().hasChanges());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [Persistence] PersistedRideEdit save failed \u2014 "))) << log.toStdString();
}

// The unit preference as the settings hold it: "metric" alone is metric.
TEST(UnitPreference, OnlyMetricIsMetric)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.conf")));
    // With nothing stored the preference is imperial.
    EXPECT_EQ(unitPreference(defaults), UnitSystem::imperial);
    // Only the exact lower-case "metric" gives metric; other spellings, an empty string and
    // "imperial" all give imperial.
    for (const auto& [stored, units] : {std::pair{"metric", UnitSystem::metric}, std::pair{"Metric", UnitSystem::imperial},
                                        std::pair{"", UnitSystem::imperial}, std::pair{"imperial", UnitSystem::imperial}}) {
        defaults.setString(QStringLiteral("unitSystem"), QString::fromUtf8(stored));
        EXPECT_EQ(unitPreference(defaults), units) << stored;
    }
}

} // namespace
