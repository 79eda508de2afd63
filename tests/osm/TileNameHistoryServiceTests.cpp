/*
 * Checks the per-tile name history: probableNames ranks names by their counts over a set of tiles
 * and leaves out any name whose nameKey equals the current name's. applyEditDelta moves counts
 * from old (tile, name) pairs to new ones and saves only when something changed. backfill fills
 * the history from rides' segments once, only when no rows exist, reports progress and refuses a
 * second run while one is going. nameKey normalises names for comparison. The fixture helpers
 * insert rows and rides, and the tests save them before calling the service.
 */
#include "osm/TileNameHistoryService.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "store/GridKey.h"
#include "store/OSMTileName.h"
#include "store/StoreTestSupport.h"
#include "support/Numbered.h"

using namespace ridgeloom;
using namespace ridgeloom::TileNameHistoryService;

namespace {

using H = TileNameHistory::Attr;

class HistoryTest : public ::testing::Test {
protected:
    data::ModelContext& ctx() { return file.context(); }

    // Inserts the row without saving; each test saves when it is ready.
    void addRow(const std::string& tile, const std::string& name, int64_t count)
    {
        auto row = std::make_shared<TileNameHistory>(tile, name, Date(0));
        row->setCount(count);
        ASSERT_TRUE(ctx().insert(row));
    }
    // Sorted by tile key, then name, so the tests can check rows by index.
    std::vector<std::shared_ptr<TileNameHistory>> rows()
    {
        data::FetchDescriptor<TileNameHistory> d;
        d.sortBy = {H::tileKey.ascending(), H::name.ascending()};
        auto r = ctx().fetch(d);
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::shared_ptr<TileNameHistory>>{};
    }
    // A ride whose route points (one per second from `start`) lie at the coordinates, with segments.
    std::shared_ptr<PersistedRide> ride(Date date, const std::vector<std::pair<double, double>>& coords,
                                        const std::vector<TrailSegment>& segments, double start = 1000)
    {
        auto r = std::make_shared<PersistedRide>();
        r->setDate(date);
        std::vector<RoutePoint> route;
        for (size_t i = 0; i < coords.size(); ++i)
            route.push_back({Uuid::random(), {coords[i].first, coords[i].second}, 0, Date(start + double(i))});
        EXPECT_TRUE(ctx().insert(r));
        EXPECT_TRUE(r->setRoutePoints(route));
        EXPECT_TRUE(r->setSegments(segments));
        return r;
    }
    static TrailSegment seg(const std::string& name, double from, double to)
    {
        return TrailSegment(Uuid::random(), name, Date(from), Date(to), 0);
    }

