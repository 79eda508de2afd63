#include "matching/HMMMapMatcher.h"

#include "matching/SyntheticGrid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ridgeloom {
namespace {

using testing::LocalFrame;

TEST(HMMMapMatcherTest, DownsamplingKeepsFirstFarEnoughAndADistinctLast)
{
    const LocalFrame f;
    auto fix = [&](double x, double t) { return GPSPoint{f.at(x, 0), Date(t)}; };
    struct Case {
        const char* what;
        std::vector<GPSPoint> points;
        double spacing;
        std::vector<double> keptTimes;
    };
    const Case cases[] = {
        {"two coinciding fixes are never downsampled", {fix(0, 0), fix(0, 1)}, 4, {0, 1}},
        {"three close fixes: first and last", {fix(0, 0), fix(1, 1), fix(2, 2)}, 4, {0, 2}},
        {"last at the first's time is dropped", {fix(0, 5), fix(1, 6), fix(2, 5)}, 4, {5}},
        {"zero spacing keeps every fix", {fix(0, 0), fix(0.5, 1), fix(10, 2), fix(10.5, 3), fix(11, 4)}, 0,
         {0, 1, 2, 3, 4}},
        {"spacing walks from the last kept fix", {fix(0, 0), fix(3, 1), fix(6, 2), fix(9, 3), fix(12, 4), fix(13, 5)}, 4,
         {0, 2, 4, 5}},
        {"NaN spacing keeps all", {fix(0, 0), fix(0, 1), fix(0, 2)}, NAN, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const auto kept = HMMMapMatcher::downsample(c.points, c.spacing);
        std::vector<double> times;
        for (const GPSPoint& p : kept)
            times.push_back(p.timestamp.timeIntervalSinceReferenceDate());
        EXPECT_EQ(times, c.keptTimes) << c.what;
    }
    // Equal distance counts: spacing set to the measured distance of the second fix.
    const std::vector<GPSPoint> pts{fix(0, 0), fix(5, 1), fix(6, 2)};
    const LocationCoordinate2D a = pts[0].coordinate, b = pts[1].coordinate;
    const double d = Geo::distance(a.latitude, a.longitude, b.latitude, b.longitude);
    EXPECT_EQ(HMMMapMatcher::downsample(pts, d).size(), 3u);
    EXPECT_EQ(HMMMapMatcher::downsample(pts, std::nextafter(d, 100.0)).size(), 2u);
}

TEST(HMMMapMatcherTest, DegenerateInputGivesNothing)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "A", 0, 0, 100, 0, 25)});
    HMMMapMatcher m(g, MatcherConfig{});
    EXPECT_TRUE(m.match({}).empty());
    EXPECT_TRUE(m.match({{f.at(10, 0), Date(0)}}).empty());
    EXPECT_TRUE(m.match({{f.at(10, 500), Date(0)}, {f.at(20, 500), Date(1)}}).empty()); // far from every way
    // Close fixes whose last shares the first's time downsample to one fix.
    EXPECT_TRUE(m.match({{f.at(10, 0), Date(0)}, {f.at(11, 0), Date(1)}, {f.at(12, 0), Date(0)}}).empty());
    // Only unnamed ways.
    RoadGraph unnamed({testing::straightWay(f, std::nullopt, 0, 0, 100, 0, 25)});
    EXPECT_TRUE(HMMMapMatcher(unnamed, MatcherConfig{}).match({{f.at(10, 0), Date(0)}, {f.at(50, 0), Date(9)}}).empty());
}

TEST(HMMMapMatcherTest, OneWayGivesOneSegmentOfSnappedPositions)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Harbour Road", 0, 0, 300, 0, 25)});
    std::vector<GPSPoint> pts;
    for (int i = 0; i < 20; ++i)
        pts.push_back({f.at(10.0 + 12.0 * i, (i % 2 ? 6.0 : -6.0)), Date(100.0 + i)});
    pts.push_back({f.at(400, 0), Date(120)}); // beyond the search radius: dropped without a trace
    const auto segments = HMMMapMatcher(g, MatcherConfig{}).match(pts);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].name, "Harbour Road");
    EXPECT_EQ(segments[0].start, Date(100));
    EXPECT_EQ(segments[0].end, Date(119));
    ASSERT_EQ(segments[0].coordinates.size(), 20u);
    for (const auto& c : segments[0].coordinates)
        EXPECT_NEAR(c.latitude, f.lat0, 1e-12);
}

TEST(HMMMapMatcherTest, NoisyTrackAlongTwoStreets)
{
    const LocalFrame f;
    RoadGraph g(testing::gridWays(f, 4, 100.0, 25.0));
    // East along row 2 from x = 40 to the corner at x = 300, then north along column 3. The noise
    // puts single fixes onto cross streets at the corners they pass; the live preset absorbs those.
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        const auto track = testing::trackAlong(f, {{40, 200}, {300, 200}, {300, 370}}, 5.0, 5.0, seed);
        const double turn = 1000.0 + 260.0 / 5.0;
        const auto segments = HMMMapMatcher(g, MatcherConfig::live()).match(track);
        ASSERT_EQ(segments.size(), 2u) << "seed " << seed;
        EXPECT_EQ(segments[0].name, testing::rowName(2));
        EXPECT_EQ(segments[1].name, testing::columnName(3));
        EXPECT_EQ(segments[0].start, track.front().timestamp);
        EXPECT_EQ(segments[1].end, track.back().timestamp);
        EXPECT_NEAR(segments[0].end.timeIntervalSinceReferenceDate(), turn, 3.0) << "seed " << seed;
        EXPECT_NEAR(segments[1].start.timeIntervalSinceReferenceDate(), turn, 3.0) << "seed " << seed;
        EXPECT_LT(segments[0].end, segments[1].start);
    }
}

TEST(HMMMapMatcherTest, JumpBetweenUnconnectedWaysUsesTheStraightLine)
{
    // The first fix lies 3 m from "Near" (in the direction of travel) and 5 m from "Beside" (across it);
    // the second, 2 km north, lies on "Far", which no network connects to either. The straight line
    // between snapped positions matches the 2 km jump far better from "Beside".
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Near", -50, -3, 50, -3, 100), testing::straightWay(f, "Beside", 5, -50, 5, 50, 100),
                 testing::straightWay(f, "Far", -50, 2000, 50, 2000, 100)});
    const std::vector<GPSPoint> pts{{f.at(0, 0), Date(0)}, {f.at(0, 2000), Date(100)}};
    const auto segments = HMMMapMatcher(g, MatcherConfig{}).match(pts);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].name, "Beside");
    EXPECT_EQ(segments[1].name, "Far");
}

TEST(HMMMapMatcherTest, EqualScoresGoToTheEarlierCandidate)
{
    // Two ways over the same nodes: every candidate has a twin with an equal score. The first way's
    // candidates come first, so they win in the recursion and in the last layer.
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "First Way", 0, 0, 200, 0, 25), testing::straightWay(f, "Second Way", 0, 0, 200, 0, 25)});
    std::vector<GPSPoint> pts;
    for (int i = 0; i <= 8; ++i)
        pts.push_back({f.at(25.0 * i, 0), Date(5.0 * i)});
    const auto segments = HMMMapMatcher(g, MatcherConfig{}).match(pts);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].name, "First Way");
    EXPECT_EQ(segments[0].coordinates.size(), 9u);
}

} // namespace
} // namespace ridgeloom
