/*
 * Checks how street-and-trail detection turns a ride's GPS route into named segments and learnt
 * votes. The fixture gives each test a fresh data home, a store file, a loopback HTTP server that
 * stands in for Overpass, and a vote cache bound to the store's context. Most tests build a ride
 * with makeRide and run detect synchronously through run. They then check the Outcome, the ride's
 * stored segments, the vote rows in memory and the OSMTileName records in the store. The later
 * tests call replay, trailSegment and trailSegments directly on hand-built ways, fixes and route
 * points.
 */
#include "osm/StreetTrailDetector.h"

#include <cmath>

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "osm/OSMCacheStore.h"
#include "osm/OverpassClient.h"
#include "osm/OsmTestSupport.h"
#include "store/OSMTileName.h"
#include "store/StoreTestSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::StreetTrailDetector;
using ridgeloom::test::LoopbackHttpServer;

namespace {

class DetectorTest : public test::FreshDataHome {
protected:
    // The base setup has to run first. Overpass is then pointed at the loopback server so no
    // request leaves the machine, and the vote cache gets the context so the votes it learns are
    // written as OSMTileName records.
    void SetUp() override
    {
        FreshDataHome::SetUp();
        useOverpassAt(server.baseUrl());
        votes.setContext(&ctx());
    }

    data::ModelContext& ctx() { return file.context(); }

    // Insert, set the route and segments, then save, so every test starts with nothing pending;
    // later checks of hasChanges() being false show that detect saved or rolled back its own work.
    std::shared_ptr<PersistedRide> makeRide(const std::vector<RoutePoint>& route, const std::vector<TrailSegment>& segments = {})
    {
        auto ride = std::make_shared<PersistedRide>();
        EXPECT_TRUE(ctx().insert(ride));
        EXPECT_TRUE(ride->setRoutePoints(route));
        EXPECT_TRUE(ride->setSegments(segments));
        EXPECT_TRUE(ctx().save());
        return ride;
    }

    // waitFor blocks until the detect coroutine finishes; an empty optional means detect gave no
    // outcome at all, as for a ride deleted during the fetch.
    std::optional<Outcome> run(const std::shared_ptr<PersistedRide>& ride, CancellationToken token = {})
    {
        return QCoro::waitFor(detect(ride, ctx(), token, &votes));
    }

    // On a failed fetch this records the failure and returns an empty list, so the caller's later
    // checks still run.
    std::vector<std::shared_ptr<OSMTileName>> records()
    {
        auto r = ctx().fetch(data::FetchDescriptor<OSMTileName>{});
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::shared_ptr<OSMTileName>>{};
    }

    // One 60 s, 300 m segment named Old Road, used to see whether detection replaced the ride's
    // segments or kept them.
    static std::vector<TrailSegment> oldSegments()
    {
        return {TrailSegment(Uuid::random(), "Old Road", Date(700000000.0), Date(700000060.0), 300.0)};
    }

    // A ride along Elm Street (y = 0), 2 minutes at 5 m/s, and the answer that names it.
    std::vector<RoutePoint> elmRoute = test::eastwardRoute(0, 0, 120, 5.0);
    // Far Lane runs along y = 5000, well away from the route, so only Elm Street should match.
    QByteArray elmAnswer = test::overpassAnswer({test::eastWestWay("Elm Street", 0, -100, 1000),
                                                 test::eastWestWay("Far Lane", 5000, -100, 1000)});

