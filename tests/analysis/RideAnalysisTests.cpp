/*
 * Checks the active-time model of RideAnalysis. activeIntervals cuts a route into intervals
 * wherever consecutive points are more than 90 s apart. activeSeconds and activeDate convert
 * between clock time and seconds of activity across those intervals, and the heart-rate and route
 * retiming functions use that mapping to move or drop samples. The split tests cover
 * SplitDistance's raw names and lengths, and how computeSplits divides a route into full and
 * partial splits whose pace is scaled to a full split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "AnalysisTestSupport.h"
#include "analysis/RideAnalysis.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

constexpr double base = 7e8; // some morning, seconds since 2001

TEST(ActiveIntervalsTest, GapOfMoreThanNinetySecondsSplits)
{
    // An empty route yields no intervals at all, not an empty one.
    EXPECT_TRUE(RideAnalysis::activeIntervals({}).empty());

    // A single point still forms an interval, of zero length, from its own time to itself.
    const auto single = RideAnalysis::activeIntervals(routeAt({base}));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], (ActiveInterval{Date(base), Date(base)}));

    // The 10 s to 100 s gap is exactly 90 s, which does not split: the threshold is strictly more
    // than 90 s.
    const auto exactly = RideAnalysis::activeIntervals(routeAt({base, base + 10, base + 100, base + 110}));
    ASSERT_EQ(exactly.size(), 1u);
    EXPECT_EQ(exactly[0], (ActiveInterval{Date(base), Date(base + 110)}));

    // A gap of 90.001 s splits, and the second interval starts at the first point after the gap.
    const auto over = RideAnalysis::activeIntervals(routeAt({base, base + 10, base + 100.001, base + 110}));
    ASSERT_EQ(over.size(), 2u);
    EXPECT_EQ(over[0], (ActiveInterval{Date(base), Date(base + 10)}));
    EXPECT_EQ(over[1], (ActiveInterval{Date(base + 100.001), Date(base + 110)}));
}

// Two intervals: 0–30 s and 60–80 s after base.
const std::vector<ActiveInterval> twoIntervals{{Date(base), Date(base + 30)}, {Date(base + 60), Date(base + 80)}};

TEST(ActiveIntervalsTest, ActiveSecondsAndBack)
{
    struct Case {
        double at;
        std::optional<double> active;
    };
    // Active time is the seconds into the containing interval plus the lengths of earlier
    // intervals; e.g. 70 s is 10 s into the second interval after the first's 30 s, giving 40.
    // Times before the first interval, in the gap (31) or after the last end (80.5) give no value.
    const Case cases[] = {
        {-1, std::nullopt}, {0, 0.0},  {12, 12.0},  {30, 30.0},          {31, std::nullopt},
        {60, 30.0},         {70, 40.0}, {80, 50.0}, {80.5, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RideAnalysis::activeSeconds(Date(base + c.at), twoIntervals), c.active) << c.at;
    EXPECT_FALSE(RideAnalysis::activeSeconds(Date(base), {}));

    // activeDate inverts activeSeconds: with no intervals there is no date, and otherwise the
    // active seconds are laid over the intervals in turn.
    EXPECT_FALSE(RideAnalysis::activeDate({}, 5));
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, 0), Date(base));
    // Negative active time clamps to the first interval's start.
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, -5), Date(base));
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, 12), Date(base + 12));
    // 40 s uses up the first interval's 30 s and lands 10 s into the second, at 70 s.
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, 40), Date(base + 70));
    // Active time beyond the 50 s total clamps to the last interval's end.
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, 500), Date(base + 80));
    // The start of a later interval has the active time of the end of the one before it.
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, *RideAnalysis::activeSeconds(Date(base + 60), twoIntervals)),
              Date(base + 30));
    // Inside an interval the round trip returns the same clock time.
    EXPECT_EQ(RideAnalysis::activeDate(twoIntervals, *RideAnalysis::activeSeconds(Date(base + 65), twoIntervals)),
              Date(base + 65));
}

// Intervals 10:00–10:30 and 11:00–11:20, anchor 10:00 (times in minutes after 10:00).
class HeartRateRetiming : public ::testing::Test {
protected:
    // Converts minutes after the anchor into an absolute Date, so expectations read in minutes.
    static Date at(double minutes) { return Date(base + minutes * 60); }
    std::vector<ActiveInterval> intervals{{at(0), at(30)}, {at(60), at(80)}};
    // The samples sit in the gap (40, 45, 50 min), inside intervals (10, 70 min), before the first
    // interval (−5 min) and after the last (90 min).
    std::vector<HeartRateSample> samples{heartRate(base + 40 * 60, 101), heartRate(base + 45 * 60, 102),
                                         heartRate(base + 50 * 60, 103), heartRate(base + 10 * 60, 104),
                                         heartRate(base + 70 * 60, 105), heartRate(base - 5 * 60, 106),
                                         heartRate(base + 90 * 60, 107)};
};

TEST_F(HeartRateRetiming, SnapMovesPausesToTheirActiveTime)
{
    // Snapping keeps every sample: one in a pause moves to the active time of the preceding
    // interval's end (30 min), one before the start moves to 0, one after the end moves to the 50
    // min total, and 70 min becomes 30 + 10 = 40.
    const auto snapped = RideAnalysis::snapHeartRate(samples, intervals, at(0));
    ASSERT_EQ(snapped.size(), samples.size());
    const double expectedMinutes[] = {30, 30, 30, 10, 40, 0, 50};
    for (size_t i = 0; i < snapped.size(); ++i) {
        EXPECT_EQ(snapped[i].timestamp, at(expectedMinutes[i])) << i;
        EXPECT_EQ(snapped[i].bpm, samples[i].bpm);
        // Each snapped sample gets a fresh id while keeping its bpm.
        EXPECT_NE(snapped[i].id, samples[i].id);
    }
}

TEST_F(HeartRateRetiming, CompressDropsPausesAndOutsiders)
{
    // Compressing keeps only the samples inside an interval, here 104 at 10 min and 105 at 70 min
    // (re-timed to 40), in input order.
    const auto compressed = RideAnalysis::compressHeartRate(samples, intervals, at(0));
    ASSERT_EQ(compressed.size(), 2u);
    EXPECT_EQ(compressed[0].timestamp, at(10));
    EXPECT_EQ(compressed[0].bpm, 104);
    EXPECT_EQ(compressed[1].timestamp, at(40));
    EXPECT_EQ(compressed[1].bpm, 105);
    EXPECT_NE(compressed[0].id, samples[3].id);
}

TEST_F(HeartRateRetiming, WithoutIntervalsSnapKeepsSamples)
{
    // With no intervals, snapping returns the samples unchanged, ids and times included.
    const auto same = RideAnalysis::snapHeartRate(samples, {}, at(0));
    ASSERT_EQ(same.size(), samples.size());
    for (size_t i = 0; i < same.size(); ++i) {
        EXPECT_EQ(same[i].id, samples[i].id);
        EXPECT_EQ(same[i].timestamp, samples[i].timestamp);
    }
    EXPECT_TRUE(RideAnalysis::snapHeartRate({}, intervals, at(0)).empty());
    // Compressing against no intervals drops everything, unlike snapping.
    EXPECT_TRUE(RideAnalysis::compressHeartRate(samples, {}, at(0)).empty());
}

TEST(ActiveIntervalsTest, IntervalsOutOfOrderAreWalkedInOrder)
{
    // A route recorded out of order gives intervals that overlap; the first interval holding a time wins.
    const std::vector<ActiveInterval> intervals{{Date(base + 100), Date(base + 200)}, {Date(base + 50), Date(base + 60)}};
    const std::vector<HeartRateSample> samples{heartRate(base + 55, 90), heartRate(base + 150, 91)};
    const auto snapped = RideAnalysis::snapHeartRate(samples, intervals, Date(base));
    ASSERT_EQ(snapped.size(), 2u);
    // The sample at 55 s lies in the second listed interval, so its active time is the first
    // interval's 100 s plus 5 s.
    EXPECT_EQ(snapped[0].timestamp, Date(base + 105));
    EXPECT_EQ(snapped[1].timestamp, Date(base + 50));
    // activeSeconds stops at the first interval starting after the time.
    const auto compressed = RideAnalysis::compressHeartRate(samples, intervals, Date(base));
    ASSERT_EQ(compressed.size(), 1u);
    // Only the sample at 150 s, 50 s into the first interval, survives; the one at 55 s meets the
    // interval starting at 100 s first and gets no active time.
    EXPECT_EQ(compressed[0].timestamp, Date(base + 50));
}

// compressRoute must put every point at anchor + activeSeconds(its time), for routes in order and not.
TEST(ActiveIntervalsTest, CompressRouteAgreesWithActiveSeconds)
{
    // A fixed seed keeps the random route the same on every run.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> step(0.5, 3.0);
    std::bernoulli_distribution pause(0.02);
    std::vector<double> times;
    double t = base;
    for (int i = 0; i < 3000; ++i) {
        // About 2% of steps are pauses of 140–390 s, which split; the rest are 0.5–3 s.
        t += pause(rng) ? 90.0 + step(rng) * 100 : step(rng);
        // At i = 1, 501, … the gap is forced to exactly 90 s, which must not split; times is
        // non-empty there because i ≥ 1.
        if (i % 500 == 1) t = times.back() + 90.0; // some gaps of exactly 90 s
        times.push_back(t);
    }
    for (bool shuffled : {false, true}) {
        auto route = routeAt(times);
        // The first ten points stay in place while the rest are shuffled, giving overlapping
        // intervals.
        if (shuffled) std::shuffle(route.begin() + 10, route.end(), rng);
        const auto intervals = RideAnalysis::activeIntervals(route);
        const Date anchor(base - 1000);
        const auto compressed = RideAnalysis::compressRoute(route, intervals, anchor);
        size_t k = 0;
        for (const RoutePoint& p : route) {
            const auto active = RideAnalysis::activeSeconds(p.timestamp, intervals);
            // Points with no active time must be missing from the compressed route, which
            // otherwise keeps route order.
            if (!active) continue;
            ASSERT_LT(k, compressed.size());
            EXPECT_EQ(compressed[k].timestamp, anchor + *active);
            EXPECT_EQ(compressed[k].altitude, p.altitude);
            EXPECT_EQ(compressed[k].coordinate.latitude, p.coordinate.latitude);
            ++k;
        }
        EXPECT_EQ(k, compressed.size());
        if (!shuffled) {
            // In order, every point lies in its own interval, so nothing is dropped.
            EXPECT_EQ(compressed.size(), route.size());
        }
    }
}

TEST(SplitDistanceTest, RawValues)
{
    // Raw names and lengths in meters, in the order allCases returns them.
    const std::pair<const char*, double> expected[] = {{"mile", 1609.34}, {"quarterMile", 402.336}, {"400m", 400},
                                                       {"1600m", 1600},  {"1000m", 1000},          {"km", 1000}};
    ASSERT_EQ(SplitDistance::allCases().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const SplitDistance s = SplitDistance::allCases()[i];
        EXPECT_EQ(s.rawValue(), expected[i].first);
        EXPECT_EQ(s.meters(), expected[i].second);
        EXPECT_EQ(SplitDistance::fromRawValue(s.rawValue()), s);
    }
    // fromRawValue matches exactly: wrong case, a missing unit, an empty string or a leading space
    // are rejected.
    for (const char* bad : {"KM", "400", "", "Mile", " km"}) EXPECT_FALSE(SplitDistance::fromRawValue(bad)) << bad;
}

// A two-point route `lengths` split lengths long, 10 m/s and 1 m of climb per 10 m.
std::vector<RoutePoint> straightRoute(double meters)
{
    // The point at t + meters/10 s lies `meters` along the route with an altitude of meters/10, so
    // the speed is 10 m/s.
    return {point(base, 0, 0), point(base + meters / 10, meters, meters / 10)};
}

TEST(SplitsTest, TwoPointRouteThreeAndAHalfSplitsLong)
{
    const double length = 1000.0;
    // Metric with no chosen length gives 1000 m splits; 3500 m at 10 m/s yields three full splits
    // of 100 s each and 100 m of climb each.
    const auto splits = RideAnalysis::computeSplits(straightRoute(3.5 * length), true, std::nullopt);
    ASSERT_EQ(splits.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(splits[i].number, i + 1);
        EXPECT_NEAR(splits[i].pace, 100.0, 1e-6);
        EXPECT_NEAR(splits[i].elevationChange, 100.0, 1e-6);
        EXPECT_DOUBLE_EQ(splits[i].startMeters, i * length);
        EXPECT_DOUBLE_EQ(splits[i].endMeters, (i + 1) * length);
    }
    // The partial split takes 50 s for half a split: a full-split pace of 100 s.
    EXPECT_EQ(splits[3].number, 4);
    EXPECT_NEAR(splits[3].pace, 100.0, 1e-6);
    EXPECT_NEAR(splits[3].elevationChange, 50.0, 1e-6);
    EXPECT_DOUBLE_EQ(splits[3].startMeters, 3 * length);
    EXPECT_NEAR(splits[3].endMeters, 3.5 * length, 1e-6);
}

TEST(SplitsTest, PartialSplitsAndLengths)
{
    struct Case {
        double routeMeters;
        bool metric;
        std::optional<SplitDistance> split;
        size_t count;
    };
    // Each case gives a route length, the unit system and a chosen length, and the expected split
    // count; a 0.05 km route is entirely under a tenth, so it has no splits.
    const Case cases[] = {
        {1000 * 2.05, true, std::nullopt, 2},          // remainder under a tenth is dropped
        {1000 * 2.2, true, std::nullopt, 3},
        {1000 * 0.05, true, std::nullopt, 0},
        {1000 * 0.5, true, std::nullopt, 1},
        {1609.34 * 2.2, false, std::nullopt, 3},       // imperial default: miles
        {1609.34 * 1.05, true, SplitDistance::mile, 1}, // the chosen length wins over the unit system
        {400 * 3.5, false, SplitDistance::fourHundredMeters, 4},
    };
    for (const Case& c : cases) {
        const auto splits = RideAnalysis::computeSplits(straightRoute(c.routeMeters), c.metric, c.split);
        EXPECT_EQ(splits.size(), c.count) << c.routeMeters;
    }

    // A 500 m route gives one partial split, 50 s long, reported as a 100 s pace for a full
    // kilometre.
    const auto half = RideAnalysis::computeSplits(straightRoute(500), true, std::nullopt);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].number, 1);
    EXPECT_EQ(half[0].startMeters, 0.0);
    EXPECT_NEAR(half[0].endMeters, 500, 1e-6);
    EXPECT_NEAR(half[0].pace, 100.0, 1e-6);

    // The 200 m remainder of a 2200 m route is kept, with the same scaled pace as a full split.
    const auto over = RideAnalysis::computeSplits(straightRoute(2200), true, std::nullopt);
    ASSERT_EQ(over.size(), 3u);
    EXPECT_NEAR(over[2].pace, over[0].pace, 1e-6);

    // One point or none gives no splits, since there is no pair to measure.
    EXPECT_TRUE(RideAnalysis::computeSplits(std::vector<RoutePoint>{point(base)}, true, std::nullopt).empty());
    EXPECT_TRUE(RideAnalysis::computeSplits({}, true, std::nullopt).empty());
}

TEST(SplitsTest, ManyPointsAccumulateAcrossPairs)
{
    // 10 m steps every 2 s for 2.5 km: boundaries fall on points, pace 200 s per kilometre.
    std::vector<RoutePoint> route;
    // 251 points spaced 10 m and 2 s apart make 2500 m in 500 s, at 5 m/s.
    for (int i = 0; i <= 250; ++i) route.push_back(point(base + 2.0 * i, 10.0 * i, 0));
    const auto splits = RideAnalysis::computeSplits(route, true, std::nullopt);
    ASSERT_EQ(splits.size(), 3u);
    EXPECT_NEAR(splits[0].pace, 200.0, 1e-3);
    EXPECT_NEAR(splits[1].pace, 200.0, 1e-3);
    EXPECT_NEAR(splits[2].pace, 200.0, 1e-3);
    EXPECT_NEAR(splits[2].endMeters, 2500.0, 1e-3);
}

} // namespace