    test::StoreFile file;
};

TEST_F(HistoryTest, ProbableNamesSumPerExactNameAndLeaveOutTheCurrentOne)
{
    EXPECT_TRUE(probableNames({}, std::nullopt, 5, ctx()).empty());
    addRow("1_1", "Main Street", 3);
    addRow("1_2", "Main Street", 2);
    addRow("1_2", "Oak Ave", 4);
    addRow("1_2", "Main St", 1);
    // Far Road's 50 counts lie in a tile that is never asked for.
    addRow("9_9", "Far Road", 50);
    ASSERT_TRUE(ctx().save());
    const std::vector<std::string> tiles = {"1_1", "1_2", "1_1"};
    // Main Street has 3 + 2, ahead of Oak Ave's 4 and Main St's 1.
    EXPECT_EQ(probableNames(tiles, std::nullopt, 5, ctx()), (std::vector<std::string>{"Main Street", "Oak Ave", "Main St"}));
    // "main st.", "Main Street" and "Main St" all have the key MAIN ST, so both spellings are left
    // out.
    EXPECT_EQ(probableNames(tiles, std::string("main st."), 5, ctx()), (std::vector<std::string>{"Oak Ave"}));
    EXPECT_EQ(probableNames(tiles, std::string("Main  Street"), 5, ctx()), (std::vector<std::string>{"Oak Ave"}));
    EXPECT_EQ(probableNames(tiles, std::string("Main\tStreet"), 5, ctx()), (std::vector<std::string>{"Oak Ave"}));
    EXPECT_EQ(probableNames(tiles, std::nullopt, 1, ctx()), (std::vector<std::string>{"Main Street"}));
    // A limit of 0 gives nothing.
    EXPECT_TRUE(probableNames(tiles, std::nullopt, 0, ctx()).empty());
}

TEST_F(HistoryTest, ProbableNamesOverManyTiles)
{
    std::vector<std::string> tiles;
    // Only the last of 3000 tiles has a row, so the lookup must reach every key rather than stop
    // early.
    for (int i = 0; i < 3000; ++i) tiles.push_back(gridKey(i / 1000.0 + 0.0005, 0.0005));
    addRow(tiles[2999], "Long Trail", 1);
    ASSERT_TRUE(ctx().save());
    EXPECT_EQ(probableNames(tiles, std::nullopt, 5, ctx()), (std::vector<std::string>{"Long Trail"}));
}

TEST_F(HistoryTest, EditDeltaMovesOneCount)
{
    addRow("5_5", "Elm St", 1);
    addRow("6_6", "Oak", 2);
    ASSERT_TRUE(ctx().save());
    // 5_5 Elm St loses its only count and Elm Street takes it, with first and last seen 500. Oak
    // sits in both lists and keeps 2. The result holds just these two rows.
    applyEditDelta({{"5_5", "Elm St"}, {"6_6", "Oak"}, {"7_7", "Ash"}}, {{"5_5", "Elm Street"}, {"6_6", "Oak"}, {"8_8", "New"}},
                   Date(500), ctx());
    // applyEditDelta saved its own changes.
    EXPECT_FALSE(ctx().hasChanges());
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]->tileKey(), "5_5");
    EXPECT_EQ(r[0]->name(), "Elm Street");
    EXPECT_EQ(r[0]->count(), 1);
    EXPECT_EQ(r[0]->firstSeen(), Date(500));
    EXPECT_EQ(r[0]->lastSeen(), Date(500));
    EXPECT_EQ(r[1]->count(), 2);

    // Back again: the existing row gains a count.
    addRow("5_5", "Elm St", 1);
    ASSERT_TRUE(ctx().save());
    applyEditDelta({{"5_5", "Elm Street"}}, {{"5_5", "Elm St"}}, Date(600), ctx());
    const auto again = rows();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]->name(), "Elm St");
    EXPECT_EQ(again[0]->count(), 2);
    EXPECT_EQ(again[0]->lastSeen(), Date(600));
}

TEST_F(HistoryTest, EditDeltaWithoutChangesSavesNothing)
{
    addRow("5_5", "Elm", 1);
    ASSERT_TRUE(ctx().save());
    // setCount goes through a fetched row without a save, so hasChanges stays true unless
    // applyEditDelta saves.
    rows()[0]->setCount(7); // an unrelated unsaved change stays unsaved
    applyEditDelta({{"5_5", "Elm"}}, {{"5_5", "Elm"}}, Date(1), ctx());
    applyEditDelta({}, {{"5_5", "Other"}}, Date(1), ctx());
    // Still pending, so neither call saved: identical lists change nothing, and a new pair with no
    // old one makes no row.
    EXPECT_TRUE(ctx().hasChanges());
}

TEST_F(HistoryTest, BackfillTalliesOneCountPerRideAndTileAndName)
{
    const std::pair<double, double> a{0.0005, 0.0005}, b{0.0015, 0.0005};
    // Ride 1 passes tile a twice on Elm St, then tile b first on Elm St and last on Oak.
    ride(Date(2000), {a, a, b, b, a}, {seg("Elm St", 1000, 1002), seg("Oak", 1003, 1003)});
    // Ride 2, earlier, on Elm St in tile a; a point outside every segment adds nothing.
    ride(Date(1000), {a, b}, {seg("Elm St", 1000, 1000)});
    // A ride without route points adds nothing.
    ride(Date(3000), {}, {seg("Elm St", 0, 1)});
    ASSERT_TRUE(ctx().save());

    auto fetched = ctx().fetch(data::FetchDescriptor<PersistedRide>{});
    ASSERT_TRUE(fetched);
    const std::vector<std::shared_ptr<PersistedRide>> rides = *fetched;
    std::vector<std::pair<int64_t, int64_t>> reports;
    // The return value, 2, matches the two rows written. A single report arrives at the end, for
    // all 3 rides.
    const int64_t pairs = QCoro::waitFor(backfill(rides, ctx(), [&](int64_t p, int64_t t) { reports.emplace_back(p, t); }));
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{3, 3}}));
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    // Tile a is 0_0. In ride 1 its time-1004 point lies outside every segment. Tile b, 1_0, is
    // named Oak and not Elm St for ride 1.
    EXPECT_EQ(r[0]->tileKey(), "0_0");
    EXPECT_EQ(r[0]->name(), "Elm St");
    EXPECT_EQ(r[0]->count(), 2);
    // firstSeen and lastSeen come from the earliest and latest ride dates, 1000 and 2000.
    EXPECT_EQ(r[0]->firstSeen(), Date(1000));
    EXPECT_EQ(r[0]->lastSeen(), Date(2000));
    EXPECT_EQ(r[1]->tileKey(), "1_0");
    EXPECT_EQ(r[1]->name(), "Oak");
    EXPECT_EQ(r[1]->count(), 1);

    // With rows present it is skipped.
    reports.clear();
    // Rows now exist, so the second backfill returns 0 and reports nothing.
    EXPECT_EQ(QCoro::waitFor(backfill(rides, ctx(), [&](int64_t p, int64_t t) { reports.emplace_back(p, t); })), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(HistoryTest, BackfillReportsProgressEvery25RidesAndRunsOnceAtATime)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    // 60 rides each put Elm into the same tile, so one row with count 60 is expected.
    for (int i = 0; i < 60; ++i) rides.push_back(ride(Date(i), {{0.0005, 0.0005}}, {seg("Elm", 1000, 1000)}));
    ASSERT_TRUE(ctx().save());
    std::vector<std::pair<int64_t, int64_t>> reports;
    // Not awaited yet; per the comment below, it pauses after 25 rides, while still running.
    auto first = backfill(rides, ctx(), [&](int64_t p, int64_t t) { reports.emplace_back(p, t); });
    // The first one is paused after 25 rides; a second one now is refused.
    EXPECT_EQ(QCoro::waitFor(backfill(rides, ctx())), 0);
    EXPECT_EQ(QCoro::waitFor(first), 1);
    // Reports come after every 25 rides and once at the end.
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{25, 60}, {50, 60}, {60, 60}}));
    EXPECT_EQ(rows().at(0)->count(), 60);
}

