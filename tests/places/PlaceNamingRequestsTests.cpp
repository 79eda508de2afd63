// How many requests naming a place costs against the public services, and that the answer cache changes
// no name: two loopback services that count what they are sent, the real geocoder, area geocoder and cache.
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "places/LocationNamingService.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "support/PlaceNamingStack.h"

using namespace ridgeloom;
using namespace std::chrono_literals;

namespace {

constexpr double lat0 = 37.85;
constexpr double lon0 = -122.20;
constexpr double metersPerDegree = 111320.0;

geocoding::Coordinate at(double eastMeters, double northMeters)
{
    return {lat0 + northMeters / metersPerDegree, lon0 + eastMeters / (metersPerDegree * std::cos(lat0 * M_PI / 180.0))};
}

geocoding::Bounds box(double west, double south, double east, double north)
{
    const auto sw = at(west, south);
    const auto ne = at(east, north);
    return {sw.latitude, sw.longitude, ne.latitude, ne.longitude};
}

// A town in the middle, a regional park to the north-east, an open space known only to the search to the
// south-west, a county all around.
test::PlaceWorld world()
{
    test::PlaceWorld w;
    w.towns = {{"Oakville", box(-3000, -3000, 3000, 3000)}};
    w.county = "Contra Costa County";
    w.parks = {{"Tilden Regional Park", box(4000, 4000, 9000, 9000)}};
    w.pointsOfInterest = {{"Briones Open Space", "open space", at(-6000, -6000)},
                          {"Oakville Skate Park", "park", at(0, 500)}};
    return w;
}

// `n` points from (x0, y0) to (x1, y1) over a hill in the middle.
std::vector<RoutePoint> line(size_t n, double x0, double y0, double x1, double y1)
{
    std::vector<RoutePoint> route;
    for (size_t i = 0; i < n; ++i) {
        const double f = n > 1 ? double(i) / double(n - 1) : 0.0;
        const auto c = at(x0 + f * (x1 - x0), y0 + f * (y1 - y0));
        route.push_back({Uuid::random(), {c.latitude, c.longitude}, 100.0 + 300.0 * std::sin(f * M_PI), Date(double(i))});
    }
    return route;
}

[[nodiscard]] QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

// The place services of the app over the stand-ins, with or without the answer cache, spaced and paused
// without waiting.
struct Stack {
    Stack(test::PlaceServiceStandIns& standIns, geocoding::GeocodingCache* cache)
        : stack(standIns, cache, spacer, [this](std::chrono::milliseconds) {
              ++pauses;
              return noWait(0ms);
          })
    {
    }
    ParkDetectionService::Services& operator*() { return stack.services(); }

