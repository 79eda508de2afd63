/*
 * Checks RideSegmentMergeService, which edits a ride's trail segments in place. combine merges an
 * inclusive index range under a trimmed name, or renames when both ends are equal. split cuts one
 * segment at a timestamp and shares its distance by route distance or, without route points, by
 * time. Both return before and after maps from grid tiles to segment names built by tileNameMap;
 * on error they return a MergeError and leave the stored segment data byte for byte unchanged.
 */
#include <gtest/gtest.h>

#include "AnalysisTestSupport.h"
#include "analysis/RideAnalysis.h"
#include "analysis/RideSegmentMergeService.h"
#include "store/GridKey.h"
#include "store/PersistedRide.h"

using namespace ridgeloom;
using namespace ridgeloom::test;
namespace Merge = ridgeloom::RideSegmentMergeService;
using Merge::MergeError;

namespace {

constexpr double t0 = 7e8; // "10:00:00"

TrailSegment segment(std::string name, double from, double to, double distance)
{
    // Times are seconds after t0, so segments can be written as plain offsets.
    return TrailSegment(Uuid::random(), std::move(name), Date(t0 + from), Date(t0 + to), distance);
}

// Three segments: A 10:00–10:10 (100 m), B 10:10–10:20 (250.5 m), C 10:20–10:30 (49.5 m).
std::shared_ptr<PersistedRide> rideWithSegments()
{
    auto ride = std::make_shared<PersistedRide>();
    EXPECT_TRUE(ride->setSegments({segment("A", 0, 600, 100), segment("B", 600, 1200, 250.5), segment("C", 1200, 1800, 49.5)}));
    return ride;
}

// A point per tile: tile row k (latitude k/1000 + 0.0005) at t0 + seconds.
RoutePoint tilePoint(int k, double seconds)
{
    // The extra 0.0005 puts the point mid-tile, so rounding never moves it into the neighbouring
    // tile.
    return {Uuid::random(), {k / 1000.0 + 0.0005, 8.0005}, 0, Date(t0 + seconds)};
}

TEST(GridKeyTest, Examples)
{
    // Keys are the floor of latitude and longitude times 1000, joined by an underscore; the floor
    // rounds negatives down, so −0.0004 gives −1.
    EXPECT_EQ(gridKey(37.7749, -122.4194), "37774_-122420");
    EXPECT_EQ(gridKey(0.0004, -0.0004), "0_-1");
    // 1.001 times 1000 falls just under 1001 in binary floating point, so its floor is 1000.
    EXPECT_EQ(gridKey(1.001, 0), "1000_0");
    EXPECT_EQ(gridKey(52.52005, 13.40495), "52520_13404");
    EXPECT_EQ(gridKey(-33.86882, 151.20929), "-33869_151209");
}

TEST(RideSegmentMergeServiceTest, CombineSumsDistancesAndKeepsNeighbours)
{
    auto ride = rideWithSegments();
    const auto before = *ride->segments();
    const std::vector<RoutePoint> route = {tilePoint(0, 300), tilePoint(1, 900), tilePoint(2, 1500)};

    // Merging indices 0 through 1 trims the name, spans A's start to B's end, sums 100 + 250.5,
    // takes a new id and leaves C untouched.
    const auto outcome = Merge::combine(*ride, 0, 1, "  Ridge Trail \n", route);
    ASSERT_TRUE(outcome);
    const auto& after = *ride->segments();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].name, "Ridge Trail");
    EXPECT_EQ(after[0].startTime, Date(t0));
    EXPECT_EQ(after[0].endTime, Date(t0 + 1200));
    EXPECT_EQ(after[0].distance, 350.5);
    EXPECT_NE(after[0].id, before[0].id);
    EXPECT_EQ(after[1], before[2]);

    // Tile k holds the point inside segment k, at 300, 900 and 1500 s.
    const Merge::TileNameMap expectedBefore{{gridKey(0.0005, 8.0005), "A"}, {gridKey(0.0015, 8.0005), "B"},
                                            {gridKey(0.0025, 8.0005), "C"}};
    const Merge::TileNameMap expectedAfter{{gridKey(0.0005, 8.0005), "Ridge Trail"},
                                           {gridKey(0.0015, 8.0005), "Ridge Trail"}, {gridKey(0.0025, 8.0005), "C"}};
    EXPECT_EQ(outcome->before, expectedBefore);
    EXPECT_EQ(outcome->after, expectedAfter);

    auto all = rideWithSegments();
    // With no route, the maps have nothing to cover, but the merge itself still works: all three
    // distances sum to 400.
    ASSERT_TRUE(Merge::combine(*all, 0, 2, "All", std::vector<RoutePoint>{}));
    EXPECT_EQ(all->segments()->at(0).distance, 400);
}

