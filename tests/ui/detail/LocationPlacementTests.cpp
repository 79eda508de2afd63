// Placing an activity without a track at one point, from a photo or the picker, and the city lookup after.
#include <QTest>

#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/LocationPlacement.h"

namespace ridgeloom::test {
namespace {

using LocationPlacement::Source;

class LocationPlacementTest : public DetailFixture {
protected:
    // A stored activity of `type` with `points` route points in Boulder, a place name and a saved region.
    std::shared_ptr<PersistedRide> placedRide(const char* type, int points)
    {
        return addRide([&](PersistedRide& r) {
            r.setActivityType(std::string(type));
            std::vector<RoutePoint> route;
            for (int i = 0; i < points; ++i)
                route.push_back(point(r.date().timeIntervalSinceReferenceDate() + 10.0 * i, 40.0 * i, 1500.0));
            for (RoutePoint& p : route) p.coordinate = {40.0 + 0.001 * double(&p - route.data()), -105.27};
            if (!route.empty()) r.setRoutePoints(route);
            r.setCity(std::string("Old Town"));
            r.setMapCenterLat(40.0);
            r.setMapCenterLon(-105.0);
            r.setMapSpanLat(0.2);
            r.setMapSpanLon(0.3);
        });
    }

    std::optional<std::string> storedCity(const std::shared_ptr<PersistedRide>& ride)
    {
        return store.context().model<PersistedRide>(ride->persistentModelID())->city();
    }
};

TEST_F(LocationPlacementTest, PlacesOnlyWhatItsSourceMayPlace)
{
    struct Case {
        Source source;
        const char* type;
        int points;
        bool placed;
    };
    const Case cases[] = {
        {Source::photo, "indoorCycling", 0, true},
        {Source::photo, "cycling", 0, true}, // not a no-route type: a photo still places it
        {Source::photo, "indoorCycling", 1, false}, // it has route data
        {Source::picker, "indoorCycling", 0, true},
        {Source::picker, "treadmill", 1, true}, // the picker moves the pin
        {Source::picker, "cycling", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " with " + std::to_string(c.points) + " points from the " +
                     (c.source == Source::photo ? "photo" : "picker"));
        const auto ride = placedRide(c.type, c.points);
        auto model = makeModel();
        show(*model, ride);
        const auto before = ride->routeData();
        EXPECT_EQ(LocationPlacement::applyLocation(*model, c.source, 40.02, -105.25), c.placed);
        const auto stored = store.context().model<PersistedRide>(ride->persistentModelID());
        if (!c.placed) {
            EXPECT_EQ(stored->routeData(), before);
            EXPECT_EQ(stored->city(), std::optional<std::string>("Old Town"));
            continue;
        }
        // One point at the start time, altitude 0; place name and saved region cleared, all of it saved.
        EXPECT_FALSE(store.context().hasChanges());
        const auto route = *stored->routePoints();
        ASSERT_EQ(route.size(), 1u);
        EXPECT_EQ(route[0].coordinate.latitude, 40.02);
        EXPECT_EQ(route[0].coordinate.longitude, -105.25);
        EXPECT_EQ(route[0].altitude, 0.0);
        EXPECT_EQ(route[0].timestamp, ride->date());
        EXPECT_FALSE(stored->city());
        EXPECT_FALSE(stored->mapCenterLat() || stored->mapCenterLon() || stored->mapSpanLat() || stored->mapSpanLon());
        // The pane shows the point at once, the camera around it.
        ASSERT_EQ(model->coordinates().size(), 1u);
        EXPECT_EQ(model->routePoints().size(), 1u);
        EXPECT_EQ(model->coordinates()[0].latitude, 40.02);
        ASSERT_TRUE(model->mapPosition().region);
        EXPECT_EQ(model->mapPosition().region->center.longitude, -105.25);
        EXPECT_EQ(model->mapPosition().region->span.latitudeDelta, 0.05);
        EXPECT_EQ(model->mapPosition().region->span.longitudeDelta, 0.05);
        // The city lookup answers in the background and stores the town.
        EXPECT_TRUE(QTest::qWaitFor([&] { return storedCity(ride) == std::optional<std::string>("Boulder"); }, 30000));
    }
}

TEST_F(LocationPlacementTest, TheButtonOverTheMapAndWhereThePickerOpens)
{
    struct Case {
        const char* type;
        int points;
        std::optional<QString> label;
        LocationCoordinate2D start;
    };
    const Case cases[] = {
        {"indoorCycling", 0, QStringLiteral("Set Location"), {0.0, 0.0}},
        {"cruiseShip", 1, QStringLiteral("Move Pin"), {40.0, -105.27}},
        {"airplane", 2, std::nullopt, {40.0, -105.27}},
        {"cycling", 0, std::nullopt, {0.0, 0.0}},
        {"noSuchType", 0, std::nullopt, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " with " + std::to_string(c.points) + " points");
        auto model = makeModel();
        show(*model, placedRide(c.type, c.points));
        EXPECT_EQ(LocationPlacement::setLocationOverlayLabel(*model), c.label);
        const auto start = LocationPlacement::pickerInitialCoordinate(*model);
        EXPECT_EQ(start.latitude, c.start.latitude);
        EXPECT_EQ(start.longitude, c.start.longitude);
    }
}

// Holds the first lookup's answer until release(), so that it ends after the ones started later.
class HeldFirstGeocoder final : public geocoding::ReverseGeocoder {
public:
    explicit HeldFirstGeocoder(geocoding::ReverseGeocoder& inner) : inner_(inner) { gate_.start(); }
    ~HeldFirstGeocoder() override { release(); }
    void release()
    {
        if (!gate_.future().isFinished()) gate_.finish();
    }
    int calls() const { return calls_; }
    int answered() const { return answered_; }

private:
    [[nodiscard]] QCoro::Task<geocoding::PlacemarksOutcome> doReverseGeocode(geocoding::Coordinate coordinate) override
    {
        if (calls_++ == 0) {
            const QFuture<void> released = gate_.future();
            co_await released;
        }
        geocoding::PlacemarksOutcome answer = co_await inner_.reverseGeocode(coordinate);
        // The caller resumes before control returns to the event loop: once this is counted, it has been handled.
        ++answered_;
        co_return answer;
    }

