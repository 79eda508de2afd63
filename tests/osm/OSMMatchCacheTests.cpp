/*
 * Tests the in-memory OSM match cache. Points fall into tiles a thousandth of a degree wide. The
 * cache counts votes from matched segments, imports and merges rows, picks the best name per tile,
 * measures point coverage, names runs of points, and loads the legacy JSON file. The helpers build
 * points inside a chosen tile and segments with fixed times. votes() reads a count and gives 0
 * when the tile or name is missing.
 */
#include "osm/OSMMatchCache.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "store/GridKey.h"

using namespace ridgeloom;

namespace {

// A point at the centre-ish of tile (x, y).
LocationCoordinate2D inTile(int64_t x, int64_t y, double fx = 0.5, double fy = 0.5)
{
    // Tile index plus a fraction, divided by 1000. For example, inTile(10, 20) is (0.0105,
    // 0.0205), inside tile (10, 20).
    return {(static_cast<double>(x) + fx) / 1000.0, (static_cast<double>(y) + fy) / 1000.0};
}

GPSPoint at(LocationCoordinate2D c, double t) { return {c, Date(t)}; }

MatchedSegment segment(std::string name, std::vector<LocationCoordinate2D> coords)
{
    // Every segment spans time 0 to 10, so only the name and coordinates vary between tests.
    return {std::move(name), Date(0), Date(10), std::move(coords)};
}

int64_t votes(const OSMMatchCache& cache, TileKey tile, const std::string& canonical)
{
    // Returns 0 for a missing tile or a missing name, so tests can check for absence without
    // throwing.
    const auto t = cache.tiles().find(tile);
    if (t == cache.tiles().end()) return 0;
    const auto e = t->second.find(canonical);
    return e == t->second.end() ? 0 : e->second.votes;
}

TEST(TileKeys, FloorsWithoutTolerance)
{
    struct Case {
        double lat, lon;
        std::string key;
    };
    // The keys floor the scaled value and don't round it. 1.005 gives 1004 because of the
    // floating-point product. Negative values go down, so -0.0004 gives -1, and -0.0105 gives -11.
    const Case cases[] = {
        {1.005, 0.0, "1004_0"},            // 1.005 × 1000 is 1004.9999999999999
        {1.001, 0.0, "1000_0"},
        {0.0004, -0.0004, "0_-1"},
        {0.25, -0.0105, "250_-11"},
        {52.52005, 13.40495, "52520_13404"},
        {-33.86882, 151.20929, "-33869_151209"},
        {37.7749, -122.4194, "37774_-122420"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The string key and TileKey::of must agree for every case.
        EXPECT_EQ(gridKey(c.lat, c.lon), c.key);
        const auto tile = TileKey::of(c.lat, c.lon);
        ASSERT_TRUE(tile);
        EXPECT_EQ(std::to_string(tile->x) + "_" + std::to_string(tile->y), c.key);
    }
    // -0.1234 × 1000 is -123.4, which floors to -124.
    EXPECT_EQ(TileKey::of(-0.1234, 0.5678), (TileKey{-124, 567}));
    // NaN, and a value too large for an integer tile, give no TileKey. An infinite latitude gives
    // an empty string key.
    EXPECT_FALSE(TileKey::of(std::numeric_limits<double>::quiet_NaN(), 0));
    EXPECT_FALSE(TileKey::of(0, 1e300));
    EXPECT_EQ(gridKey(std::numeric_limits<double>::infinity(), 0), "");
}

TEST(OSMMatchCache, OneVotePerSegmentAndTileKeepingTheFirstDisplay)
{
    OSMMatchCache cache;
    const auto a = inTile(10, 20), b = inTile(10, 21);
    // "Main Street" covers tiles 20 and 21. Its repeated point in tile 20 still counts once. "Main
    // St." adds a second vote in tile 20 under the same canonical key. The unnamed segment and the
    // segment with no points add nothing.
    cache.record({segment("Main Street", {a, b, a}), segment("Main St.", {a}), segment("", {a}), segment("Oak", {})});
    EXPECT_EQ(votes(cache, {10, 20}, "MAIN ST"), 2);
    EXPECT_EQ(votes(cache, {10, 21}, "MAIN ST"), 1);
    EXPECT_EQ(cache.tiles().at({10, 20}).size(), 1u);
    EXPECT_EQ(cache.tiles().at({10, 20}).at("MAIN ST").display, "Main Street");
    // One row per tile and name: (10,20,MAIN ST) and (10,21,MAIN ST).
    EXPECT_EQ(cache.rows().size(), 2u);
}

TEST(OSMMatchCache, BestEntryByVotesThenCodePointOrder)
{
    OSMMatchCache cache;
    cache.importRow({1, 1, "OAK", "Oak", 3});
    cache.importRow({1, 1, "ELM", "Elm", 3});
    cache.importRow({2, 2, "ALDER", "Alder", 2});
    cache.importRow({2, 2, "ZED", "Zed", 5});
    cache.importRow({3, 3, "\xC3\x89" "COLE", "École", 4}); // É sorts after every ASCII letter
    cache.importRow({3, 3, "ZOO", "Zoo", 4});
    // The most votes wins. A tie goes to the lower code-point order, so ELM beats OAK at 3 each,
    // and ZOO beats the É name at 4 each. ZED's 5 beats ALDER's 2.
    EXPECT_EQ(cache.bestEntry({1, 1})->display, "Elm");
    EXPECT_EQ(cache.bestEntry({2, 2})->display, "Zed");
    EXPECT_EQ(cache.bestEntry({3, 3})->display, "Zoo");
    // A tile with no entries gives a null pointer.
    EXPECT_EQ(cache.bestEntry({4, 4}), nullptr);
}

TEST(OSMMatchCache, CoverageCountsPoints)
{
    OSMMatchCache cache;
    // An empty point list gives 0.
    EXPECT_EQ(cache.coverage({}), 0.0);
    cache.importRow({5, 5, "ELM", "Elm", 1});
    const std::vector<GPSPoint> points = {at(inTile(5, 5, 0.1), 0), at(inTile(5, 5, 0.9), 1), at(inTile(6, 5), 2)};
    // Two of the three points lie in tile (5,5): 2/3, which truncates to 66 percent.
    EXPECT_DOUBLE_EQ(cache.coverage(points), 2.0 / 3.0);
    EXPECT_EQ(static_cast<int64_t>(cache.coverage(points) * 100.0), 66);
    // A point at latitude −0.0004 lies in tile −1.
    cache.importRow({-1, 0, "NEG", "Neg", 1});
    // Latitude -0.0004 floors to tile -1, so this point counts once a row exists there.
    EXPECT_EQ(cache.coverage({at({-0.0004, 0.0005}, 0)}), 1.0);
}

TEST(OSMMatchCache, ImportsAndMergesAddVotesAndKeepDisplays)
{
    OSMMatchCache cache;
    const OSMMatchCache::Row row{7, 8, "ELM ST", "Elm St", 2};
    cache.importRow(row);
    // Importing the same row twice adds both times: 2+2+1=5. The display stays from the first
    // import.
    cache.importRow(row);
    cache.importRow({7, 8, "ELM ST", "Elm Street", 1});
    EXPECT_EQ(votes(cache, {7, 8}, "ELM ST"), 5);
    EXPECT_EQ(cache.tiles().at({7, 8}).at("ELM ST").display, "Elm St");

    OSMMatchCache other;
    other.importRow({7, 8, "ELM ST", "Elm", 4});
    other.importRow({9, 9, "OAK", "Oak", 1});
    // Merging adds the other cache's votes (5+4=9), keeps this cache's display, and brings in
    // tiles this cache lacked.
    cache.merge(other);
    EXPECT_EQ(votes(cache, {7, 8}, "ELM ST"), 9);
    EXPECT_EQ(cache.tiles().at({7, 8}).at("ELM ST").display, "Elm St");
    EXPECT_EQ(votes(cache, {9, 9}, "OAK"), 1);
}

TEST(OSMMatchCache, SegmentsNameEachPointByItsTile)
{
    OSMMatchCache cache;
    cache.importRow({1, 1, "ELM", "Elm", 1});
    cache.importRow({1, 2, "OAK", "Oak", 1});
    std::vector<GPSPoint> points;
    for (int t = 0; t < 10; ++t) points.push_back(at(inTile(1, 1, 0.1 * t), t));
    for (int t = 10; t < 20; ++t) points.push_back(at(inTile(1, 2), t));
    // Ten points in tile (1,1) followed by ten in (1,2) split into two segments, each named by its
    // tile's best entry.
    const auto segments = cache.segments(points, 4);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].name, "Elm");
    EXPECT_EQ(segments[1].name, "Oak");
}

