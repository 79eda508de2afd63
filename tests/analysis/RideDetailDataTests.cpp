/*
 * Checks RideDetailData, built from a PersistedRide, a metric flag and an optional split length.
 * It exposes the route re-timed onto active time alongside the original route and its cumulative
 * meters, heart rate either compressed or snapped, power and cadence on clock time, and splits,
 * average and maximum speed, and retrace data. The stop fixture shows how a pause over 90 s makes
 * two active intervals and how a Strava activity id switches heart rate from dropping to snapping.
 * maxSpeedOver is checked against a brute-force pair walk over random, shuffled and reversed
 * routes.
 */
#include <gtest/gtest.h>


#include <algorithm>
#include <random>

#include "AnalysisTestSupport.h"
#include "analysis/RideDetailData.h"
#include "analysis/UnitSystem.h"
#include "store/RideBlobCodec.h"
#include "store/StoreTestSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

constexpr double base = 7e8;

// The first later point at least minGap away, for every point, walked pair by pair.
double maxSpeedByWalking(const std::vector<RoutePoint>& route, double minGap, double maxGap)
{
    double best = 0;
    for (size_t i = 0; i < route.size(); ++i)
        for (size_t j = i + 1; j < route.size(); ++j) {
            const double gap = route[j].timestamp - route[i].timestamp;
            // Later points closer than minGap, including earlier times in an unordered route, are
            // skipped.
            if (gap < minGap) continue;
            if (gap < maxGap) best = std::max(best, RideAnalysis::distance(route[i].coordinate, route[j].coordinate) / gap);
            // The search ends at the first later point at least minGap away, whether or not it is
            // within maxGap, so farther points never form a pair.
            break;
        }
    return best;
}

TEST(RideDetailDataTest, OnePointRide)
{
    PersistedRide ride;
    const RoutePoint only = point(base + 5, 0, 300);
    ASSERT_TRUE(ride.setRoutePoints({only}));
    ASSERT_TRUE(ride.setHeartRateSamples({heartRate(base + 500, 120)}));
    ride.setDate(Date(base));
    ride.setDistance(1000);
    ride.setDuration(100);

    // The trailing arguments are the metric flag and no chosen split length.
    const RideDetailData d(ride, true, std::nullopt);
    ASSERT_EQ(d.routePoints.size(), 1u);
    EXPECT_EQ(d.routePoints[0].id, only.id);
    EXPECT_EQ(d.routePoints[0].timestamp, only.timestamp);
    ASSERT_EQ(d.heartRateSamples.size(), 1u); // not re-timed, not dropped
    EXPECT_EQ(d.heartRateSamples[0].timestamp, Date(base + 500));
    EXPECT_TRUE(d.activeIntervals.empty());
    EXPECT_TRUE(d.splits.empty());
    // A single point has one cumulative distance, zero.
    EXPECT_EQ(d.originalCumulativeMeters, std::vector<double>{0.0});
    // With no second point there is no pair, so the maximum speed is 0.
    EXPECT_EQ(d.maxSpeed, 0.0);
    // Average speed comes from the stored totals, 1000 m over 100 s, not from the route.
    EXPECT_DOUBLE_EQ(d.averageSpeed, 10.0);
    EXPECT_FALSE(d.retraceData);

    const auto region = RideDetailData::mapRegion(d.coordinates);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->center.latitude, only.coordinate.latitude);
    EXPECT_EQ(region->center.longitude, only.coordinate.longitude);
    // A single coordinate gets a fixed span of 0.002 degrees each way around it.
    EXPECT_DOUBLE_EQ(region->span.latitudeDelta, 0.002);
    EXPECT_DOUBLE_EQ(region->span.longitudeDelta, 0.002);
    EXPECT_FALSE(RideDetailData::mapRegion({}));
}

TEST(RideDetailDataTest, RideWithoutSeries)
{
    PersistedRide ride;
    ride.setRouteData(Blob(std::string("\0garbage", 8))); // unreadable: an empty route
    ride.setDistance(36000);
    ride.setDuration(3600);
    const RideDetailData d(ride, false, std::nullopt);
    EXPECT_TRUE(d.originalRoutePoints.empty() && d.routePoints.empty() && d.coordinates.empty());
    EXPECT_TRUE(d.originalCumulativeMeters.empty() && d.splits.empty());
    EXPECT_EQ(d.maxSpeed, 0.0);
    EXPECT_FALSE(d.retraceData);
    // 36000 m over 3600 s; no active time is stored, so the duration is used.
    EXPECT_DOUBLE_EQ(d.averageSpeed, 10.0);
}

