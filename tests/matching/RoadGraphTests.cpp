#include "matching/RoadGraph.h"

#include "matching/SyntheticGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ridgeloom {
namespace {

using testing::LocalFrame;

OSMWay way(std::optional<std::string> name, std::vector<OSMWay::Coord> coords)
{
    return OSMWay{std::move(name), std::move(coords)};
}

std::vector<int32_t> edgesAt(const RoadGraph& g, int32_t node)
{
    std::vector<int32_t> out;
    for (const RoadGraph::Hop& hop : g.adjacency(node))
        out.push_back(hop.edge);
    return out;
}

TEST(RoadGraphTest, EmptyInputGivesAnEmptyGraph)
{
    RoadGraph g({});
    EXPECT_TRUE(g.edges().empty());
    EXPECT_TRUE(g.nodeCoords().empty());
    EXPECT_TRUE(g.candidates({0.0, 0.0}, 40.0, 6).empty());
    EXPECT_TRUE(g.shortestDistances(0, 300.0).empty());
}

TEST(RoadGraphTest, ConstructionRules)
{
    const std::vector<OSMWay> ways = {
        way("Single", {{1.0, 1.0}}),                                          // one coordinate: nothing
        way("Repeats", {{1.0, 1.0}, {1.00000001, 1.0}, {1.0001, 1.0}}),       // first pair is one node
        way("Joins", {{1.0001, 1.0}, {1.0001, 1.0001}}),                      // shares the node at its start
        way(std::nullopt, {{2.0, 2.0}, {2.0, 2.0001}}),                       // no name
        way("Broken", {{3.0, 3.0}, {NAN, 3.0}, {3.0001, 3.0}, {3.0002, 3.0}}), // the invalid point makes no edge
        way("Far", {{91.0, 3.0}, {3.0, 181.0}, {-3.0, -3.0}}),                // out of range
    };
    RoadGraph g(ways);
    // The first way has one coordinate: it is still the origin.
    EXPECT_EQ(g.originLat(), 1.0);
    EXPECT_EQ(g.originLon(), 1.0);
    ASSERT_EQ(g.edges().size(), 4u);
    EXPECT_EQ(g.wayName(g.edges()[0]), "Repeats");
    EXPECT_EQ(g.wayName(g.edges()[1]), "Joins");
    EXPECT_FALSE(g.wayName(g.edges()[2]).has_value());
    EXPECT_EQ(g.wayName(g.edges()[3]), "Broken");
    // Repeats' second node is Joins' first node.
    EXPECT_EQ(g.edges()[0].nodeB, g.edges()[1].nodeA);
    // A node keeps the coordinate of its first occurrence.
    EXPECT_EQ(g.nodeCoords()[g.edges()[0].nodeA].latitude, 1.0);
    EXPECT_EQ(edgesAt(g, g.edges()[0].nodeB), (std::vector<int32_t>{0, 1}));
    EXPECT_NEAR(g.edges()[0].length, Geo::distance(1.0, 1.0, 1.0001, 1.0), 1e-12);
    // Routes pass from one way to the other at the shared node.
    const auto d = g.shortestDistances(g.edges()[0].nodeA, 300.0);
    ASSERT_NE(d.find(g.edges()[1].nodeB), nullptr);
    EXPECT_DOUBLE_EQ(*d.find(g.edges()[1].nodeB), g.edges()[0].length + g.edges()[1].length);
}

TEST(RoadGraphTest, FirstWayWithoutCoordinatesLeavesTheOriginAtZero)
{
    RoadGraph g({way("Empty", {}), way("A", {{50.0, 8.0}, {50.0, 8.001}})});
    EXPECT_EQ(g.originLat(), 0.0);
    EXPECT_EQ(g.originLon(), 0.0);
    EXPECT_EQ(g.candidates({50.0, 8.0005}, 40.0, 6).size(), 1u);
}

TEST(RoadGraphTest, NegativeLongitudeDoesNotBleedIntoLatitude)
{
    RoadGraph g({way("A", {{10.0, -5.0}, {10.001, -5.0}}), way("B", {{20.0, -5.0}, {20.001, -5.0}})});
    ASSERT_EQ(g.nodeCoords().size(), 4u);
    ASSERT_EQ(g.edges().size(), 2u);
    const auto d = g.shortestDistances(g.edges()[0].nodeA, 1e9);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_FALSE(d.contains(g.edges()[1].nodeA));
}

TEST(RoadGraphTest, NodesJoinOnlyWhenBothRoundedCoordinatesAgree)
{
    // 1e-7 degree steps: 0.00000004 rounds to 0, 0.00000006 rounds to 1.
    RoadGraph g({way("A", {{0.0, 0.0}, {0.001, 0.0}}), way("B", {{0.00000004, -0.00000004}, {0.0, -0.001}}),
                 way("C", {{0.00000006, 0.0}, {0.0, 0.001}})});
    EXPECT_EQ(g.edges()[1].nodeA, g.edges()[0].nodeA);
    EXPECT_NE(g.edges()[2].nodeA, g.edges()[0].nodeA);
    EXPECT_EQ(g.nodeCoords()[g.edges()[1].nodeA].latitude, 0.0); // first occurrence kept
}

TEST(RoadGraphTest, SearchRadiusIncludesItsBoundary)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "A", 0, 0, 50, 0, 50)});
    const LocationCoordinate2D p = f.at(20, 30);
    const double d = Geo::projectOntoSegment(p, g.edges()[0].a, g.edges()[0].b).distance;
    ASSERT_NEAR(d, 30.0, 1e-6);
    EXPECT_EQ(g.candidates(p, d, 6).size(), 1u);
    EXPECT_TRUE(g.candidates(p, std::nextafter(d, 0.0), 6).empty());
    EXPECT_TRUE(g.candidates(p, d, 0).empty());
    EXPECT_TRUE(g.candidates(p, d, -1).empty());
    EXPECT_TRUE(g.candidates({NAN, p.longitude}, d, 6).empty());
}

