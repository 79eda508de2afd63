/*
 * Checks RideRetraceData, which turns a route, heart-rate samples and an anchor date into
 * waypoints. Each waypoint carries the minutes since the anchor, cumulative meters, altitude and
 * the nearest heart rate. waypointAtProgress interpolates between the two waypoints around a
 * progress fraction. The cases pin down the 30 s heart-rate window, tie-breaking, the clamping of
 * progress, and empty and single-point routes.
 */
#include <gtest/gtest.h>

#include "AnalysisTestSupport.h"
#include "analysis/RideRetraceData.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

constexpr double base = 7e8;

// The heart rate the waypoint of a single route point at `at` gets from `samples`.
std::optional<double> heartRateAt(double at, const std::vector<HeartRateSample>& samples)
{
    // A one-point route isolates the heart-rate lookup from any interpolation.
    const std::vector<RoutePoint> route{point(base + at)};
    return RideRetraceData(route, samples, Date(base)).waypoints().front().heartRate;
}

TEST(RideRetraceDataTest, NearestHeartRate)
{
    struct Case {
        const char* what;
        double at;
        std::vector<HeartRateSample> samples;
        std::optional<double> bpm;
    };
    const std::vector<HeartRateSample> tie{heartRate(base + 100, 1), heartRate(base + 100, 2)};
    // A sample counts only when strictly under 30 s away, before or after; equal distances go to
    // the earlier sample; samples are matched by time whatever their order. With duplicate
    // timestamps, a time at or before them takes the first listed and a time after takes the last.
    const Case cases[] = {
        {"29.9 s away", 100, {heartRate(base + 129.9, 150)}, 150.0},
        {"30 s away", 100, {heartRate(base + 130, 150)}, std::nullopt},
        {"30 s before", 100, {heartRate(base + 70, 150)}, std::nullopt},
        {"no samples", 100, {}, std::nullopt},
        {"midway takes the earlier", 110, {heartRate(base + 100, 1), heartRate(base + 120, 2)}, 1.0},
        {"closer later one", 111, {heartRate(base + 100, 1), heartRate(base + 120, 2)}, 2.0},
        {"out of order", 118, {heartRate(base + 120, 2), heartRate(base + 90, 3), heartRate(base + 100, 1)}, 2.0},
        {"tie, at T", 100, tie, 1.0},
        {"tie, before T", 95, tie, 1.0},
        {"tie, after T", 105, tie, 2.0},
        {"before all", 50, {heartRate(base + 60, 1), heartRate(base + 61, 2)}, 1.0},
        {"after all", 200, {heartRate(base + 180, 1), heartRate(base + 190, 2)}, 2.0},
    };
    for (const Case& c : cases) EXPECT_EQ(heartRateAt(c.at, c.samples), c.bpm) << c.what;
}

TEST(RideRetraceDataTest, WaypointsCarryTimeDistanceAndAltitude)
{
    const std::vector<RoutePoint> route{point(base + 60, 0, 500), point(base + 120, 100, 510),
                                        point(base + 240, 300, 505)};
    const RideRetraceData data(route, {}, Date(base));
    ASSERT_EQ(data.waypoints().size(), 3u);
    // Elapsed minutes are measured from the anchor, not the first point: 60 s gives 1.0.
    EXPECT_DOUBLE_EQ(data.waypoints()[0].elapsedMinutes, 1.0);
    EXPECT_EQ(data.waypoints()[0].cumulativeMeters, 0.0);
    EXPECT_NEAR(data.waypoints()[1].cumulativeMeters, 100.0, 1e-6);
    EXPECT_NEAR(data.waypoints()[2].cumulativeMeters, 300.0, 1e-6);
    EXPECT_EQ(data.waypoints()[2].altitude, 505.0);
    // Total minutes is the last waypoint's elapsed time, 240 s after the anchor.
    EXPECT_DOUBLE_EQ(data.totalMinutes(), 4.0);

    const RideRetraceData empty({}, {}, Date(base));
    EXPECT_TRUE(empty.waypoints().empty());
    EXPECT_EQ(empty.totalMinutes(), 0.0);
    EXPECT_FALSE(empty.waypointAtProgress(0.5));
}