    geocoding::RequestSpacer spacer{0ms, {}, noWait};
    int pauses = 0;
    test::PlaceNamingStack stack;
};

// The names batch geocoding and re-geocoding of the selected activity choose.
struct Names {
    std::optional<std::string> batch;
    std::optional<std::string> best;
    friend bool operator==(const Names&, const Names&) = default;
};

Names namesOf(const std::vector<RoutePoint>& route, ParkDetectionService::Services& services)
{
    Names names;
    names.batch = QCoro::waitFor(ParkDetectionService::detectPark(route, services));
    if (!names.batch) names.batch = QCoro::waitFor(LocationNamingService::cityName(route, services));
    names.best = QCoro::waitFor(LocationNamingService::bestLocationName(route, services));
    return names;
}

TEST(PlaceNamingRequests, CityNameSendsOneLookupAndNoAreaQuery)
{
    test::PlaceServiceStandIns standIns(world());
    geocoding::GeocodingCache cache(QStringLiteral(":memory:"));
    Stack stack(standIns, &cache);
    EXPECT_EQ(QCoro::waitFor(LocationNamingService::cityName(line(100, -1000, 0, 1000, 0), *stack)), "Oakville");
    EXPECT_EQ(standIns.nominatim.requests().size(), 1u);
    EXPECT_EQ(standIns.overpass.requests().size(), 0u);
}

TEST(PlaceNamingRequests, TheAreasOfFiveLookupPointsAreOneQuery)
{
    test::PlaceWorld w = world();
    w.parks.clear();
    test::PlaceServiceStandIns standIns(w);
    Stack stack(standIns, nullptr);
    EXPECT_FALSE(QCoro::waitFor(ParkDetectionService::detectParkByGeocoding(line(200, -2000, -2000, 2000, 2500), *stack)));
    EXPECT_EQ(standIns.nominatim.requests().size(), 5u);
    ASSERT_EQ(standIns.overpass.requests().size(), 1u);
    // The centroid, the farthest point and the summit's cell, where the three highest points lie.
    EXPECT_EQ(QUrl::fromPercentEncoding(standIns.overpass.requests()[0].body).count(QStringLiteral("is_in(")), 3);
}

TEST(PlaceNamingRequests, TheCacheChangesNoNameAndARepeatedRunSendsNothing)
{
    const struct {
        const char* what;
        std::vector<RoutePoint> route;
        Names expected;
    } cases[] = {
        {"through the regional park", line(300, 5000, 5000, 8000, 7000), {"Tilden Regional Park", "Tilden Regional Park"}},
        {"near the open space", line(300, -7000, -5000, -4500, -7500), {"Briones Open Space", "Briones Open Space"}},
        {"in town, a skate park is no park", line(300, -1500, -1500, 1500, 1000), {"Oakville", "Oakville"}},
        {"out in the county", line(300, -9000, 9000, -12000, 12000), {"Contra Costa County", "Contra Costa County"}},
        {"four points: city only", line(4, 5000, 5000, 5500, 5500), {"Contra Costa County", "Contra Costa County"}},
        {"the first route again", line(300, 5000, 5000, 8000, 7000), {"Tilden Regional Park", "Tilden Regional Park"}},
    };

    test::PlaceServiceStandIns uncachedServices(world());
    std::vector<Names> uncached;
    for (const auto& c : cases) {
        Stack stack(uncachedServices, nullptr); // nothing survives from one route to the next
        uncached.push_back(namesOf(c.route, *stack));
        EXPECT_EQ(uncached.back(), c.expected) << c.what;
    }

    test::PlaceServiceStandIns cachedServices(world());
    QTemporaryDir dir;
    geocoding::GeocodingCache cache(dir.filePath(QStringLiteral("answers.sqlite")));
    for (int run = 0; run < 2; ++run) {
        Stack stack(cachedServices, &cache);
        const size_t before = cachedServices.requests();
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(namesOf(cases[i].route, *stack), uncached[i]) << cases[i].what << ", run " << run;
        if (run == 0) EXPECT_LT(cachedServices.requests() * 2, uncachedServices.requests()) << "first run";
        else EXPECT_EQ(cachedServices.requests(), before) << "second run";
        // Pauses follow lookups that asked the services only.
        if (run == 0) EXPECT_GT(stack.pauses, 0);
        else EXPECT_EQ(stack.pauses, 0);
    }
}

// The app's own services: through the answer cache in the cache folder, no area query for a city, and
// failures logged under "Geocode". (Made once per process, so this is the only test that uses them.)
TEST(StandardPlaceServices, KeepAnswersAndLogFailures)
{
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    test::LoopbackHttpServer nominatim;
    test::LoopbackHttpServer overpass;
    nominatim.respondWith({503, "down for maintenance"});
    UserDefaults::shared().setString(QStringLiteral("geocoderBaseURL"), nominatim.baseUrl().toString());
    UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), overpass.baseUrl().toString());
    ParkDetectionService::Services& services = ParkDetectionService::Services::standard();
    UserDefaults::shared().remove(QStringLiteral("geocoderBaseURL"));
    UserDefaults::shared().remove(QStringLiteral("overpassBaseURL"));

    const auto route = line(50, -1000, 0, 1000, 0);
    EXPECT_FALSE(QCoro::waitFor(LocationNamingService::cityName(route, services)));
    nominatim.respondWith({200, R"({"lat":"37.85","lon":"-122.2","address":{"town":"Oakville"}})"});
    EXPECT_EQ(QCoro::waitFor(LocationNamingService::cityName(route, services)), "Oakville");
    EXPECT_EQ(QCoro::waitFor(LocationNamingService::cityName(route, services)), "Oakville");
    EXPECT_EQ(nominatim.requests().size(), 2u);
    EXPECT_EQ(overpass.requests().size(), 0u);
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("cache/Ridgeloom/geocoding-cache.sqlite"))));

    PersistentLogger& logger = PersistentLogger::shared();
    logger.waitUntilIdle();
    QByteArray logged;
    for (const auto& [platform, path] : logger.allLogFiles()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) logged += file.readAll();
    }
    EXPECT_TRUE(logged.contains("Geocode")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Reverse geocoding failed: HTTP 503")) << logged.toStdString();
}

} // namespace
