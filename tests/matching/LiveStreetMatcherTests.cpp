#include "matching/LiveStreetMatcher.h"

#include "matching/SyntheticGrid.h"

#include <gtest/gtest.h>

namespace ridgeloom {
namespace {

using testing::LocalFrame;

std::vector<double> times(const std::vector<GPSPoint>& points)
{
    std::vector<double> out;
    for (const GPSPoint& p : points)
        out.push_back(p.timestamp.timeIntervalSinceReferenceDate());
    return out;
}

TEST(LiveStreetMatcherTest, ReMatchesEveryIntervalOfGpsTime)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Quay Street", 0, 0, 500, 0, 25)});
    LiveStreetMatcher live(g, MatcherConfig::live(), 120, 2);

    // The first fix is matched alone: no answer yet.
    EXPECT_FALSE(live.ingest({f.at(0, 0), Date(100)}).has_value());
    EXPECT_EQ(live.lastMatchAt(), Date(100));

    const double expectedLastMatch[] = {100, 102, 102, 104, 104, 106};
    for (int i = 1; i <= 6; ++i) {
        const auto answer = live.ingest({f.at(5.0 * i, 1.0), Date(100.0 + i)});
        EXPECT_EQ(live.lastMatchAt(), Date(expectedLastMatch[i - 1])) << i;
        if (i >= 2) {
            ASSERT_TRUE(answer.has_value()) << i;
            EXPECT_EQ(answer->name, "Quay Street");
            EXPECT_EQ(answer->since, Date(100));
        }
    }
    // Fixes at one time: only the first of them can trigger a re-match.
    live.ingest({f.at(40, 0), Date(108)});
    EXPECT_EQ(live.lastMatchAt(), Date(108));
    live.ingest({f.at(45, 0), Date(110)});
    live.ingest({f.at(50, 0), Date(110)});
    EXPECT_EQ(live.lastMatchAt(), Date(110));
    // A fix at or before the last match never re-matches.
    live.ingest({f.at(55, 0), Date(109)});
    EXPECT_EQ(live.lastMatchAt(), Date(110));
}

TEST(LiveStreetMatcherTest, WindowTrimming)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Quay Street", 0, 0, 500, 0, 25)});
    LiveStreetMatcher live(g, MatcherConfig::live(), 10, 2);
    for (double t : {0.0, 1.0, 2.0, 5.0})
        live.ingest({f.at(t, 0), Date(t)});
    live.ingest({f.at(11, 0), Date(11)}); // cut-off 1: the fix at 0 goes, the one at exactly 1 stays
    EXPECT_EQ(times(live.window()), (std::vector<double>{1, 2, 5, 11}));
    live.ingest({f.at(12, 0), Date(30)}); // a gap longer than the window leaves only the new fix
    EXPECT_EQ(times(live.window()), (std::vector<double>{30}));
}

TEST(LiveStreetMatcherTest, KeepsItsAnswerWhereThereAreNoWays)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Quay Street", 0, 0, 200, 0, 25)});
    LiveStreetMatcher live(g, MatcherConfig::live(), 20, 2);
    double t = 0;
    for (double x = 0; x <= 150; x += 5, t += 1)
        live.ingest({f.at(x, 2), Date(t)});
    ASSERT_TRUE(live.current().has_value());
    EXPECT_EQ(live.current()->name, "Quay Street");
    // Away into open country: once the window holds no fix near a way, matches find nothing and
    // the last answer stays, name and time.
    std::optional<LiveStreetMatcher::Current> offRoad;
    for (double y = 5; y <= 1000; y += 5, t += 1) {
        const auto answer = live.ingest({f.at(150, y), Date(t)});
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->name, "Quay Street");
        if (y == 300)
            offRoad = answer;
    }
    ASSERT_TRUE(offRoad.has_value());
    EXPECT_EQ(live.current()->since, offRoad->since);
    EXPECT_EQ(live.window().size(), 21u);
}

// The live matcher as plainly described: a fresh whole-window match at each re-match.
class PlainLiveMatcher {
public:
    PlainLiveMatcher(RoadGraph& g, MatcherConfig c, double window, double interval)
        : graph_(g), config_(c), windowSeconds_(window), interval_(interval)
    {
    }
    std::optional<LiveStreetMatcher::Current> ingest(const GPSPoint& p)
    {
        window_.push_back(p);
        while (!window_.empty() && window_.front().timestamp < p.timestamp - windowSeconds_)
            window_.erase(window_.begin());
        if (last_ && p.timestamp - *last_ < interval_)
            return current_;
        last_ = p.timestamp;
        const auto segments = HMMMapMatcher(graph_, config_).match(window_);
        if (!segments.empty())
            current_ = LiveStreetMatcher::Current{segments.back().name, segments.back().start};
        return current_;
    }

private:
    RoadGraph& graph_;
    MatcherConfig config_;
    double windowSeconds_;
    double interval_;
    std::vector<GPSPoint> window_;
    std::optional<Date> last_;
    std::optional<LiveStreetMatcher::Current> current_;
};

TEST(LiveStreetMatcherTest, AnswersEqualAFreshMatchOfTheWindow)
{
    const LocalFrame f;
    const auto ways = testing::gridWays(f, 5, 100.0, 25.0);
    // A ride with turns, a stop (fixes closer than the sample spacing) and a repeated timestamp.
    auto track = testing::trackAlong(f, {{0, 100}, {300, 100}, {300, 400}, {100, 400}, {100, 200}, {500, 200}}, 5.5,
                                     5.0, 3);
    const GPSPoint stop = track[150];
    for (int i = 0; i < 30; ++i)
        track.insert(track.begin() + 151 + i, GPSPoint{stop.coordinate, stop.timestamp + 0.5 * (i + 1)});
    for (size_t i = 181; i < track.size(); ++i)
        track[i].timestamp = track[i].timestamp + 15.0;
    track.insert(track.begin() + 200, track[199]);

    // A wide sample spacing keeps the last fix of most windows only as the window's end, so the
    // fix before it meets a different successor at the next re-match.
    MatcherConfig sparse = MatcherConfig{};
    sparse.minSampleSpacing = 15.0;
    for (const MatcherConfig config : {MatcherConfig::live(), MatcherConfig{}, sparse}) {
        RoadGraph liveGraph(ways);
        RoadGraph plainGraph(ways);
        LiveStreetMatcher live(liveGraph, config, 60, 2);
        PlainLiveMatcher plain(plainGraph, config, 60, 2);
        int answered = 0;
        for (size_t i = 0; i < track.size(); ++i) {
            const auto a = live.ingest(track[i]);
            const auto b = plain.ingest(track[i]);
            ASSERT_EQ(a.has_value(), b.has_value()) << i;
            if (a) {
                ++answered;
                ASSERT_EQ(a->name, b->name) << i;
                ASSERT_EQ(a->since, b->since) << i;
            }
        }
        EXPECT_GT(answered, static_cast<int>(track.size()) / 2);
    }
}

} // namespace
} // namespace ridgeloom