TEST(RideRetraceDataTest, WaypointAtProgress)
{
    // Waypoints at 0 and 10 minutes, 1000 m apart, heart rates 100 and 120.
    const std::vector<RoutePoint> route{point(base, 0, 200), point(base + 600, 1000, 240)};
    const std::vector<HeartRateSample> samples{heartRate(base, 100), heartRate(base + 600, 120)};
    const RideRetraceData data(route, samples, Date(base));
    const auto& first = data.waypoints().front();
    const auto& last = data.waypoints().back();

    // Progress at or below 0, and NaN, clamp to the first waypoint.
    for (double p : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto w = data.waypointAtProgress(p);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->elapsedMinutes, first.elapsedMinutes);
        EXPECT_EQ(w->coordinate.latitude, first.coordinate.latitude);
        EXPECT_EQ(w->heartRate, 100.0);
    }
    // Progress at or above 1 clamps to the last waypoint.
    for (double p : {1.0, 2.0}) {
        const auto w = data.waypointAtProgress(p);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->elapsedMinutes, last.elapsedMinutes);
        EXPECT_EQ(w->coordinate.latitude, last.coordinate.latitude);
        EXPECT_EQ(w->cumulativeMeters, last.cumulativeMeters);
        EXPECT_EQ(w->heartRate, 120.0);
    }

    const auto quarter = data.waypointAtProgress(0.25);
    ASSERT_TRUE(quarter);
    // A quarter of the way through, time, position and meters are interpolated linearly; the
    // altitude is 200 + 0.25·40 = 210.
    EXPECT_DOUBLE_EQ(quarter->elapsedMinutes, 2.5);
    EXPECT_DOUBLE_EQ(quarter->coordinate.latitude, last.coordinate.latitude / 4);
    EXPECT_DOUBLE_EQ(quarter->cumulativeMeters, last.cumulativeMeters / 4);
    EXPECT_DOUBLE_EQ(quarter->altitude, 210.0);
    // Heart rate is not interpolated: it comes from the earlier waypoint below halfway and from
    // the later one from 0.5 on.
    EXPECT_EQ(quarter->heartRate, 100.0);
    EXPECT_EQ(data.waypointAtProgress(0.49)->heartRate, 100.0);
    EXPECT_EQ(data.waypointAtProgress(0.5)->heartRate, 120.0);

    // The later waypoint has no heart rate: past halfway there is none.
    const RideRetraceData partial(route, std::vector<HeartRateSample>{heartRate(base, 100)}, Date(base));
    EXPECT_EQ(partial.waypointAtProgress(0.4)->heartRate, 100.0);
    EXPECT_FALSE(partial.waypointAtProgress(0.6)->heartRate);
}

TEST(RideRetraceDataTest, ProgressFindsTheBracketingPair)
{
    std::vector<RoutePoint> route;
    // Eleven waypoints a minute apart, 100 m apart, with altitude equal to the index.
    for (int i = 0; i <= 10; ++i) route.push_back(point(base + 60.0 * i, 100.0 * i, i));
    const RideRetraceData data(route, {}, Date(base));
    // 0.73 of the 10 minutes is 7.3 minutes, which lies between waypoints 7 and 8, so every field
    // is 30% of the way from 7 to 8.
    const auto w = data.waypointAtProgress(0.73); // 7.3 minutes: between waypoints 7 and 8
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->elapsedMinutes, 7.3, 1e-12);
    EXPECT_NEAR(w->altitude, 7.3, 1e-9);
    EXPECT_NEAR(w->cumulativeMeters, 730.0, 1e-6);
    EXPECT_EQ(data.waypointAtProgress(0.7)->altitude, 7.0); // exactly on a waypoint: unchanged

    // With one waypoint there is no pair, so any progress returns that waypoint.
    const RideRetraceData one(std::vector<RoutePoint>{point(base + 60)}, {}, Date(base));
    EXPECT_EQ(one.waypointAtProgress(0.8)->elapsedMinutes, 1.0);
}

} // namespace