TEST(RideSegmentMergeServiceTest, RenameKeepsTimesAndDistanceWithNewId)
{
    auto ride = rideWithSegments();
    const TrailSegment old = ride->segments()->at(1);
    // An equal first and last index renames the one segment.
    ASSERT_TRUE(Merge::combine(*ride, 1, 1, "Renamed"));
    const TrailSegment renamed = ride->segments()->at(1);
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.startTime, old.startTime);
    EXPECT_EQ(renamed.endTime, old.endTime);
    EXPECT_EQ(renamed.distance, old.distance);
    EXPECT_NE(renamed.id, old.id);
}

TEST(RideSegmentMergeServiceTest, ErrorsComeInOrderAndWriteNothing)
{
    auto withSegments = rideWithSegments();
    PersistedRide without;
    struct Case {
        PersistedRide* ride;
        long long first, last;
        std::string name;
        MergeError error;
    } cases[] = {
        {&without, 0, 0, " \n ", MergeError::emptyTargetName}, // the name is checked first
        {&without, 0, 0, "X", MergeError::emptyRange},
        {withSegments.get(), 0, 3, "X", MergeError::rangeOutOfBounds},
        {withSegments.get(), -1, 0, "X", MergeError::rangeOutOfBounds},
        {withSegments.get(), 2, 1, "X", MergeError::emptyRange}, // reversed
        {withSegments.get(), 1, 1, "\t", MergeError::emptyTargetName},
    };
    for (const Case& c : cases) {
        // Labels each failure by its indices.
        SCOPED_TRACE(c.first * 10 + c.last);
        const auto blob = c.ride->segmentsData();
        const auto outcome = Merge::combine(*c.ride, c.first, c.last, c.name);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(c.ride->segmentsData(), blob);
    }

    struct SplitCase {
        PersistedRide* ride;
        long long index;
        double at;
        MergeError error;
    } splits[] = {
        {&without, 0, 60, MergeError::rangeOutOfBounds},
        {withSegments.get(), 3, 60, MergeError::rangeOutOfBounds},
        {withSegments.get(), -1, 60, MergeError::rangeOutOfBounds},
        {withSegments.get(), 1, 600, MergeError::splitTimestampAtBoundary},
        {withSegments.get(), 1, 1200, MergeError::splitTimestampAtBoundary},
        {withSegments.get(), 1, 599, MergeError::splitTimestampOutsideSegment},
        {withSegments.get(), 1, 1201, MergeError::splitTimestampOutsideSegment},
    };
    for (const SplitCase& c : splits) {
        SCOPED_TRACE(c.index * 10000 + c.at);
        const auto blob = c.ride->segmentsData();
        const auto outcome = Merge::split(*c.ride, c.index, Date(t0 + c.at));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(c.ride->segmentsData(), blob);
    }
}