    geocoding::ReverseGeocoder& inner_;
    QPromise<void> gate_;
    int calls_ = 0;
    int answered_ = 0;
};

TEST_F(LocationPlacementTest, OverlappingLookupsStoreTheLatestPlacementsCityOnTheirOwnActivity)
{
    HeldFirstGeocoder held(placeStack.services().cityGeocoder());
    ParkDetectionService::Services services{placeStack.services().geocoder, placeStack.services().search,
                                            noWait, &held};
    RideDetailModel::Options o = options();
    o.placeServices = &services;
    RideDetailModel model(store.context(), o);

    // Placed in Boulder, then at once moved to Lyons: the held Boulder answer comes last and is dropped.
    const auto first = placedRide("indoorCycling", 0);
    show(model, first);
    ASSERT_TRUE(LocationPlacement::applyLocation(model, Source::picker, 40.02, -105.25));
    ASSERT_TRUE(LocationPlacement::applyLocation(model, Source::picker, 40.22, -105.27));

    // Another activity placed while the first's lookup still runs keeps its own answer.
    const auto second = placedRide("treadmill", 0);
    show(model, second);
    ASSERT_TRUE(LocationPlacement::applyLocation(model, Source::photo, 40.05, -105.2));

    ASSERT_TRUE(QTest::qWaitFor([&] { return held.answered() == 2; }, 30000));
    EXPECT_EQ(storedCity(first), std::optional<std::string>("Lyons"));
    EXPECT_EQ(storedCity(second), std::optional<std::string>("Boulder"));

    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.answered() == 3; }, 30000));
    EXPECT_EQ(held.calls(), 3);
    EXPECT_EQ(storedCity(first), std::optional<std::string>("Lyons"));
    EXPECT_EQ(storedCity(second), std::optional<std::string>("Boulder"));
}

TEST_F(LocationPlacementTest, ALookupWhosePaneIsGoneStillStoresTheCity)
{
    HeldFirstGeocoder held(placeStack.services().cityGeocoder());
    ParkDetectionService::Services services{placeStack.services().geocoder, placeStack.services().search,
                                            noWait, &held};
    RideDetailModel::Options o = options();
    o.placeServices = &services;
    const auto ride = placedRide("indoorCycling", 0);
    auto pane = shownPane(o, ride);

    // The city's answer is held until the pane is gone (several activities selected), then arrives.
    ASSERT_TRUE(LocationPlacement::applyLocation(pane->model(), Source::picker, 40.02, -105.25));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.calls() == 1; }, 30000));
    pane.reset();
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.answered() == 1; }, 30000));
    EXPECT_EQ(storedCity(ride), std::optional<std::string>("Boulder"));
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(held.calls(), 1);
}

// A city the store does not keep is told where the placement was made, with the store's reason.
TEST_F(LocationPlacementTest, ACityTheStoreDoesNotKeepIsToldInThePane)
{
    const auto ride = placedRide("indoorCycling", 0);
    auto model = makeModel();
    show(*model, ride);
    ASSERT_TRUE(LocationPlacement::applyLocation(*model, Source::picker, 40.02, -105.25));
    // The placement is saved; the lookup answers only once the event loop turns, when the store is read-only.
    EXPECT_FALSE(model->showSaveFailed());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->showSaveFailed(); }, 30000));
    EXPECT_EQ(model->saveFailure(), QStringLiteral("The activity store cannot be written."));
    EXPECT_EQ(ride->city(), std::optional<std::string>("Boulder")); // kept in the context, unsaved
}

} // namespace
} // namespace ridgeloom::test