TEST(RideDetailDataTest, ASeriesTheStoreFailedToReadIsNotAnEmptyRide)
{
    StoreFile store;
    auto ride = std::make_shared<PersistedRide>();
    // The route blob is stored as "[]", an empty series that is readable.
    ride->setRouteData(Blob(std::string("[]")));
    ASSERT_TRUE(store.context().insert(ride));
    ASSERT_TRUE(store.context().save());
    const auto id = ride->persistentModelID();
    // The fetched model comes from the reopened store, and the same object is read before and
    // after the file is broken and mended, so the flag follows the file.
    ride.reset();
    store.open();
    auto stored = store.context().model<PersistedRide>(id);
    ASSERT_TRUE(stored);
    breakRideBlobs(store.path());
    EXPECT_TRUE(RideDetailData(*stored, false, std::nullopt).seriesUnreadable);
    mendRideBlobs(store.path());
    EXPECT_FALSE(RideDetailData(*stored, false, std::nullopt).seriesUnreadable);
    // A ride that was never stored is not unreadable.
    EXPECT_FALSE(RideDetailData(PersistedRide(), false, std::nullopt).seriesUnreadable);
}

TEST(RideDetailDataTest, AverageSpeedFromStoredTotals)
{
    struct Case {
        double distance, activeTime, duration, speed;
    };
    // Positive active time wins over duration (36000/1800 = 20); zero or negative active time
    // falls back to the duration; zero duration or a non-positive distance gives 0.
    const Case cases[] = {
        {36000, 0, 3600, 10.0}, {36000, 1800, 3600, 20.0}, {0, 1800, 3600, 0.0},
        {36000, 0, 0, 0.0},     {36000, -5, 3600, 10.0},   {-100, 10, 10, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RideDetailData::averageSpeedOf(c.distance, c.activeTime, c.duration), c.speed)
            << c.distance << " " << c.activeTime << " " << c.duration;
}

TEST(RideDetailDataTest, MaxSpeedPairsEachPointWithTheFirstTenSecondsLater)
{
    // 1 s spacing, speeding up by 0.1 m/s every second: the best pair is the last ten seconds.
    std::vector<RoutePoint> everySecond;
    double meters = 0;
    for (int i = 0; i <= 60; ++i) {
        everySecond.push_back(point(base + i, meters));
        // Each step adds 0.1·i m, so the speed grows and the fastest 10 s pair is points 50 to 60.
        meters += 0.1 * i;
    }
    const double lastTen = RideAnalysis::distance(everySecond[50].coordinate, everySecond[60].coordinate) / 10.0;
    EXPECT_DOUBLE_EQ(RideDetailData::maxSpeedOver(everySecond, 10, 30), lastTen);

    std::vector<RoutePoint> every40;
    for (int i = 0; i < 10; ++i) every40.push_back(point(base + 40.0 * i, 400.0 * i));
    // All gaps are 40 s, not under 30 s, so no pair qualifies and the result is 0.
    EXPECT_EQ(RideDetailData::maxSpeedOver(every40, 10, 30), 0.0);

    // 5 s spacing at 5 m/s with one 35 s gap covered at 100 m/s: pairs across the gap are too far apart.
    std::vector<RoutePoint> withGap;
    // The first run covers 0–50 s and the second starts at 85 s; the points at 45 and 50 s find
    // their first partner at 85 s, 40 and 35 s away, and are skipped.
    for (int i = 0; i <= 10; ++i) withGap.push_back(point(base + 5.0 * i, 25.0 * i));
    for (int i = 0; i <= 10; ++i) withGap.push_back(point(base + 85.0 + 5.0 * i, 250 + 3500 + 25.0 * i));
    EXPECT_NEAR(RideDetailData::maxSpeedOver(withGap, 10, 30), 5.0, 1e-6);
    // A gap of exactly 30 s does not count; one just under does.
    const std::vector<RoutePoint> thirty{point(base, 0), point(base + 30, 3000)};
    // The upper bound is exclusive: a 30 s gap is rejected even at 100 m/s.
    EXPECT_EQ(RideDetailData::maxSpeedOver(thirty, 10, 30), 0.0);
    const std::vector<RoutePoint> ten{point(base, 0), point(base + 10, 100)};
    // The lower bound is inclusive: exactly 10 s qualifies.
    EXPECT_NEAR(RideDetailData::maxSpeedOver(ten, 10, 30), 10.0, 1e-6);
    EXPECT_EQ(RideDetailData::maxSpeedOver(std::vector<RoutePoint>{point(base)}, 10, 30), 0.0);
}

// The two-pointer walk and the tree give the pair-by-pair answer exactly, in order or not.
TEST(RideDetailDataTest, MaxSpeedEqualsThePairwiseWalk)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> meters(0, 200);
    std::uniform_int_distribution<int> step(0, 12);
    for (int round = 0; round < 6; ++round) {
        std::vector<RoutePoint> route;
        double t = base;
        for (int i = 0; i < 400; ++i) {
            // Steps of 0 s give equal timestamps, and every 97th point adds a 40 s jump past the
            // 30 s limit.
            t += step(rng) + (i % 97 == 0 ? 40 : 0);
            // Rounds 4 and 5 add quarter-second offsets so gaps are not all whole seconds.
            route.push_back(point(t + (round >= 4 ? 0.25 * (i % 3) : 0.0), meters(rng)));
        }
        // Odd rounds are shuffled and round 5 is also reversed; equality is exact, not
        // approximate.
        if (round % 2 == 1) std::shuffle(route.begin(), route.end(), rng);
        if (round == 5) std::reverse(route.begin(), route.end());
        EXPECT_EQ(RideDetailData::maxSpeedOver(route, 10, 30), maxSpeedByWalking(route, 10, 30)) << round;
    }
}