TEST(RideSegmentMergeServiceTest, SplitByTimeShareWithoutRoutePoints)
{
    PersistedRide ride;
    ASSERT_TRUE(ride.setSegments({segment("Main St", 0, 600, 1000)}));
    // With no route points, the distance is shared by time: 150 of 600 s gives 250 m of 1000.
    ASSERT_TRUE(Merge::split(ride, 0, Date(t0 + 150)));
    const auto& halves = *ride.segments();
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(halves[0].name, "Main St");
    EXPECT_EQ(halves[0].endTime, Date(t0 + 150));
    EXPECT_DOUBLE_EQ(halves[0].distance, 250);
    // The first part keeps the name; the part after the split is named "Unnamed".
    EXPECT_EQ(halves[1].name, "Unnamed");
    EXPECT_EQ(halves[1].startTime, Date(t0 + 150));
    EXPECT_EQ(halves[1].endTime, Date(t0 + 600));
    EXPECT_DOUBLE_EQ(halves[1].distance, 750);
}

TEST(RideSegmentMergeServiceTest, SplitByRouteDistance)
{
    // Points at 10:00, 10:05, 10:10: 500 m, then 700 m; split at 10:07:30.
    const std::vector<RoutePoint> route = {point(t0, 0), point(t0 + 300, 500), point(t0 + 600, 1200)};
    const double first = RideAnalysis::distance(route[0].coordinate, route[1].coordinate);
    const double second = RideAnalysis::distance(route[1].coordinate, route[2].coordinate);
    ASSERT_NEAR(first, 500, 1e-6);
    ASSERT_NEAR(second, 700, 1e-6);

    PersistedRide ride;
    ASSERT_TRUE(ride.setRoutePoints(route));
    ASSERT_TRUE(ride.setSegments({segment("Hill Rd", 0, 600, 9999)}));
    const auto outcome = Merge::split(ride, 0, Date(t0 + 450)); // the ride's own route
    ASSERT_TRUE(outcome);
    const auto& halves = *ride.segments();
    // The stored 9999 m is ignored in favour of route distance interpolated in time: 500 m to
    // 10:05 plus half of the 700 m leg gives 850, leaving 350.
    EXPECT_NEAR(halves[0].distance, 850, 1e-6);
    EXPECT_NEAR(halves[1].distance, 350, 1e-6);
    const Merge::TileNameMap before{{gridKey(route[0].coordinate.latitude, 8), "Hill Rd"},
                                    {gridKey(route[1].coordinate.latitude, 8), "Hill Rd"},
                                    {gridKey(route[2].coordinate.latitude, 8), "Hill Rd"}};
    const Merge::TileNameMap after{{gridKey(route[0].coordinate.latitude, 8), "Hill Rd"},
                                   {gridKey(route[1].coordinate.latitude, 8), "Hill Rd"},
                                   {gridKey(route[2].coordinate.latitude, 8), "Unnamed"}};
    EXPECT_EQ(outcome->before, before);
    EXPECT_EQ(outcome->after, after);
}

TEST(RideSegmentMergeServiceTest, TileNameMap)
{
    const std::vector<TrailSegment> segments = {segment("Early", 0, 600, 1), segment("Late", 600, 1200, 1)};
    // A point on the shared boundary belongs to the earlier segment; a later point of a tile wins;
    // a point outside every segment is skipped.
    const std::vector<RoutePoint> route = {tilePoint(0, 600), tilePoint(1, 100), tilePoint(1, 900), tilePoint(2, 5000)};
    // The boundary point at 600 s goes to Early, tile 1's later point at 900 s sets Late, and the
    // point at 5000 s leaves tile 2 out.
    const Merge::TileNameMap expected{{gridKey(0.0005, 8.0005), "Early"}, {gridKey(0.0015, 8.0005), "Late"}};
    EXPECT_EQ(Merge::tileNameMap(segments, route), expected);
    // Without segments or without points the map is empty.
    EXPECT_TRUE(Merge::tileNameMap({}, route).empty());
    EXPECT_TRUE(Merge::tileNameMap(segments, {}).empty());
}

} // namespace
