/*
 * Checks how a ride's route becomes place names, against FakePlaceServices, whose geocoder and
 * search answer as each test sets them and record their calls and pauses. samplePoints picks the
 * points to look up. cityName takes a placemark's locality, or else its county. bestLocationName
 * tries parks before the city. locationCandidates lists parks first, then cities, each name only
 * once. An empty route makes no request.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "analysis/AnalysisTestSupport.h"
#include "PlaceServicesFake.h"
#include "places/LocationNamingService.h"

using namespace ridgeloom;
using namespace ridgeloom::test;
namespace Naming = ridgeloom::LocationNamingService;
using Kind = LocationCandidate::Kind;

namespace {

constexpr double lat0 = 47.6;
constexpr double lon0 = -122.3;

// n points 100 m apart heading north from lat0, lon0, at times 0, 1, 2 and so on.
std::vector<RoutePoint> route(size_t n)
{
    std::vector<RoutePoint> r;
    for (size_t i = 0; i < n; ++i)
        r.push_back({Uuid::random(), {lat0 + latitudeDegrees(100.0 * double(i)), lon0}, 0, Date(double(i))});
    return r;
}

// One placemark with only a locality and a county (subAdministrativeArea) set.
geocoding::PlacemarksOutcome place(std::optional<std::string> locality, std::optional<std::string> county = std::nullopt)
{
    geocoding::Placemark p;
    p.locality = std::move(locality);
    p.subAdministrativeArea = std::move(county);
    return std::vector<geocoding::Placemark>{p};
}

class LocationNamingTest : public ::testing::Test {
protected:
    FakePlaceServices fake;
};

TEST(LocationCandidateTest, IdentityEqualityAndKinds)
{
    const LocationCandidate park("Discovery Park", Kind::park);
    // An id is the kind, a colon, then the name; fromRawValue matches case exactly.
    EXPECT_EQ(park.id(), "park:Discovery Park");
    EXPECT_EQ(LocationCandidate("Seattle", Kind::city).id(), "city:Seattle");
    EXPECT_EQ(Kind::fromRawValue("city"), std::optional<Kind>(Kind::city));
    EXPECT_FALSE(Kind::fromRawValue("Park"));
    // Canonically equivalent names are equal and hash alike; case is not folded.
    const LocationCandidate composed("Caf\xC3\xA9", Kind::city);
    const LocationCandidate decomposed("Cafe\xCC\x81", Kind::city);
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<LocationCandidate>{}(composed), std::hash<LocationCandidate>{}(decomposed));
    EXPECT_FALSE(composed == LocationCandidate("caf\xC3\xA9", Kind::city));
    EXPECT_FALSE(composed == LocationCandidate("Caf\xC3\xA9", Kind::park));
}

TEST(LocationNamingSamplePoints, FirstLastMiddleMean)
{
    // An empty route gives no points; one point gives two copies of itself.
    EXPECT_TRUE(Naming::samplePoints({}).empty());
    const auto one = route(1);
    const auto p1 = Naming::samplePoints(one);
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(p1[0].latitude, p1[1].latitude);
    const auto r = route(5);
    const auto p5 = Naming::samplePoints(r);
    // For five points: first r[0], last r[4], middle r[2], and the mean, which lands on r[2]
    // because the points are evenly spaced.
    ASSERT_EQ(p5.size(), 4u);
    EXPECT_EQ(p5[0].latitude, r[0].coordinate.latitude);
    EXPECT_EQ(p5[1].latitude, r[4].coordinate.latitude);
    EXPECT_EQ(p5[2].latitude, r[2].coordinate.latitude);
    EXPECT_NEAR(p5[3].latitude, r[2].coordinate.latitude, 1e-12);
}

TEST_F(LocationNamingTest, CityOfAPlacemark)
{
    struct Case {
        geocoding::PlacemarksOutcome answer;
        std::optional<std::string> city;
    } cases[] = {
        {place("Seattle", "King County"), "Seattle"},
        {place(std::nullopt, "King County"), "King County"},
        // Presence decides, not emptiness: a present but empty text is the answer.
        {place("", "King County"), ""},
        {place(std::nullopt, ""), ""},
        {place(std::nullopt), std::nullopt},
        {std::vector<geocoding::Placemark>{}, std::nullopt},
        {FakePlaceServices::failure(), std::nullopt},
    };
    // Each case makes exactly one geocoder call and no pause, whatever the answer is.
    for (const Case& c : cases) {
        FakePlaceServices f;
        f.geocoder.answer = [&](geocoding::Coordinate) { return c.answer; };
        EXPECT_EQ(QCoro::waitFor(Naming::cityName(route(3), f.services)), c.city);
        EXPECT_EQ(f.geocoder.calls.size(), 1u);
        EXPECT_TRUE(f.pauses.empty());
    }
}

TEST_F(LocationNamingTest, EmptyRouteMakesNoRequest)
{
    EXPECT_FALSE(QCoro::waitFor(Naming::cityName({}, fake.services)));
    EXPECT_FALSE(QCoro::waitFor(Naming::bestLocationName({}, fake.services)));
    EXPECT_TRUE(QCoro::waitFor(Naming::locationCandidates({}, fake.services)).empty());
    EXPECT_TRUE(fake.geocoder.calls.empty());
    EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(LocationNamingTest, BestNameIsParkThenCity)
{
    fake.geocoder.answer = [](geocoding::Coordinate) { return place("Seattle"); };
    EXPECT_EQ(QCoro::waitFor(Naming::bestLocationName(route(4), fake.services)), "Seattle");
    // With four points, only the city is looked up: one geocoder call and no search.
    EXPECT_EQ(fake.geocoder.calls.size(), 1u); // four points: the city only
    EXPECT_TRUE(fake.search.queries.empty());

    FakePlaceServices park;
    park.geocoder.answer = [](geocoding::Coordinate) {
        auto p = FakePlaceServices::areas({"Cougar Mountain Regional Wildland Park", "Issaquah Alps Open Space"});
        return p;
    };
    EXPECT_EQ(QCoro::waitFor(Naming::bestLocationName(route(5), park.services)), "Issaquah Alps Open Space");

    FakePlaceServices none;
    none.geocoder.answer = [](geocoding::Coordinate) { return place("Bellevue"); };
    EXPECT_EQ(QCoro::waitFor(Naming::bestLocationName(route(5), none.services)), "Bellevue");
    // Five park lookups find no park, then the city lookup answers Bellevue.
    EXPECT_EQ(none.geocoder.calls.size(), 6u); // five park lookups, then the city
    EXPECT_EQ(none.search.queries.size(), 3u);
}

TEST_F(LocationNamingTest, CandidatesParksFirstEachNameOnce)
{
    const auto r = route(6);
    int call = 0;
    // call counts the geocoder answers: 1 to 5 serve the park lookups, 6 to 9 the city lookups.
    fake.geocoder.answer = [&](geocoding::Coordinate) -> geocoding::PlacemarksOutcome {
        ++call;
        if (call <= 5) return FakePlaceServices::areas({"Lake Sammamish State Park"}); // park lookups
        switch (call) {
        case 6: return place("Issaquah");
        case 7: return FakePlaceServices::failure();
        // This city is dropped because its name is already listed as a park, even though its kind
        // differs.
        case 8: return place("Lake Sammamish State Park"); // a city named like a listed park
        default: return place("Issaquah");
        }
    };
    const auto list = QCoro::waitFor(Naming::locationCandidates(r, fake.services));
    const std::vector<LocationCandidate> expected{{"Lake Sammamish State Park", Kind::park}, {"Issaquah", Kind::city}};
    // Issaquah from the sixth and ninth answers appears once; the failure at 7 adds nothing.
    EXPECT_EQ(list, expected);
    EXPECT_EQ(fake.geocoder.calls.size(), 9u);
    EXPECT_EQ(fake.pauses.size(), 9u); // five after the park lookups, four after the city lookups

    FakePlaceServices single;
    single.geocoder.answer = [](geocoding::Coordinate) { return place("Renton"); };
    const auto one = QCoro::waitFor(Naming::locationCandidates(route(1), single.services));
    EXPECT_EQ(one, std::vector<LocationCandidate>{LocationCandidate("Renton", Kind::city)});
    // For a single point, both calls are city lookups, each followed by cityLookupPause.
    EXPECT_EQ(single.geocoder.calls.size(), 2u);
    EXPECT_EQ(single.pauses, std::vector<std::chrono::milliseconds>(2, Naming::cityLookupPause));
}

} // namespace