TEST(OSMMatchCache, LegacyFileLoadsOrChangesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("legacy.json");
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    OSMMatchCache cache;
    // A missing file fails with a "couldn't be read" message.
    const auto missing = cache.load(dir.filePath("missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("couldn't be read"), std::string::npos) << missing.error();
    // The inputs are: not JSON, an object instead of an array, a name without display, and a
    // non-integer x. Each gives the same format error and leaves tiles empty, so a bad file adds
    // nothing.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"({"x":1})"),
                                 QByteArray(R"([{"x":1,"y":2,"names":[{"canonical":"A","votes":1}]}])"),
                                 QByteArray(R"([{"x":1,"y":2,"names":[]},{"x":1.5,"y":2,"names":[]}])")}) {
        write(bad);
        const auto loaded = cache.load(path);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "The data couldn't be read because it isn't in the correct format.");
        EXPECT_TRUE(cache.tiles().empty());
    }
    // Duplicate names in one tile add up (2+3=5) and keep the first display. The extra key is
    // ignored.
    write(R"([{"x":1,"y":2,"names":[{"canonical":"ELM","votes":2,"display":"Elm"},{"canonical":"ELM","votes":3,"display":"Elm St"}]},
              {"x":3,"y":4,"names":[],"extra":true}])");
    EXPECT_TRUE(cache.load(path));
    EXPECT_EQ(votes(cache, {1, 2}, "ELM"), 5);
    EXPECT_EQ(cache.tiles().at({1, 2}).at("ELM").display, "Elm");
    // A tile with an empty names list still exists, but it has no best entry and covers no point.
    ASSERT_TRUE(cache.tiles().count({3, 4}));
    EXPECT_EQ(cache.bestEntry({3, 4}), nullptr);
    EXPECT_EQ(cache.coverage({at(inTile(3, 4), 0)}), 0.0);
}

} // namespace