    // Members are built in declaration order, so legacyDir exists before votes takes a file path
    // inside it.
    LoopbackHttpServer server;
    test::StoreFile file;
    QTemporaryDir legacyDir;
    OSMCacheStore votes{legacyDir.filePath("osm-match-cache.json")};
};

// The offline message carries both the named count and the known percentage; failed wraps its
// error text.
TEST(DetectorOutcome, Messages)
{
    EXPECT_EQ(Outcome::detected(3).message(), "Detected 3 streets & trails.");
    EXPECT_EQ(Outcome::offline(1, 66).message(), "Offline \xE2\x80\x94 named 1 from cache (66% known).");
    EXPECT_EQ(Outcome::failed("boom").message(), "Failed: boom");
    EXPECT_EQ(Outcome::nothingMatched().message(), "Nothing matched \xE2\x80\x94 existing names kept.");
    EXPECT_EQ(Outcome::notEnoughGPS().message(), "Not enough GPS to match.");
}

// Routes of zero and one point both give notEnoughGPS, and the server saw no request, so this
// check comes before any fetch.
TEST_F(DetectorTest, TooShortRouteMakesNoRequest)
{
    for (size_t n : {size_t(0), size_t(1)}) {
        auto ride = makeRide({elmRoute.begin(), elmRoute.begin() + static_cast<long>(n)});
        EXPECT_EQ(run(ride), Outcome::notEnoughGPS());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DetectorTest, MatchedRideIsDetectedAndEachVoteCountedOnce)
{
    server.respondWith({200, elmAnswer});
    auto ride = makeRide(elmRoute, oldSegments());
    EXPECT_EQ(run(ride), Outcome::detected(1));
    // detect saves its own changes; nothing is left pending for the caller.
    EXPECT_FALSE(ctx().hasChanges());

    const auto segments = ride->segments();
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ((*segments)[0].name, "Elm Street");
    // 5 m for every second of the stretch.
    EXPECT_NEAR((*segments)[0].distance, 5.0 * ((*segments)[0].endTime - (*segments)[0].startTime), 5.0);
    // The whole ride is 120 s × 5 m/s = 600 m, so more than 400 m means the segment covers most of
    // it.
    EXPECT_GT((*segments)[0].distance, 400.0);

    const auto rows = votes.cache().rows();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_EQ(row.votes, 1);
    const auto stored = records();
    // Each vote row in memory has exactly one stored record.
    EXPECT_EQ(stored.size(), rows.size());
    for (const auto& r : stored) EXPECT_EQ(r->votes(), 1);

    // Again: the box comes from the area cache, and every vote is counted a second time.
    EXPECT_EQ(run(ride), Outcome::detected(1));
    // Both runs together made a single request.
    EXPECT_EQ(server.requests().size(), 1u);
    for (const auto& row : votes.cache().rows()) EXPECT_EQ(row.votes, 2);
    for (const auto& r : records()) EXPECT_EQ(r->votes(), 2);
}

// The server points at an unused port, so the fetch fails and only the stored tile can name
// anything. The first two fixes lie in that tile and the third, a hundredth of a degree north,
// does not. That makes 2 of 3 known: 66.7 %, truncated to 66.
TEST_F(DetectorTest, OfflineNamesFromKnownTilesWithTheTruncatedPercentage)
{
    useOverpassAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort())));
    ASSERT_TRUE(ctx().insert(std::make_shared<OSMTileName>(47000, -122000, "ELM ST", "Elm Street", 1, Date(0))));
    ASSERT_TRUE(ctx().save());
    const std::vector<RoutePoint> route = {
        {Uuid::random(), {47.0005, -121.9995}, 0, Date(700000000.0)},
        {Uuid::random(), {47.0005, -121.9994}, 0, Date(700000010.0)},
        {Uuid::random(), {47.0105, -121.9995}, 0, Date(700000020.0)},
    };
    auto ride = makeRide(route, oldSegments());
    EXPECT_EQ(run(ride), Outcome::offline(1, 66));
    ASSERT_EQ(ride->segments()->size(), 1u);
    EXPECT_EQ((*ride->segments())[0].name, "Elm Street");
    const auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->votes(), 1); // names from the cache teach nothing
}

// With the server down and no votes to fall back on, detection fails with a non-empty error,
// leaves the segment bytes as they were and leaves nothing pending.
TEST_F(DetectorTest, ServerDownWithoutVotesFailsAndKeepsTheSegments)
{
    useOverpassAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort())));
    auto ride = makeRide(elmRoute, oldSegments());
    const auto before = ride->segmentsData();
    const auto outcome = run(ride);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Outcome::Kind::failed);
    EXPECT_FALSE(outcome->error.empty());
    EXPECT_EQ(outcome->message(), "Failed: " + outcome->error);
    EXPECT_EQ(ride->segmentsData(), before);
    EXPECT_FALSE(ctx().hasChanges());
}

TEST_F(DetectorTest, RateLimitWithoutVotesFailsWithItsText)
{
    server.respondWith({429, ""});
    auto ride = makeRide(elmRoute);
    // A 429 answer is reported with this exact text.
    EXPECT_EQ(run(ride), Outcome::failed("Overpass HTTP 429 (rate limited)"));
}

TEST_F(DetectorTest, NothingMatchedKeepsTheSegments)
{
    // Only Far Lane, which the route never comes near, is offered.
    server.respondWith({200, test::overpassAnswer({test::eastWestWay("Far Lane", 5000, -100, 1000)})});
    auto ride = makeRide(elmRoute, oldSegments());
    const auto before = ride->segmentsData();
    EXPECT_EQ(run(ride), Outcome::nothingMatched());
    EXPECT_EQ(ride->segmentsData(), before);
    // No match means no votes are learnt.
    EXPECT_TRUE(records().empty());
}

