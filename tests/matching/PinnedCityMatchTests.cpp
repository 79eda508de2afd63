// The matchers' exact output on a synthetic city, pinned: any change to the graph, the candidate search,
// the route distances or the recursion that alters a single bit of a result shows here.

#include "matching/HMMMapMatcher.h"
#include "matching/LiveStreetMatcher.h"

#include "matching/SyntheticGrid.h"

#include <gtest/gtest.h>


namespace ridgeloom {
namespace {

using testing::LocalFrame;

// FNV-1a over the bytes of what a result holds.
struct Fingerprint {
    uint64_t value = 14695981039346656037ull;
    void add(const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    void add(double d) { add(&d, sizeof d); }
    void add(const std::string& s) { add(s.data(), s.size() + 1); }
};

// A 20 x 20 block city with 25 m between nodes, and 40 minutes at 6 m/s with 5 m of noise: mostly straight
// on, turning at some crossings, turning back at the edge.
struct City {
    LocalFrame frame;
    std::vector<OSMWay> ways = testing::gridWays(frame, 20, 100.0, 25.0);
    std::vector<GPSPoint> track;

    City()
    {
        std::vector<std::pair<double, double>> path{{1000, 1000}};
        testing::Noise turns(11);
        int x = 10, y = 10, dx = 1, dy = 0;
        for (int leg = 0; leg < 150; ++leg) {
            x += dx;
            y += dy;
            const double r = turns.gaussian(1.0);
            int ndx = dx, ndy = dy;
            if (r < -0.85) {
                ndx = -dy;
                ndy = dx;
            } else if (r > 0.85) {
                ndx = dy;
                ndy = -dx;
            }
            if (x + ndx < 0 || x + ndx > 20 || y + ndy < 0 || y + ndy > 20) {
                ndx = -ndx;
                ndy = -ndy;
            }
            if (ndx != dx || ndy != dy)
                path.emplace_back(x * 100.0, y * 100.0);
            dx = ndx;
            dy = ndy;
        }
        path.emplace_back(x * 100.0, y * 100.0);
        track = testing::trackAlong(frame, path, 6.0, 5.0, 29);
    }
};

TEST(PinnedCityMatchTest, WholeRideMatch)
{
    const City city;
    RoadGraph graph(city.ways);
    const auto segments = HMMMapMatcher(graph, MatcherConfig{}).match(city.track);
    Fingerprint fp;
    size_t coordinates = 0;
    for (const MatchedSegment& s : segments) {
        fp.add(s.name);
        fp.add(s.start.timeIntervalSinceReferenceDate());
        fp.add(s.end.timeIntervalSinceReferenceDate());
        for (const LocationCoordinate2D& c : s.coordinates) {
            fp.add(c.latitude);
            fp.add(c.longitude);
        }
        coordinates += s.coordinates.size();
    }
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front().name, "Row 10 Street");
    EXPECT_EQ(segments.size(), 196u);
    EXPECT_EQ(coordinates, 2238u);
    EXPECT_EQ(fp.value, 5662217448181735139ull);
}

TEST(PinnedCityMatchTest, LiveAnswers)
{
    const City city;
    RoadGraph graph(city.ways);
    LiveStreetMatcher live(graph, MatcherConfig::live(), 120.0, 2.0);
    Fingerprint fp;
    size_t changes = 0;
    std::string last;
    for (const GPSPoint& p : city.track) {
        const auto answer = live.ingest(p);
        if (!answer)
            continue;
        fp.add(answer->name);
        fp.add(answer->since.timeIntervalSinceReferenceDate());
        if (answer->name != last)
            ++changes;
        last = answer->name;
    }
    EXPECT_EQ(changes, 51u);
    EXPECT_EQ(fp.value, 7219270088511500930ull);
}

} // namespace
} // namespace ridgeloom