TEST_F(HistoryTest, BackfillOf25RidesReportsOnce)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 25; ++i) rides.push_back(ride(Date(i), {{0.0005, 0.0005}}, {seg("Elm", 1000, 1000)}));
    ASSERT_TRUE(ctx().save());
    std::vector<std::pair<int64_t, int64_t>> reports;
    // After 25 of 25 rides, the progress report and the final one coincide, so only one is sent.
    EXPECT_EQ(QCoro::waitFor(backfill(rides, ctx(), [&](int64_t p, int64_t t) { reports.emplace_back(p, t); })), 1);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{25, 25}}));
}

TEST(HistoryNameKey, SplitsAtEveryWhiteSpace)
{
    // Keys are upper-cased, the trailing period is dropped, Street becomes ST, and words are split
    // at whichever white space separates them.
    EXPECT_EQ(nameKey("main st."), "MAIN ST");
    EXPECT_EQ(nameKey("Main\tStreet"), "MAIN ST");
    EXPECT_EQ(nameKey("Main\xC2\xA0 Street"), "MAIN ST");
}

} // namespace

// 300 tiles hold Main St, and the 150 even tiles hold Oak Ave as well: 450 rows. Each of the 300
// lookups passes a different number of keys plus one key with quote and SQL text. Across all of
// them the statement cache grows by at most one, and it stays within its capacity. The final count
// of 450 shows that the odd key was only ever matched as a value.
TEST(TileNameHistoryStatements, LookupsOfAnySizeShareOneStatement)
{
    test::StoreFile store;
    auto& ctx = store.context();
    for (int tile = 0; tile < 300; ++tile) {
        for (const char* name : {"Main St", "Oak Ave"}) {
            if (tile % 2 == 0 || name[0] == 'M') {
                ASSERT_TRUE(ctx.insert(std::make_shared<TileNameHistory>(test::numbered("t", tile), name, Date(1)))) << tile;
            }
        }
    }
    ASSERT_TRUE(ctx.save());

    const size_t before = ctx.cachedStatementCount();
    for (int n = 1; n <= 300; ++n) {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(test::numbered("t", i));
        keys.push_back("t'); DROP TABLE TileNameHistory; --"); // a key is only ever a value
        const auto names = TileNameHistoryService::probableNames(keys, std::nullopt, 5, ctx);
        // Main St is on every tile, Oak Ave on every other one.
        const std::vector<std::string> expected{"Main St", "Oak Ave"};
        ASSERT_EQ(names, expected) << n << " keys";
    }
    EXPECT_LE(ctx.cachedStatementCount(), before + 1);
    EXPECT_LE(ctx.cachedStatementCount(), data::ModelContext::statementCacheCapacity);
    EXPECT_EQ(ctx.fetchCount<TileNameHistory>().value(), 450);
}