// A route with a 5-minute stop and heart rate every 10 s, power and cadence every 60 s.
class RideWithStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<RoutePoint> route;
        // First run: 0–600 s, 0–3000 m at 5 m/s.
        for (int i = 0; i <= 60; ++i) route.push_back(point(base + 10.0 * i, 50.0 * i));
        // Second run after a 300 s stop: 900–1500 s, 3000–6000 m.
        for (int i = 0; i <= 60; ++i) route.push_back(point(base + 900 + 10.0 * i, 3000 + 50.0 * i));
        std::vector<HeartRateSample> hr;
        // 151 heart-rate samples, every 10 s, with bpm rising by 1 every 100 s.
        for (double t = 0; t <= 1500; t += 10) hr.push_back(heartRate(base + t, 100 + t / 100));
        std::vector<PowerSample> power;
        std::vector<CadenceSample> cadence;
        // 26 power and cadence samples, every 60 s; cadence is stored through the blob codec,
        // power through its setter.
        for (double t = 0; t <= 1500; t += 60) {
            power.push_back({Uuid::random(), Date(base + t), 200});
            cadence.push_back({Uuid::random(), Date(base + t), 85});
        }
        ride.setDate(Date(base));
        ASSERT_TRUE(ride.setRoutePoints(route));
        ASSERT_TRUE(ride.setHeartRateSamples(hr));
        ASSERT_TRUE(ride.setPowerSamples(power));
        ride.setCadenceData(Blob(*encodeSeriesBlob(cadence)));
        // 6000 m over 1200 s of active time gives the 5 m/s average checked below.
        ride.setActiveTime(1200);
        ride.setDistance(6000);
    }
    PersistedRide ride;
};

TEST_F(RideWithStop, RouteAndHeartRateOnActiveTime)
{
    const RideDetailData d(ride, true, std::nullopt);
    ASSERT_EQ(d.activeIntervals.size(), 2u);
    EXPECT_EQ(d.activeIntervals[1], (ActiveInterval{Date(base + 900), Date(base + 1500)}));
    // Both runs' 61 points are kept; only their times move.
    ASSERT_EQ(d.routePoints.size(), 122u);
    // The last point lands 1200 active seconds after the ride date, 600 s earlier than its clock
    // time.
    EXPECT_EQ(d.routePoints.back().timestamp, Date(base + 1200));
    EXPECT_EQ(d.originalRoutePoints.back().timestamp, Date(base + 1500));
    EXPECT_EQ(d.coordinates.size(), 122u);
    EXPECT_NEAR(d.originalCumulativeMeters.back(), 6000, 1e-6);
    EXPECT_DOUBLE_EQ(d.averageSpeed, 5.0);
    // Pairs across the stop are 300 s apart, past the 30 s limit, so only the 5 m/s runs count.
    EXPECT_NEAR(d.maxSpeed, 5.0, 1e-9);
    ASSERT_EQ(d.splits.size(), 6u);
    EXPECT_NEAR(d.splits[3].pace, 200, 1e-6); // the stop does not count
    ASSERT_TRUE(d.retraceData);
    // Retrace data runs on the re-timed route: 1200 s is 20 minutes.
    EXPECT_DOUBLE_EQ(d.retraceData->totalMinutes(), 20.0);

    // Samples during the stop (610 s … 890 s) are dropped without a Strava identifier.
    EXPECT_EQ(d.heartRateSamples.size(), 151u - 29u);
    // Power and cadence keep their clock times.
    ASSERT_EQ(d.powerSamples.size(), 26u);
    EXPECT_EQ(d.powerSamples.back().timestamp, Date(base + 1500));
    EXPECT_EQ(d.cadenceSamples.back().timestamp, Date(base + 1500));
}

TEST_F(RideWithStop, StravaRideKeepsHeartRateOfTheStop)
{
    ride.setStravaActivityId("123");
    const RideDetailData d(ride, true, std::nullopt);
    ASSERT_EQ(d.heartRateSamples.size(), 151u);
    // The sample at 700 s (in the stop) sits at the stop's active time.
    EXPECT_EQ(d.heartRateSamples[70].timestamp, Date(base + 600));
    EXPECT_EQ(d.heartRateSamples[70].bpm, 107);
}

TEST_F(RideWithStop, ChosenSplitLength)
{
    EXPECT_EQ(RideDetailData(ride, false, std::nullopt).splits.size(), 4u); // 3.73 miles
    // A chosen length overrides the unit system: 6000/1600 gives 3.75, so four splits.
    EXPECT_EQ(RideDetailData(ride, true, SplitDistance::sixteenHundredMeters).splits.size(), 4u);
    EXPECT_EQ(RideDetailData(ride, false, SplitDistance::kilometer).splits.size(), 6u);
}

} // namespace