TEST(RoadGraphTest, EdgesAreFoundOnlyThroughTheCellsOfTheirEnds)
{
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Long", 0, 0, 400, 0, 400), testing::straightWay(f, "Other", 0, 500, 10, 500, 10)});
    EXPECT_TRUE(g.candidates(f.at(200, 0), 40.0, 6).empty()); // on the edge, but both ends far outside the block
    EXPECT_EQ(g.candidates(f.at(390, 5), 40.0, 6).size(), 1u);
}

TEST(RoadGraphTest, CandidatesNearestFirstAndTiesInDiscoveryOrder)
{
    // At the equator with the origin at 0, 0 the frame is exact enough for equal distances.
    // East (created first) and West lie 70 m either side; West's cells come first column-wise.
    const double c = 70.0 / 111320.0;
    RoadGraph g({way("East", {{-0.001, c}, {0.001, c}}), way("West", {{-0.001, -c}, {0.001, -c}}),
                 way("Twin", {{-0.001, -c}, {0.001, -c}}), way("Near", {{-0.001, 0.0003}, {0.001, 0.0003}})});
    ASSERT_EQ(g.originLat(), -0.001);
    const auto cands = g.candidates({0.0, 0.0}, 80.0, 6);
    std::vector<std::string> names;
    for (const Candidate& cand : cands)
        names.emplace_back(*g.wayName(g.edges()[cand.edgeIndex]));
    EXPECT_EQ(names, (std::vector<std::string>{"Near", "West", "Twin", "East"}));
    EXPECT_EQ(cands[1].distance, cands[3].distance);
    // The limit keeps the nearest in the same order.
    ASSERT_EQ(g.candidates({0.0, 0.0}, 80.0, 2).size(), 2u);
    EXPECT_EQ(g.candidates({0.0, 0.0}, 80.0, 2)[1].edgeIndex, cands[1].edgeIndex);
}