// Cancelled during the fetch, the detection fails and writes nothing; a ride deleted meanwhile gets no outcome.
TEST_F(DetectorTest, CancelledOrDeletedDuringTheFetchWritesNothing)
{
    for (const bool deleteRide : {false, true}) {
        SCOPED_TRACE(deleteRide ? "deleted" : "cancelled");
        CancellationToken token;
        // Clearing the on-disk Overpass cache forces a real request on each pass; otherwise the
        // second pass could be answered from disk and the handler would never run.
        QDir(OverpassClient::defaultCacheDirectory()).removeRecursively(); // ask the server every time
        auto ride = makeRide(elmRoute, oldSegments());
        const auto before = ride->segmentsData();
        // The handler acts while the request is in flight, by deleting and saving the ride or by
        // cancelling the token. It still sends a good answer, so only the code after the fetch can
        // notice.
        server.setHandler([&](const LoopbackHttpServer::Request&) {
            if (deleteRide) {
                ctx().deleteModel(*ride);
                EXPECT_TRUE(ctx().save());
            } else {
                token.cancel();
            }
            return LoopbackHttpServer::Response{200, elmAnswer};
        });
        const auto outcome = run(ride, token);
        if (deleteRide) {
            // For a deleted ride, detect returns no outcome rather than a failure.
            EXPECT_EQ(outcome, std::nullopt);
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->kind, Outcome::Kind::failed);
            EXPECT_NE(outcome->error.find("cancelled"), std::string::npos) << outcome->error;
            EXPECT_EQ(ride->segmentsData(), before);
        }
        EXPECT_FALSE(ctx().hasChanges());
        EXPECT_TRUE(records().empty());
        // The in-memory vote cache learnt no tiles either.
        EXPECT_TRUE(votes.cache().tiles().empty());
    }
}

// A save that fails is told in the words every failed save uses, not the store's own; the ride keeps its old
// segments and nothing is learnt. The store refuses the segments' row, or the disk is full (the row takes room).
TEST_F(DetectorTest, AFailedSaveIsReportedAsFailedAndKeepsTheOldSegments)
{
    const struct {
        const char* name;
        bool fullDisk;
        std::string told;
    } cases[] = {
        {"refused", false, "The activity store answered: refused."},
        {"full disk", true, "The disk is full."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respondWith({200, elmAnswer});
        auto ride = makeRide(elmRoute, oldSegments());
        const auto before = ride->segmentsData();
        if (c.fullDisk) {
            // Every segments row written takes more pages than the disk has left.
            test::execOnFile(file.path(), "CREATE TABLE filler(data BLOB); CREATE TRIGGER grow AFTER INSERT ON "
                                          "PersistedRide_blobs BEGIN INSERT INTO filler VALUES(zeroblob(200000)); END;");
            test::fillDisk(ctx());
        } else {
            // This trigger aborts every blob insert with the message 'refused', which detect wraps
            // in its own wording.
            test::execOnFile(file.path(), "CREATE TRIGGER refuse BEFORE INSERT ON PersistedRide_blobs "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        }
        const auto outcome = run(ride);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, Outcome::Kind::failed);
        EXPECT_EQ(outcome->error, c.told);
        EXPECT_EQ(outcome->message(), "Failed: " + c.told);
        EXPECT_EQ(ride->segmentsData(), before);
        // Nothing was stored, so nothing was learnt: no votes in memory or in the store.
        EXPECT_TRUE(votes.cache().tiles().empty());
        // Room is given back before the store is read, so the check of records is not itself
        // stopped by the full disk.
        test::makeRoom(ctx());
        EXPECT_TRUE(records().empty());
        // The triggers are dropped so they cannot affect the next case's inserts.
        test::execOnFile(file.path(), "DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS grow;");
    }
}

namespace {

// Streets in a row along y = 0, ridden east at 5 m/s: A for 30 s, B for 2 s, C for 60 s.
std::vector<OSMWay> streetsInARow()
{
    // At 5 m/s, A covers 0 to 150 (30 s), B covers 150 to 160 (2 s) and C covers 160 to 460 (60
    // s).
    return {test::eastWestWay("A Street", 0, 0, 150), test::eastWestWay("B Street", 0, 150, 160),
            test::eastWestWay("C Street", 0, 160, 460)};
}

std::vector<GPSPoint> eastwardFixes()
{
    // Copies the 92 route points (30 + 2 + 60 seconds) into GPS fixes, keeping only coordinate and
    // time.
    std::vector<GPSPoint> points;
    for (const auto& p : test::eastwardRoute(0, 0, 92, 5.0))
        points.push_back({{p.coordinate.latitude, p.coordinate.longitude}, p.timestamp});
    return points;
}

} // namespace

TEST(DetectorReplay, ShortChangesJoinThePreviousStretch)
{
    const std::vector<OSMWay> ways = streetsInARow();
    const std::vector<GPSPoint> points = eastwardFixes();
    const auto segments = replay(ways, points);
    ASSERT_FALSE(segments.empty());
    // The 2 s on B Street is too short to stand alone, so no segment is named after it.
    for (const auto& s : segments) EXPECT_NE(s.name, "B Street");
    EXPECT_EQ(segments.front().name, "A Street");
    EXPECT_EQ(segments.back().name, "C Street");
    EXPECT_EQ(segments.back().end, points.back().timestamp);
    // Each segment starts where the one before it ends, so the stretches leave no gaps.
    for (size_t i = 1; i < segments.size(); ++i) EXPECT_EQ(segments[i].start, segments[i - 1].end);
    // No fixes give no segments.
    EXPECT_TRUE(replay(ways, {}).empty());
}

TEST(DetectorReplay, EachSegmentHoldsTheFixesOfItsTimesInOrderOfRecording)
{
    const std::vector<GPSPoint> inOrder = eastwardFixes();
    std::vector<GPSPoint> repeatedTime = inOrder; // two fixes share a second, on a segment boundary or not
    // Fix 40 takes fix 39's time, so two fixes share a second.
    repeatedTime[40].timestamp = repeatedTime[39].timestamp;
    std::vector<GPSPoint> outOfOrder = inOrder; // a late fix recorded early
    std::swap(outOfOrder[20], outOfOrder[50]);
    std::vector<GPSPoint> noTime = inOrder;
    // A NaN time fails every comparison, so that fix falls inside no segment's times.
    noTime[60].timestamp = Date(std::nan(""));

    const std::vector<GPSPoint>* cases[] = {&inOrder, &repeatedTime, &outOfOrder, &noTime};
    for (const std::vector<GPSPoint>* points : cases) {
        const auto segments = replay(streetsInARow(), *points);
        ASSERT_GE(segments.size(), 2u);
        for (const MatchedSegment& s : segments) {
            std::vector<LocationCoordinate2D> expected;
            for (const GPSPoint& p : *points)
                if (p.timestamp >= s.start && p.timestamp <= s.end) expected.push_back(p.coordinate);
            ASSERT_EQ(s.coordinates.size(), expected.size()) << s.name;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(s.coordinates[i].latitude, expected[i].latitude);
                EXPECT_EQ(s.coordinates[i].longitude, expected[i].longitude);
            }
        }
    }
}

