/*
 * Tests ParkDetectionService against FakePlaceServices, which record every lookup, search and
 * pause. Routes run due north from a fixed origin with 100 m between points, so distances along
 * them are easy to reckon. The tests cover the park-name keyword check and how points are sampled
 * and chosen for reverse geocoding. They also cover when lookups and searches are made at all, and
 * how search results are scored by the share of sampled route points they lie near. detectPark
 * searches only when lookups find nothing, while parkCandidates gathers both.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>


#include "analysis/AnalysisTestSupport.h"
#include "PlaceServicesFake.h"
#include "analysis/RideAnalysis.h"

using namespace ridgeloom;
using namespace ridgeloom::test;
namespace Park = ridgeloom::ParkDetectionService;
using geocoding::MapItem;

namespace {

constexpr double lat0 = 37.8;
constexpr double lon0 = -122.2;

// n points going north 100 m apart, altitudes rising unless given.
std::vector<RoutePoint> route(size_t n, std::vector<double> altitudes = {})
{
    std::vector<RoutePoint> r;
    for (size_t i = 0; i < n; ++i) {
        // Altitude i unless a list gives one, so by default the last point is highest.
        const double alt = i < altitudes.size() ? altitudes[i] : double(i);
        // Point i lies 100·i m north of the origin, with timestamp i.
        r.push_back({Uuid::random(), {lat0 + latitudeDegrees(100.0 * double(i)), lon0}, alt, Date(double(i))});
    }
    return r;
}

// Exact equality, used to check the geocoder received the very coordinates centroid() gives.
bool same(geocoding::Coordinate a, CodableCoordinate b) { return a.latitude == b.latitude && a.longitude == b.longitude; }

class ParkDetectionTest : public ::testing::Test {
protected:
    // A fresh fake per test, so every call record starts empty.
    FakePlaceServices fake;
};

TEST(ParkDetectionServiceKeywords, IsParkLike)
{
    // Matching ignores case and finds keywords inside longer words (Rainforest, Preserved); a name
    // with only Park in it, like Golden Gate Park or Parkside Ave, is not enough.
    const std::pair<const char*, bool> cases[] = {
        {"MOUNT DIABLO STATE PARK", true}, {"Tilden Regional Park", true}, {"Golden Gate Park", false},
        {"Rainforest Café", true},         {"Briones Preserved", true},    {"Presidio Open Space", true},
        {"Yosemite National Park", true},  {"Ansel Adams Wilderness", true}, {"Lake Chabot Recreation Area", true},
        {"", false},                       {"Parkside Ave", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Park::isParkLike(name), expected) << name;
}

TEST(ParkDetectionServiceSampling, EvenlySampleAndLookupPoints)
{
    const auto r = route(120);
    // 120 points into 50 samples: step 120 / 50 = 2.4, and sample i takes point floor(2.4·i), so
    // sample 1 is point 2 and sample 49 is floor(117.6) = 117.
    const auto samples = Park::evenlySample(r, 50);
    ASSERT_EQ(samples.size(), 50u);
    EXPECT_EQ(samples[0].id, r[0].id);
    EXPECT_EQ(samples[1].id, r[2].id);  // step 2.4
    EXPECT_EQ(samples[49].id, r[117].id);
    // As many points as samples keeps them all; zero samples gives none.
    EXPECT_EQ(Park::evenlySample(route(50), 50).size(), 50u);
    EXPECT_TRUE(Park::evenlySample(r, 0).empty());

    // Highest first, equal altitudes in route order, repeats not removed.
    const auto lp = Park::lookupPoints(route(6, {5, 9, 9, 1, 9, 0}));
    const auto r6 = route(6);
    ASSERT_EQ(lp.size(), 5u);
    // Altitudes don't move points, so the plain route r6 gives the same coordinates to compare
    // with.
    EXPECT_NEAR(lp[0].latitude, Park::centroid(r6).latitude, 1e-12);
    EXPECT_EQ(lp[1].latitude, r6[5].coordinate.latitude); // farthest from the first point
    EXPECT_EQ(lp[2].latitude, r6[1].coordinate.latitude);
    EXPECT_EQ(lp[3].latitude, r6[2].coordinate.latitude);
    EXPECT_EQ(lp[4].latitude, r6[4].coordinate.latitude);
}

TEST_F(ParkDetectionTest, FourPointsMakeNoRequestFiveDo)
{
    // Four points are too few: no lookup, search or pause at all.
    EXPECT_FALSE(QCoro::waitFor(Park::detectPark(route(4), fake.services)));
    EXPECT_TRUE(QCoro::waitFor(Park::parkCandidates(route(4), fake.services)).empty());
    EXPECT_TRUE(fake.geocoder.calls.empty());
    EXPECT_TRUE(fake.search.queries.empty());
    EXPECT_TRUE(fake.pauses.empty());

    // Five points with nothing found: five lookups each followed by lookupPause, then the three
    // searches in this order.
    EXPECT_FALSE(QCoro::waitFor(Park::detectPark(route(5), fake.services)));
    EXPECT_EQ(fake.geocoder.calls.size(), 5u);
    EXPECT_EQ(fake.pauses, std::vector<std::chrono::milliseconds>(5, Park::lookupPause));
    EXPECT_EQ(fake.search.queries, (std::vector<std::string>{"park", "preserve", "open space"}));
    ASSERT_EQ(fake.search.regions.size(), 3u);
    // Each search covers a 10 km square.
    EXPECT_EQ(fake.search.regions[0].latitudinalMeters, 10000);
    EXPECT_EQ(fake.search.regions[0].longitudinalMeters, 10000);
}

TEST_F(ParkDetectionTest, HitAtCentroidMakesOneLookupAndNoPause)
{
    // Golden Gate Park is not park-like, so the first park-like area, Redwood Regional Park, is
    // chosen over Sibley Preserve.
    fake.geocoder.answer = [](geocoding::Coordinate) {
        return FakePlaceServices::areas({"Golden Gate Park", "Redwood Regional Park", "Sibley Preserve"});
    };
    const auto r = route(7);
    EXPECT_EQ(QCoro::waitFor(Park::detectPark(r, fake.services)), "Redwood Regional Park");
    ASSERT_EQ(fake.geocoder.calls.size(), 1u);
    // The first lookup is at the centroid, and its hit ends the work before any pause.
    EXPECT_TRUE(same(fake.geocoder.calls[0], Park::centroid(r)));
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_TRUE(fake.search.queries.empty());
}

TEST_F(ParkDetectionTest, FailingGeocoderStillMakesAllLookupsThenSearches)
{
    // Failed lookups count as finding nothing and don't cut the remaining lookups short.
    fake.geocoder.answer = [](geocoding::Coordinate) { return FakePlaceServices::failure(); };
    const auto r = route(10);
    fake.search.answers["preserve"] = std::vector<MapItem>{{"Huckleberry Preserve", {r[5].coordinate.latitude, lon0}}};
    EXPECT_EQ(QCoro::waitFor(Park::detectPark(r, fake.services)), "Huckleberry Preserve");
    EXPECT_EQ(fake.geocoder.calls.size(), 5u);
    // A pause follows each failed lookup too.
    EXPECT_EQ(fake.pauses.size(), 5u);
}

TEST_F(ParkDetectionTest, ShareOfExactlyATenthCounts)
{
    // 200 points 100 m apart going north: 50 samples, 400 m apart. A result 1200 m south of the start is
    // within 3000 m of samples 0…4 (5 of 50, a share of exactly 0.1); one 1600 m south of 0…3 only.
    const auto r = route(200);
    auto southOfStart = [&](double meters) { return geocoding::Coordinate{lat0 - latitudeDegrees(meters), lon0}; };

    fake.search.answers["park"] = std::vector<MapItem>{{"Five Open Space", southOfStart(1200)}};
    // A share of exactly 0.1 is accepted, so the 1200 m result is chosen.
    EXPECT_EQ(QCoro::waitFor(Park::detectParkBySearch(r, fake.services)), "Five Open Space");
    // parkCandidates applies the same threshold; the default geocoder answer has no areas, so only
    // the search name appears.
    EXPECT_EQ(QCoro::waitFor(Park::parkCandidates(r, fake.services)), std::vector<std::string>{"Five Open Space"});

    FakePlaceServices four;
    four.search.answers["park"] = std::vector<MapItem>{{"Four Open Space", southOfStart(1600)}};
    // Four of 50 samples is 0.08, below the threshold.
    EXPECT_FALSE(QCoro::waitFor(Park::detectParkBySearch(r, four.services)));
    EXPECT_TRUE(QCoro::waitFor(Park::parkCandidates(r, four.services)).empty());
}

TEST_F(ParkDetectionTest, SearchPrefersHigherShareEarlierOnTies)
{
    const auto r = route(20); // all within 2 km: every result near the route scores 1.0
    const geocoding::Coordinate mid{r[10].coordinate.latitude, lon0};
    // The nameless result and City Park, which is not park-like, are passed over; First Preserve
    // scores 1.0.
    fake.search.answers["park"] = std::vector<MapItem>{{std::nullopt, mid}, {"City Park", mid}, {"First Preserve", mid}};
    fake.search.answers["preserve"] = std::vector<MapItem>{{"First Preserve", {lat0 + 1, lon0}}, {"Second Preserve", mid}};
    // Second Preserve ties at 1.0 but comes later, so First Preserve from the park search stays
    // chosen.
    EXPECT_EQ(QCoro::waitFor(Park::detectParkBySearch(r, fake.services)), "First Preserve");

    FakePlaceServices failing;
    // A failing search is skipped and the other queries still run (three in all); the only result,
    // 1 degree (about 111 km) north, is near no sample.
    failing.search.answers["park"] = geocoding::GeocodingError{geocoding::GeocodingError::Kind::timedOut, 0, "timed out"};
    failing.search.answers["open space"] = std::vector<MapItem>{{"Far Open Space", {lat0 + 1, lon0}}};
    EXPECT_FALSE(QCoro::waitFor(Park::detectParkBySearch(r, failing.services)));
    EXPECT_EQ(failing.search.queries.size(), 3u);
}

TEST_F(ParkDetectionTest, CandidatesAreasFirstThenSearchByShareEachNameOnce)
{
    const auto r = route(40); // 3.9 km long
    // Only the second lookup finds Ridge State Park; every lookup finds Oak Preserve.
    fake.geocoder.answer = [n = 0](geocoding::Coordinate) mutable {
        return ++n == 2 ? FakePlaceServices::areas({"Ridge State Park", "Golden Gate Park", "Oak Preserve"})
                        : FakePlaceServices::areas({"Oak Preserve"});
    };
    const geocoding::Coordinate start{r[0].coordinate.latitude, lon0};
    // 2.5 km past the northern end, so it lies within 3 km only of the route's last part.
    const geocoding::Coordinate end{r[39].coordinate.latitude + latitudeDegrees(2500), lon0};
    fake.search.answers["park"] = std::vector<MapItem>{
        {"Far Regional Park", end},                               // near part of the route only
        {"Oak Preserve", start},                                  // already an area: not again
        {"Near Regional Park", start},                            // near all of it
    };
    fake.search.answers["open space"] = std::vector<MapItem>{{"Near Regional Park", end}, {"Tiny Open Space", {lat0 + 1, lon0}}};

    const auto names = QCoro::waitFor(Park::parkCandidates(r, fake.services));
    // Area names come first in the order they were first found (Golden Gate Park is not
    // park-like), then search names by falling share. Near Regional Park is listed once though
    // found twice, and Tiny Open Space, 1 degree away, is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"Oak Preserve", "Ridge State Park", "Near Regional Park", "Far Regional Park"}));
    EXPECT_EQ(fake.geocoder.calls.size(), 5u);
    // Unlike detectPark, candidates keep making all five lookups after a hit, pausing after each.
    EXPECT_EQ(fake.pauses.size(), 5u);
}

} // namespace