// The candidate search written out plainly: every edge within the radius that is registered in a
// searched cell, ordered by distance, then by the first searched cell holding it, then by index.
std::vector<Candidate> plainCandidates(const RoadGraph& g, LocationCoordinate2D p, double r, size_t limit)
{
    const double k = Geo::metersPerDegreeLongitude(g.originLat());
    auto cellOf = [&](LocationCoordinate2D c) {
        return std::pair<int64_t, int64_t>{static_cast<int64_t>(std::floor((c.longitude - g.originLon()) * k / 60.0)),
                                           static_cast<int64_t>(std::floor((c.latitude - g.originLat()) * 111320.0 / 60.0))};
    };
    const auto [cx, cy] = cellOf(p);
    const auto reach = static_cast<int64_t>(std::ceil(r / 60.0)) + 1;
    std::vector<std::tuple<double, int64_t, int64_t, int32_t, Candidate>> found;
    for (size_t e = 0; e < g.edges().size(); ++e) {
        const auto& edge = g.edges()[e];
        std::vector<std::pair<int64_t, int64_t>> cells{cellOf(edge.a), cellOf(edge.b)};
        std::sort(cells.begin(), cells.end());
        std::optional<std::pair<int64_t, int64_t>> first;
        for (const auto& cell : cells)
            if (!first && std::abs(cell.first - cx) <= reach && std::abs(cell.second - cy) <= reach)
                first = cell;
        if (!first)
            continue;
        const auto q = Geo::projectOntoSegment(p, edge.a, edge.b);
        if (q.distance <= r)
            found.emplace_back(q.distance, first->first, first->second, static_cast<int32_t>(e),
                               Candidate{static_cast<int32_t>(e), {q.latitude, q.longitude}, q.distance, q.t});
    }
    std::sort(found.begin(), found.end(), [](const auto& l, const auto& r) {
        return std::tie(std::get<0>(l), std::get<1>(l), std::get<2>(l), std::get<3>(l))
            < std::tie(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    });
    std::vector<Candidate> out;
    for (size_t i = 0; i < found.size() && i < limit; ++i)
        out.push_back(std::get<4>(found[i]));
    return out;
}

void expectPlainCandidates(RoadGraph& g, LocationCoordinate2D p, double r, int limit)
{
    const auto got = g.candidates(p, r, limit);
    const auto want = plainCandidates(g, p, r, static_cast<size_t>(limit));
    ASSERT_EQ(got.size(), want.size()) << "r=" << r;
    for (size_t c = 0; c < got.size(); ++c) {
        EXPECT_EQ(got[c].edgeIndex, want[c].edgeIndex) << "r=" << r;
        EXPECT_EQ(got[c].distance, want[c].distance);
        EXPECT_EQ(got[c].t, want[c].t);
        EXPECT_EQ(got[c].projection.latitude, want[c].projection.latitude);
        EXPECT_EQ(got[c].projection.longitude, want[c].projection.longitude);
    }
}

TEST(RoadGraphTest, CandidateSearchAgreesWithThePlainSearchOnAGrid)
{
    const LocalFrame f;
    RoadGraph g(testing::gridWays(f, 6, 100.0, 25.0));
    testing::Noise noise(7);
    for (int i = 0; i < 400; ++i) {
        const LocationCoordinate2D p = f.at(-50.0 + 700.0 * (noise.gaussian(1.0) * 0.2 + 0.5),
                                            -50.0 + 700.0 * (noise.gaussian(1.0) * 0.2 + 0.5));
        for (const double r : {40.0, 100.0, 1e12})
            ASSERT_NO_FATAL_FAILURE(expectPlainCandidates(g, p, r, 6)) << i;
    }
}

TEST(RoadGraphTest, CandidateSearchAgreesWithThePlainSearchFarFromTheOriginAndAlongLongEdges)
{
    // Short and long edges at all angles, some 600 km north of the origin (where a degree of longitude is
    // shorter than at the origin), fixes scattered about them: the cells the search passes over hold nothing
    // within the radius.
    const LocalFrame f;
    testing::Noise noise(23);
    std::vector<OSMWay> ways;
    for (const double north : {0.0, 600000.0}) {
        ways.push_back(testing::straightWay(f, "Origin", 0, north, 5, north, 5));
        for (int i = 0; i < 40; ++i) {
            const double x = 400.0 * noise.gaussian(1.0), y = north + 400.0 * noise.gaussian(1.0);
            const double length = i % 3 == 0 ? 250.0 : 30.0, angle = noise.gaussian(2.0);
            ways.push_back(testing::straightWay(f, std::to_string(i), x, y, x + length * std::cos(angle),
                                                y + length * std::sin(angle), length));
        }
    }
    RoadGraph g(ways);
    for (int i = 0; i < 600; ++i) {
        const RoadGraph::Edge& e = g.edges()[static_cast<size_t>(i) % g.edges().size()];
        const double t = 0.5 + 0.4 * noise.gaussian(1.0);
        const LocationCoordinate2D on{e.a.latitude + (e.b.latitude - e.a.latitude) * t,
                                      e.a.longitude + (e.b.longitude - e.a.longitude) * t};
        const LocationCoordinate2D p{on.latitude + 40.0 * noise.gaussian(1.0) / Geo::metersPerDegreeLatitude,
                                     on.longitude + 40.0 * noise.gaussian(1.0) / e.lonScale};
        for (const double r : {15.0, 40.0, 100.0})
            ASSERT_NO_FATAL_FAILURE(expectPlainCandidates(g, p, r, 8)) << i;
    }
}

TEST(RoadGraphTest, ShortestDistances)
{
    // A chain of 100 m edges from x = 0 to x = 300, a longer detour and a parallel edge between its
    // first two nodes, and an island.
    const LocalFrame f;
    RoadGraph g({testing::straightWay(f, "Chain", 0, 0, 300, 0, 100),
                 way("Detour", {f.way(0, 0), f.way(50, 120), f.way(100, 0)}),
                 way("Parallel", {f.way(0, 0), f.way(100, 0)}), way("Island", {f.way(0, 900), f.way(10, 900)})});
    ASSERT_EQ(g.edges().size(), 7u);
    const int32_t start = g.edges()[0].nodeA;
    EXPECT_EQ(edgesAt(g, start), (std::vector<int32_t>{0, 3, 5}));
    for (const RoadGraph::Hop& hop : g.adjacency(start)) {
        const RoadGraph::Edge& e = g.edges()[hop.edge];
        EXPECT_EQ(hop.node, e.nodeA == start ? e.nodeB : e.nodeA);
        EXPECT_EQ(hop.length, e.length);
    }

    const auto first = g.shortestDistances(start, 120.0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(*first.find(start), 0.0);
    EXPECT_EQ(*first.find(g.edges()[0].nodeB), g.edges()[0].length);
    // Memoised by start node: a larger bound returns the first result.
    const auto again = g.shortestDistances(start, 1e6);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.find(start), first.find(start));

    // From the chain's far end: exactly the nodes within the bound, along the shortest way.
    const int32_t end = g.edges()[2].nodeB;
    const auto all = g.shortestDistances(end, 1000.0);
    EXPECT_EQ(all.size(), 5u); // the chain's four nodes and the detour's middle
    EXPECT_DOUBLE_EQ(*all.find(start), g.edges()[2].length + g.edges()[1].length + g.edges()[0].length);
    EXPECT_EQ(g.shortestDistances(g.edges()[1].nodeB, 150.0).size(), 3u);

    const int32_t island = g.edges()[6].nodeA;
    const auto alone = g.shortestDistances(island, 5.0);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(*alone.find(island), 0.0);
    EXPECT_TRUE(g.shortestDistances(-1, 5.0).empty());
}

} // namespace
} // namespace ridgeloom
