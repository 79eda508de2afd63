/*
 * Tests trimming a ride's tail at a cutoff date and undoing that trim. Trim::trim cuts the route,
 * heart-rate and power series at the cut and recomputes the totals. Beforehand it keeps a JSON
 * backup of the blobs and totals, which undoTrim restores within the undo window and then clears.
 * fullRide builds a ride whose stored totals no recomputation would give, so each test compares
 * whole states through PreTrimBackup::of snapshots. The backup's JSON form, its survival through a
 * reopened store, and how cutoffDate turns a fraction into a date are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AnalysisTestSupport.h"
#include "analysis/RideTrimService.h"
#include "store/PersistedRide.h"
#include "store/StoreTestSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::test;
namespace Trim = ridgeloom::RideTrimService;

namespace {

constexpr double t0 = 7e8; // "10:00:00"
constexpr double day = 86400.0;

// A power sample at `seconds` with a fresh random id, so no two samples share one.
PowerSample power(double seconds, double watts) { return {Uuid::random(), Date(seconds), watts}; }

// Both ends are included: t0 to t0 + 1200 gives 121 points, t0 to t0 + 600 gives 61.
std::vector<RoutePoint> everyTenSeconds(double from, double to)
{
    std::vector<RoutePoint> route;
    for (double s = from; s <= to; s += 10) route.push_back(point(s, 5.0 * (s - t0), 100 + (s - t0) / 20));
    return route;
}

// A ride with a compressed route (every 10 s for 20 minutes), heart rate, power and cadence, and totals
// that no recomputation would give, so a faulty restore shows.
std::shared_ptr<PersistedRide> fullRide()
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(t0));
    EXPECT_TRUE(ride->setRoutePoints(everyTenSeconds(t0, t0 + 1200)));
    std::vector<HeartRateSample> hr;
    std::vector<PowerSample> pw;
    for (double s = 0; s <= 1200; s += 30) {
        hr.push_back(heartRate(t0 + s, 100 + s / 20));
        pw.push_back(power(t0 + s, 150 + s / 10));
    }
    EXPECT_TRUE(ride->setHeartRateSamples(hr));
    EXPECT_TRUE(ride->setPowerSamples(pw));
    ride->setCadenceData(Blob(std::string("[]")));
    ride->setDuration(1234.5);
    ride->setDistance(6543.21);
    ride->setElevationGain(77.7);
    ride->setActiveTime(1111.1);
    ride->setAverageHeartRate(131.3);
    ride->setMaxHeartRate(170.9);
    ride->setAveragePower(201.2);
    ride->setMaxPower(480.4);
    ride->setAverageCadence(88.8);
    return ride;
}

// Compares two snapshots of the blobs and totals a backup would hold, so a difference in any one
// of them fails.
void expectSameState(const PersistedRide& ride, const Trim::PreTrimBackup& before)
{
    EXPECT_EQ(Trim::PreTrimBackup::of(ride), before);
}

TEST(RideTrimServiceTest, TrimThenUndoRestoresBlobsAndTotalsByteForByte)
{
    auto ride = fullRide();
    const auto before = Trim::PreTrimBackup::of(*ride);
    const auto segmentsBefore = ride->segmentsData();
    const Date now(t0 + day);

    // The cut lies at 600 s, halfway through the 1200 s of samples; the trim is stamped one day
    // after the ride.
    Trim::trim(*ride, Date(t0 + 600), now);
    EXPECT_EQ(ride->trimmedAt(), now);
    ASSERT_TRUE(ride->preTrimBackup());
    // Points at 0, 10, …, 600 s inclusive: 61 of the 121.
    EXPECT_EQ(ride->routePoints()->size(), 61u);
    EXPECT_EQ(ride->routePoints()->back().timestamp, Date(t0 + 600)); // a sample at the cut stays
    EXPECT_EQ(ride->duration(), 600);
    EXPECT_NEAR(ride->distance(), 3000, 1);
    EXPECT_EQ(ride->activeTime(), 600);
    // Heart-rate samples every 30 s up to 600 s: 21.
    EXPECT_EQ(ride->heartRateSamples()->size(), 21u);
    // The kept values run evenly from 100 to 130 (100 + s / 20), so the average is 115 and the
    // maximum 130; power runs from 150 to 210 (150 + s / 10), giving 180 and 210.
    EXPECT_DOUBLE_EQ(ride->averageHeartRate(), 115);
    EXPECT_DOUBLE_EQ(ride->maxHeartRate(), 130);
    EXPECT_DOUBLE_EQ(ride->averagePower(), 180);
    EXPECT_DOUBLE_EQ(ride->maxPower(), 210);
    // The cadence blob is an empty array, so nothing is averaged and the average is 0 while the
    // blob is left as it was.
    EXPECT_EQ(ride->averageCadence(), 0);
    EXPECT_EQ(ride->cadenceData(), Blob(std::string("[]")));
    // Segments are neither cut nor cleared by a trim.
    EXPECT_EQ(ride->segmentsData(), segmentsBefore);
    // Undo is allowed at the very moment of the trim.
    EXPECT_TRUE(Trim::canUndoTrim(*ride, now));

    ASSERT_TRUE(Trim::undoTrim(*ride, now + 10));
    expectSameState(*ride, before);
    EXPECT_FALSE(ride->trimmedAt());
    EXPECT_FALSE(ride->preTrimBackup());
    // The restored route has all 121 points again.
    EXPECT_EQ(ride->routePoints()->size(), 121u); // decoded afresh from the restored bytes
}

TEST(RideTrimServiceTest, BackupSurvivesTheStoreAndUndoesAfterReopening)
{
    StoreFile store;
    auto ride = fullRide();
    const auto before = Trim::PreTrimBackup::of(*ride);
    ASSERT_TRUE(store.context().insert(ride));
    const auto id = ride->persistentModelID();
    ASSERT_TRUE(store.context().save());
    // The trimmed series and the backup reach the file only through this second save.
    Trim::trim(*ride, Date(t0 + 300), Date(t0 + day));
    ASSERT_TRUE(store.context().save());
    // Dropping the last reference makes the reopened store read the ride from disk rather than
    // hand back the object in memory.
    ride.reset();

    store.open();
    auto reopened = store.context().model<PersistedRide>(id);
    ASSERT_TRUE(reopened);
    // Undo works after the reopen only if both the backup and the trim mark were stored.
    ASSERT_TRUE(Trim::undoTrim(*reopened, Date(t0 + 2 * day)));
    expectSameState(*reopened, before);
}

TEST(RideTrimServiceTest, ASeriesThatFailedToReadIsNeverTrimmed)
{
    StoreFile store;
    auto ride = fullRide();
    const auto before = Trim::PreTrimBackup::of(*ride);
    ASSERT_TRUE(store.context().insert(ride));
    const auto id = ride->persistentModelID();
    ASSERT_TRUE(store.context().save());
    ride.reset();
    store.open();
    auto reopened = store.context().model<PersistedRide>(id);
    ASSERT_TRUE(reopened);

    // The stored blobs are broken after the ride was read, so the trim meets series it cannot
    // decode.
    breakRideBlobs(store.path());
    Trim::trim(*reopened, Date(t0 + 300), Date(t0 + day));
    // The trim gives up without touching anything: no pending change and no trim mark.
    EXPECT_FALSE(reopened->hasChanges());
    EXPECT_FALSE(reopened->trimmedAt().has_value());
    // Once the blobs read again, the ride matches its state before the attempt, so the failed trim
    // wrote nothing over them.
    mendRideBlobs(store.path());
    expectSameState(*reopened, before);
}

TEST(RideTrimServiceTest, TrimTwiceUndoOnceGivesTheStateAfterTheFirstTrim)
{
    auto ride = fullRide();
    Trim::trim(*ride, Date(t0 + 900), Date(t0 + day));
    // Snapshot after the first trim, at 900 s; the second trim, at 300 s, replaces the backup with
    // this state.
    const auto afterFirst = Trim::PreTrimBackup::of(*ride);
    Trim::trim(*ride, Date(t0 + 300), Date(t0 + 2 * day));
    // One undo goes back one trim only, and then clears the backup, so a second undo has nothing
    // left to restore.
    ASSERT_TRUE(Trim::undoTrim(*ride, Date(t0 + 2 * day)));
    expectSameState(*ride, afterFirst);
    EXPECT_FALSE(ride->trimmedAt());
    EXPECT_FALSE(ride->preTrimBackup());
}

TEST(RideTrimServiceTest, UndoWindowEdges)
{
    const Date trimmedAt(t0 + day);
    // `after` is the number of seconds from the trim to `now`; `canUndo` says whether undo is
    // still allowed, `expires` whether expireBackupIfNeeded drops the backup.
    struct Case {
        double after;
        bool canUndo;
        bool expires;
    } cases[] = {
        {-100, true, false},             // a trim time in the future counts as inside
        {0, true, false},
        {Trim::undoWindow - 1, true, false},
        {Trim::undoWindow, false, true}, // exactly 30 days: over
        {Trim::undoWindow + 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        auto ride = fullRide();
        Trim::trim(*ride, Date(t0 + 600), trimmedAt);
        // Negative offsets put `now` before the trim, as a clock set back would.
        const Date now = trimmedAt + c.after;
        EXPECT_EQ(Trim::canUndoTrim(*ride, now), c.canUndo);

        auto expiring = fullRide();
        Trim::trim(*expiring, Date(t0 + 600), trimmedAt);
        // Expiry runs on its own ride, so its result does not depend on the undo tried on `ride`.
        Trim::expireBackupIfNeeded(*expiring, now);
        EXPECT_EQ(!expiring->preTrimBackup(), c.expires);
        // Expiry only drops the backup; the trim mark stays, which keeps the ride marked as
        // trimmed without a way back.
        EXPECT_EQ(expiring->trimmedAt(), trimmedAt); // stays marked as trimmed

        const auto trimmedState = Trim::PreTrimBackup::of(*ride);
        // Undo agrees with canUndoTrim at every edge, and a refused undo leaves the trimmed state
        // and its backup in place.
        EXPECT_EQ(Trim::undoTrim(*ride, now), c.canUndo);
        if (!c.canUndo) {
            expectSameState(*ride, trimmedState);
            EXPECT_TRUE(ride->preTrimBackup());
        }
    }
}

TEST(RideTrimServiceTest, UnreadableBackupMakesUndoFailAndChangeNothing)
{
    const std::string valid =
        R"({"routeData":"AAEC","heartRateData":null,"duration":1,"distance":2,"elevationGain":3,"activeTime":4,)"
        R"("averageHeartRate":5,"maxHeartRate":6,"averagePower":7,"maxPower":8,"averageCadence":9,"extra":true})";
    // An unknown key ("extra") is ignored, a null blob counts as absent, and a missing blob key
    // (powerData) is absent too.
    const auto decoded = Trim::PreTrimBackup::decode(valid);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->routeData, Blob(std::string("\x00\x01\x02", 3)));
    EXPECT_FALSE(decoded->heartRateData);
    EXPECT_FALSE(decoded->powerData);
    EXPECT_EQ(decoded->maxPower, 8);

    // Replaces the first occurrence of `from` in the valid JSON, so each broken case differs from
    // it in one place.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = valid;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string broken[] = {
        replaced(R"("maxPower":8,)", ""),         // a number key missing
        replaced(R"("maxPower":8)", R"("maxPower":"8")"), // not a number
        replaced(R"("maxPower":8)", R"("maxPower":null)"),
        replaced("AAEC", "AAE"),                  // not padded
        replaced("AAEC", "AA=C"),
        replaced("AAEC", "AA EC"),
        replaced("AAEC", "AA-_"),                 // URL alphabet
        replaced(R"("AAEC")", "12"),              // bytes that are not a string
        "[]",
        "not json",
    };
    for (const std::string& json : broken) {
        SCOPED_TRACE(json);
        // Each total is a required number, and routeData must be standard, padded Base64 in a JSON
        // string; anything else makes decode fail.
        EXPECT_FALSE(Trim::PreTrimBackup::decode(json));

        auto ride = fullRide();
        ride->setTrimmedAt(Date(t0));
        ride->setPreTrimBackup(Blob(json));
        const auto state = Trim::PreTrimBackup::of(*ride);
        // A backup that does not decode makes undo fail as a whole: blobs, totals, the backup
        // bytes and the trim mark all stay.
        EXPECT_FALSE(Trim::undoTrim(*ride, Date(t0 + 1)));
        expectSameState(*ride, state);
        EXPECT_EQ(ride->preTrimBackup(), Blob(json));
        EXPECT_EQ(ride->trimmedAt(), Date(t0));
    }
}

TEST(RideTrimServiceTest, BackupJsonHasPaddedBase64AndNoAbsentKeys)
{
    Trim::PreTrimBackup b;
    b.routeData = Blob(std::string("\xff\xfe\x00\x01", 4)); // Base64 "//4AAQ==": slashes and padding
    b.duration = 0.1;
    b.maxPower = -2.5e-7;
    const auto json = b.encode();
    ASSERT_TRUE(json);
    // The encoder escapes "/" as "\/" inside strings.
    EXPECT_NE(json->find(R"("routeData":"\/\/4AAQ==")"), std::string::npos) << *json;
    // Absent optional blobs are left out as keys rather than written as null.
    EXPECT_EQ(json->find("heartRateData"), std::string::npos);
    EXPECT_EQ(json->find("powerData"), std::string::npos);
    // Both 0.1 and -2.5e-7 must decode to exactly the same doubles.
    EXPECT_EQ(Trim::PreTrimBackup::decode(*json), b);
    // An unescaped slash reads the same.
    EXPECT_EQ(Trim::PreTrimBackup::decode(R"({"routeData":"//4AAQ==","duration":0.1,"distance":0,"elevationGain":0,)"
                                          R"("activeTime":0,"averageHeartRate":0,"maxHeartRate":0,"averagePower":0,)"
                                          R"("maxPower":-2.5e-7,"averageCadence":0})"),
              b);
}

TEST(RideTrimServiceTest, BackupWithoutPowerRestoresARideWithoutPowerBlob)
{
    auto ride = fullRide();
    // A ride without a power blob gets a backup without powerData.
    ride->setPowerData(std::nullopt);
    Trim::trim(*ride, Date(t0 + 600), Date(t0));
    ASSERT_TRUE(Trim::undoTrim(*ride, Date(t0)));
    // Undo restores the power blob's absence as well as the route that was there.
    EXPECT_FALSE(ride->powerData());
    EXPECT_TRUE(ride->routeData());
}

// A total that is not a finite number cannot be backed up: the ride is trimmed all the same, without a backup,
// and the trim cannot be undone.
TEST(RideTrimServiceTest, NonFiniteTotalIsTrimmedWithoutABackupAndCannotBeUndone)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, void (*)(PersistedRide&)> cases[] = {
        {"infinite distance", [](PersistedRide& r) { r.setDistance(inf); }},
        {"NaN average heart rate", [](PersistedRide& r) { r.setAverageHeartRate(std::nan("")); }},
        {"negative infinite max power", [](PersistedRide& r) { r.setMaxPower(-inf); }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        auto ride = fullRide();
        spoil(*ride);
        // Encoding the snapshot shows up front that this ride's totals cannot go into JSON.
        const auto backup = Trim::PreTrimBackup::of(*ride).encode();
        ASSERT_FALSE(backup);
        EXPECT_EQ(backup.error(), JsonWriter::Failure::nonFiniteNumber);
        const Date now(t0 + day);
        // Trim still succeeds and cuts as on a finite ride: 61 points, 21 heart-rate samples,
        // totals from the kept samples.
        EXPECT_TRUE(Trim::trim(*ride, Date(t0 + 600), now));
        EXPECT_EQ(ride->routePoints()->size(), 61u);
        EXPECT_EQ(ride->heartRateSamples()->size(), 21u);
        EXPECT_EQ(ride->duration(), 600);
        EXPECT_NEAR(ride->distance(), 3000, 1);
        EXPECT_DOUBLE_EQ(ride->averageHeartRate(), 115);
        EXPECT_DOUBLE_EQ(ride->maxPower(), 210);
        EXPECT_EQ(ride->trimmedAt(), now);
        EXPECT_FALSE(ride->preTrimBackup());
        // Without a backup there is nothing to undo, even at the moment of the trim.
        EXPECT_FALSE(Trim::canUndoTrim(*ride, now));
        const auto trimmed = Trim::PreTrimBackup::of(*ride);
        EXPECT_FALSE(Trim::undoTrim(*ride, now));
        expectSameState(*ride, trimmed);
        EXPECT_EQ(ride->trimmedAt(), now);
    }
}

TEST(RideTrimServiceTest, TrimEdgeCases)
{
    {
        SCOPED_TRACE("at the first route point");
        auto ride = fullRide();
        // The cut falls on the first point, which stays, so one point remains and every route
        // total drops to 0.
        Trim::trim(*ride, Date(t0), Date(t0));
        EXPECT_EQ(ride->routePoints()->size(), 1u);
        EXPECT_EQ(ride->distance(), 0);
        EXPECT_EQ(ride->elevationGain(), 0);
        EXPECT_EQ(ride->activeTime(), 0);
        EXPECT_EQ(ride->duration(), 0);
    }
    {
        SCOPED_TRACE("before the ride's start");
        auto ride = fullRide();
        // A cut before the first sample of every series removes every blob and zeroes the totals
        // drawn from them.
        Trim::trim(*ride, Date(t0 - 50), Date(t0));
        EXPECT_FALSE(ride->routeData());
        EXPECT_FALSE(ride->heartRateData());
        EXPECT_FALSE(ride->powerData());
        EXPECT_EQ(ride->duration(), 0);
        EXPECT_EQ(ride->averageHeartRate(), 0);
        EXPECT_EQ(ride->maxPower(), 0);
    }
    {
        SCOPED_TRACE("indoor ride without a route");
        auto ride = fullRide();
        ride->setRouteData(std::nullopt);
        // With no route, the route totals become 0, while heart rate and power are still cut from
        // their own samples at 0, 30 and 60 s.
        Trim::trim(*ride, Date(t0 + 60), Date(t0));
        EXPECT_EQ(ride->distance(), 0);
        EXPECT_EQ(ride->elevationGain(), 0);
        EXPECT_EQ(ride->activeTime(), 0);
        EXPECT_DOUBLE_EQ(ride->averageHeartRate(), 101.5); // 100, 101.5, 103
        // Power at 60 s is 150 + 60 / 10.
        EXPECT_DOUBLE_EQ(ride->maxPower(), 156);
    }
}

TEST(RideTrimServiceTest, CutoffOnActiveTime)
{
    // 10:00–10:10 every 10 s, a gap, 10:20–10:30: two intervals of 600 s.
    auto route = everyTenSeconds(t0, t0 + 600);
    const auto second = everyTenSeconds(t0 + 1200, t0 + 1800);
    route.insert(route.end(), second.begin(), second.end());
    PersistedRide ride;
    ride.setDate(Date(t0));
    ASSERT_TRUE(ride.setRoutePoints(route));
    // The active time is 1200 s (the 600 s gap between the intervals does not count). A fraction
    // of 0.75 is 900 s of it: 600 s in the first interval and 300 s into the second, so 10:25.
    // Fractions below 0 or above 1 clamp to the first and last points.
    const std::pair<double, double> cases[] = {
        {0.5, t0 + 600}, {0.75, t0 + 1500}, {0, t0}, {1, t0 + 1800}, {-0.2, t0}, {1.7, t0 + 1800}, {0.25, t0 + 300},
    };
    for (const auto& [fraction, expected] : cases) {
        SCOPED_TRACE(fraction);
        EXPECT_EQ(Trim::cutoffDate(ride, fraction), Date(expected));
    }
}

TEST(RideTrimServiceTest, CutoffOverSamplesWithoutRoute)
{
    PersistedRide ride;
    ride.setDate(Date(t0));
    ride.setDuration(3000);
    EXPECT_EQ(Trim::cutoffDate(ride, 0.5), Date(t0 + 1500)); // no samples: date … date + duration

    // Heart rate spans 10:00 to 11:00 and power 10:05 to 10:50. The cutoff is taken over 10:05 to
    // 11:00, the first and last samples of either series, which are 3300 s apart. Half of that,
    // 1650 s, after 10:05 gives 1950 s after t0.
    std::vector<HeartRateSample> hr;
    for (double s = 0; s <= 3600; s += 60) hr.push_back(heartRate(t0 + s, 120));
    ASSERT_TRUE(ride.setHeartRateSamples(hr));
    ASSERT_TRUE(ride.setPowerSamples({power(t0 + 300, 200), power(t0 + 3000, 210)}));
    EXPECT_EQ(Trim::cutoffDate(ride, 0), Date(t0 + 300));    // 10:05, the first power sample
    EXPECT_EQ(Trim::cutoffDate(ride, 1), Date(t0 + 3600));   // 11:00, the last heart-rate sample
    EXPECT_EQ(Trim::cutoffDate(ride, 0.5), Date(t0 + 1950)); // 10:32:30
}

} // namespace
