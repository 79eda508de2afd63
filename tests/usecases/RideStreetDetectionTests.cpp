// The street and trail detection of one activity, without a window, against a loopback Overpass server.
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "osm/OSMCacheStore.h"
#include "osm/OsmTestSupport.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/StoreTestSupport.h"
#include "usecases/RideStreetDetection.h"

namespace ridgeloom::test {
namespace {

constexpr double start = 818867045.0; // 13 Dec 2026 15:04:05 UTC

class RideStreetDetectionTest : public FreshDataHome {
protected:
    void SetUp() override
    {
        FreshDataHome::SetUp(); // every detection asks the server
        useOverpassAt(server.baseUrl());
        votes.setContext(&store.context());
        detection.setVoteStore(&votes);
    }

    // A stored ride along Elm Street, 2 minutes at 5 m/s; elmAnswer names it.
    std::shared_ptr<PersistedRide> elmRide()
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(start));
        ride->setRoutePoints(eastwardRoute(0, 0, 120, 5.0, start));
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    static std::vector<std::string> names(const std::shared_ptr<PersistedRide>& ride)
    {
        std::vector<std::string> out;
        const auto segments = ride->segments();
        for (const TrailSegment& s : *segments) out.push_back(s.name);
        return out;
    }

    QByteArray elmAnswer = overpassAnswer({eastWestWay("Elm Street", 0, -100, 1000)});
    LoopbackHttpServer server;
    StoreFile store;
    QTemporaryDir legacyDir;
    OSMCacheStore votes{legacyDir.filePath("osm-match-cache.json")};
    RideStreetDetection detection;
};

struct State {
    bool detecting = false;
    std::optional<QString> status;
    friend bool operator==(const State&, const State&) = default;
};

// Each activity has its own state: "Detecting…" while its detection runs, then the outcome; another activity's
// state is untouched, and a second start of the one that runs is ignored.
TEST_F(RideStreetDetectionTest, EachActivityKeepsItsOwnStateFromStartToOutcome)
{
    const auto a = elmRide();
    const auto b = elmRide();
    QSignalSpy started(&detection, &RideStreetDetection::started);
    QSignalSpy finished(&detection, &RideStreetDetection::finished);
    const auto stateOf = [this](const std::shared_ptr<PersistedRide>& ride) {
        return State{detection.isDetecting(ride->rideID()), detection.status(ride->rideID())};
    };

    State aWhileRunning, bWhileRunning;
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        aWhileRunning = stateOf(a);
        bWhileRunning = stateOf(b);
        runDetached(detection.detect(a, store.context()), "Street detection"); // already running: nothing starts
        return LoopbackHttpServer::Response{200, elmAnswer};
    });
    QCoro::waitFor(detection.detect(a, store.context()));

    EXPECT_EQ(aWhileRunning, (State{true, QStringLiteral("Detecting\u2026")}));
    EXPECT_EQ(bWhileRunning, State{});
    EXPECT_EQ(stateOf(a), (State{false, QStringLiteral("Detected 1 streets & trails.")}));
    EXPECT_EQ(stateOf(b), State{});
    EXPECT_EQ(names(a), std::vector<std::string>{"Elm Street"});
    EXPECT_FALSE(store.context().hasChanges()); // saved
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(started.size(), 1);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(started.front().front().value<Uuid>(), a->rideID());
    EXPECT_EQ(finished.front().front().value<Uuid>(), a->rideID());
}

// Nothing cancels a detection: one whose object goes away meanwhile (its pane closed) still stores its segments.
TEST_F(RideStreetDetectionTest, ADetectionOutlivesItsObjectAndStoresItsSegments)
{
    auto ride = elmRide();
    auto owner = std::make_unique<RideStreetDetection>();
    owner->setVoteStore(&votes);
    // Overpass answers only once the object is gone.
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        owner.reset();
        return LoopbackHttpServer::Response{200, elmAnswer};
    });
    QCoro::waitFor(owner->detect(ride, store.context()));
    ASSERT_FALSE(owner);
    EXPECT_EQ(names(ride), std::vector<std::string>{"Elm Street"});
    EXPECT_FALSE(store.context().hasChanges()); // saved
    EXPECT_EQ(server.requests().size(), 1u);
}

// An activity deleted while its detection runs gets nothing written and keeps no status.
TEST_F(RideStreetDetectionTest, AnActivityDeletedMeanwhileEndsWithoutAStatus)
{
    const auto ride = elmRide();
    const auto id = ride->persistentModelID();
    QSignalSpy finished(&detection, &RideStreetDetection::finished);
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        store.context().deleteModel(*ride);
        EXPECT_TRUE(store.context().save());
        return LoopbackHttpServer::Response{200, elmAnswer};
    });
    QCoro::waitFor(detection.detect(ride, store.context()));
    EXPECT_FALSE(detection.isDetecting(ride->rideID()));
    EXPECT_EQ(detection.status(ride->rideID()), std::nullopt);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(store.context().model<PersistedRide>(id));
}

} // namespace
} // namespace ridgeloom::test