TEST(DetectorTrailSegments, DistanceCoversTheRoutePointsInsideTheTimes)
{
    // Eleven points at 10 m/s. Points 2 to 5 span three 10 m steps, giving the 30 m below.
    const std::vector<RoutePoint> route = test::eastwardRoute(0, 0, 11, 10.0);
    const MatchedSegment m{"Elm", route[2].timestamp, route[5].timestamp, {}};
    const TrailSegment s = trailSegment(m, route);
    EXPECT_EQ(s.name, "Elm");
    EXPECT_EQ(s.startTime, route[2].timestamp);
    EXPECT_NEAR(s.distance, 30.0, 0.1);
    EXPECT_EQ(trailSegment({"X", Date(0), Date(1), {}}, route).distance, 0.0);
    // Each call draws fresh ids, so two identical matches still get distinct ids.
    EXPECT_NE(trailSegments({m, m}, route)[0].id, trailSegments({m, m}, route)[1].id);

    // Whatever the order of the times: the points inside the times, in order of recording.
    std::vector<RoutePoint> outOfOrder = route;
    std::swap(outOfOrder[1], outOfOrder[7]);
    std::vector<RoutePoint> noTime = route;
    noTime[4].timestamp = Date(std::nan(""));
    std::vector<RoutePoint> repeated = route;
    repeated[6].timestamp = repeated[5].timestamp;
    // Backwards puts its start after its end, and Unknown has a NaN start; both select no points,
    // since every comparison fails.
    const std::vector<MatchedSegment> spans{m, {"Oak", route[5].timestamp, route[9].timestamp, {}},
                                            {"Ash", route[0].timestamp, route[10].timestamp, {}},
                                            {"Backwards", route[6].timestamp, route[2].timestamp, {}},
                                            {"Unknown", Date(std::nan("")), route[3].timestamp, {}}};
    const std::vector<RoutePoint>* routes[] = {&route, &outOfOrder, &noTime, &repeated};
    for (const std::vector<RoutePoint>* points : routes) {
        const std::vector<TrailSegment> got = trailSegments(spans, *points);
        ASSERT_EQ(got.size(), spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            double expected = 0.0;
            const RoutePoint* previous = nullptr;
            // The expected distance adds the Geo::distance steps between points that follow each
            // other in stored order within the span. EXPECT_EQ is exact, so trailSegments must add
            // the same steps in the same order.
            for (const RoutePoint& p : *points) {
                if (!(p.timestamp >= spans[i].start && p.timestamp <= spans[i].end)) continue;
                if (previous)
                    expected += Geo::distance(previous->coordinate.latitude, previous->coordinate.longitude,
                                              p.coordinate.latitude, p.coordinate.longitude);
                previous = &p;
            }
            EXPECT_EQ(got[i].distance, expected) << spans[i].name;
        }
    }
}

} // namespace
