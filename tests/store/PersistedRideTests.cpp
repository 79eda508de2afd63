/*
 * Tests for the persisted ride model and the tile-name models, run against a temporary store from
 * the test support header. Ride series setters encode lists into blobs through the ride blob
 * codec, and getters decode them again through a cache tied to the stored bytes. The later tests
 * insert models into a store context, link them and save, then read back sorted photos and fetch
 * counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "StoreTestSupport.h"
#include "store/RideBlobCodec.h"

using namespace ridgeloom;
using data::Blob;

namespace {

// Builds n route points, each with a fresh id, latitude stepping by 1e-4 and a date one second
// later: n = 3 gives latitudes 37.0, 37.0001 and 37.0002 at dates 100, 101 and 102.
std::vector<RoutePoint> route(size_t n, double altitude = 10.0)
{
    std::vector<RoutePoint> r;
    for (size_t i = 0; i < n; ++i) r.push_back({Uuid::random(), {37.0 + i * 1e-4, -122.0}, altitude, Date(100.0 + i)});
    return r;
}

} // namespace

TEST(PersistedRide, TwentyValueInitialiserLeavesTheRestAtTheirDefaults)
{
    PersistedRide ride(Uuid::random(), Date(1), 2, 3, 4, 5, 6, 7, 8, std::nullopt, std::nullopt, std::nullopt,
                       "mountainBiking", "fit", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Bern", 500.0);
    EXPECT_TRUE(ride.photos().empty());
    EXPECT_EQ(ride.averagePower(), 0);
    EXPECT_EQ(ride.maxStepCadence(), 0);
    // Each of these optional fields must be empty after the twenty-value initialiser.
    EXPECT_FALSE(ride.notes() || ride.segmentsData() || ride.mapCenterLat() || ride.trimmedAt() || ride.appVersion());
    EXPECT_EQ(ride.activity(), ActivityType::mountainBiking);
    // Activity names match case-sensitively, so a wrong capital letter leaves the ride with no
    // activity.
    ride.setActivityType("MountainBiking");
    EXPECT_FALSE(ride.activity());
    ride.setActivityType(std::nullopt);
    EXPECT_FALSE(ride.activity());
}

TEST(PersistedRide, SettersStoreTheCodecForm)
{
    PersistedRide ride;
    // An empty list stores no bytes at all, yet the getter still returns an empty list rather than
    // null.
    ASSERT_TRUE(ride.setRoutePoints({}));
    EXPECT_FALSE(ride.routeData().has_value());
    EXPECT_TRUE(ride.routePoints()->empty());

    const std::vector<HeartRateSample> one{{Uuid::random(), Date(1), 120}};
    ASSERT_TRUE(ride.setHeartRateSamples(one));
    // A single sample encodes to less than the threshold, so it is stored as plain JSON and starts
    // with '['.
    ASSERT_LT(ride.heartRateData()->size(), blobCompressionThreshold);
    EXPECT_EQ(ride.heartRateData()->view().front(), '[');

    const auto points = route(20);
    ASSERT_TRUE(ride.setRoutePoints(points));
    // Twenty points pass the threshold and are compressed, which a leading zero byte marks.
    EXPECT_EQ(ride.routeData()->view().front(), '\0');
    PersistedRide fresh;
    // Copying only the bytes into a new ride is enough to decode the same points.
    fresh.setRouteData(ride.routeData());
    ASSERT_EQ(fresh.routePoints()->size(), 20u);
    EXPECT_EQ((*fresh.routePoints())[19].id, points[19].id);
    EXPECT_EQ(ride.heartRateSamples()->front().bpm, 120);
}

TEST(PersistedRide, UnencodableListKeepsTheStoredSeries)
{
    PersistedRide ride;
    ASSERT_TRUE(ride.setRoutePoints(route(3)));
    const auto before = ride.routeData();
    // NaN altitude cannot be encoded, so the setter returns false and keeps the earlier bytes and
    // points.
    EXPECT_FALSE(ride.setRoutePoints(route(3, std::nan(""))));
    EXPECT_EQ(ride.routeData(), before);
    EXPECT_EQ(ride.routePoints()->size(), 3u);
}

TEST(PersistedRide, DecodeCacheFollowsTheBytes)
{
    PersistedRide ride;
    const auto points = route(10);
    // Raw bytes are set directly here, so the cache is filled by decoding rather than by the
    // setter.
    ride.setRouteData(Blob(compressBlob(*series::encode(std::span<const RoutePoint>(points)))));
    const auto first = ride.routePoints();
    EXPECT_EQ(ride.routePoints().get(), first.get()); // decoded once, handed out shared
    EXPECT_EQ(ride.coordinates().get(), ride.coordinates().get());

    // Other bytes for the same list (plain instead of compressed) are decoded again.
    ride.setRouteData(Blob(*series::encode(std::span<const RoutePoint>(points))));
    const auto second = ride.routePoints();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->size(), 10u);

    ride.setRoutePoints(route(4));
    EXPECT_EQ(ride.routePoints()->size(), 4u);
    EXPECT_EQ(ride.coordinates()->size(), 4u);

    // Three unreadable inputs: a lone marker byte, a marker followed by non-deflate data, and
    // broken JSON. Each decodes to an empty list that is cached like a good result.
    for (const std::string& bytes : {std::string(1, '\0'), std::string(1, '\0') + "not deflate", std::string("[{]")}) {
        ride.setRouteData(Blob(bytes));
        const auto unreadable = ride.routePoints();
        EXPECT_TRUE(unreadable->empty());
        EXPECT_EQ(ride.routePoints().get(), unreadable.get()); // not decoded again
    }
    ride.setRouteData(std::nullopt);
    EXPECT_TRUE(ride.routePoints()->empty());
}

TEST(PersistedRide, WeatherSegmentsAndPhotos)
{
    test::StoreFile store;
    auto& ctx = store.context();
    auto ride = std::make_shared<PersistedRide>();
    ASSERT_TRUE(ctx.insert(ride));
    ride->setStartWeatherData(Blob(std::string(R"({"temperatureCelsius":20,"weatherCode":0,"humidity":5,"windSpeedKmh":1,"windDirectionDegrees":9})")));
    // The marker byte followed by data that is not deflate cannot be decoded, so the end weather
    // stays empty.
    ride->setEndWeatherData(Blob(std::string(1, '\0') + "{}"));
    ASSERT_TRUE(ride->startWeather());
    // Weather code 0 produces the condition text "Clear".
    EXPECT_EQ(ride->startWeather()->conditionText(), "Clear");
    EXPECT_FALSE(ride->endWeather());

    ride->restorePreRegeocodeSegments(); // nothing kept: nothing changes
    EXPECT_FALSE(ride->segmentsData());
    const std::vector<TrailSegment> kept{{Uuid::random(), "Old Road", Date(1), Date(2), 10}};
    ride->setPreRegeocodeSegmentsData(Blob(*series::encode(std::span<const TrailSegment>(kept))));
    ride->setSegments({{Uuid::random(), "New Road", Date(1), Date(2), 10}});
    EXPECT_TRUE(ride->hasPreRegeocodeSegments());
    // Restoring puts the kept segments back in place of the new ones and clears the kept copy.
    ride->restorePreRegeocodeSegments();
    EXPECT_EQ(*ride->segments(), kept);
    EXPECT_FALSE(ride->hasPreRegeocodeSegments());

    // Photos are inserted out of order so that the sort by their order value is tested.
    for (int order : {2, 0, 1}) {
        auto photo = std::make_shared<RidePhoto>(std::nullopt, std::nullopt, std::to_string(order), std::nullopt,
                                                 std::nullopt, std::nullopt, order);
        ASSERT_TRUE(ctx.insert(photo));
        photo->setRide(ride);
    }
    ASSERT_TRUE(ctx.save());
    std::vector<std::string> captions;
    for (const auto& p : ride->sortedPhotos()) captions.push_back(*p->caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(TileModels, DefaultsAndInitialisers)
{
    OSMTileName vote;
    // A default vote has an update date far in the past.
    EXPECT_LT(vote.updatedAt(), Date(-1e10));
    // The initialiser counts the first sighting, so firstSeen and lastSeen are the same date.
    TileNameHistory made("1_2", "Main St", Date(50));
    EXPECT_EQ(made.count(), 1);
    EXPECT_EQ(made.firstSeen(), made.lastSeen());
    TileNameHistory blank;
    EXPECT_EQ(blank.count(), 0);

    test::StoreFile store;
    auto a = std::make_shared<OSMTileName>(1, 2, "MAIN ST", "Main St", 1, Date(3));
    auto b = std::make_shared<OSMTileName>(1, 2, "MAIN ST", "Main St", 1, Date(3));
    ASSERT_TRUE(store.context().insert(a));
    ASSERT_TRUE(store.context().insert(b));
    ASSERT_TRUE(store.context().save());
    // Two identical tile names are both saved, since nothing merges duplicates, and each gets its
    // own persistent id.
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<OSMTileName>{}).value(), 2);
    EXPECT_NE(a->persistentModelID(), b->persistentModelID());
}
