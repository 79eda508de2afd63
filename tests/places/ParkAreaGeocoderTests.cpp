/*
 * Tests ParkAreaGeocoder, which wraps a reverse geocoder and adds the names of park areas
 * containing a point, taken from an Overpass area query, to each placemark's areas of interest.
 * The tests run it against a loopback HTTP server or PlaceServiceStandIns, with an answer cache
 * and a RequestSpacer whose pause returns at once. They check the request body and User-Agent,
 * that a nearby point reuses a known answer, and that prepare batches several points into one
 * query. They also check that failures keep the wrapped answer and are not cached, and how
 * OverpassClient parses answers and builds queries.
 */
#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "places/ParkAreaGeocoder.h"
#include "support/LoopbackHttpServer.h"
#include "support/PlaceServiceStandIns.h"

using namespace ridgeloom;
using geocoding::Coordinate;
using geocoding::Placemark;
using geocoding::PlacemarksOutcome;

namespace {

// A place service that always answers with one placemark.
class OnePlace final : public geocoding::ReverseGeocoder {
public:
    Placemark placemark;

private:
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> doReverseGeocode(Coordinate) override
    {
        // The answer is built from a copy, so the field keeps its value whatever the caller does
        // with the returned placemark.
        Placemark copy = placemark;
        co_return PlacemarksOutcome(std::vector<Placemark>{copy});
    }
};

template <class T>
T run(QCoro::Task<T> task)
{
    // QCoro::waitFor runs a local event loop until the task completes, so coroutine APIs can be
    // called from plain test bodies.
    return QCoro::waitFor(std::move(task));
}

// Pause function for the RequestSpacer that finishes immediately, so spacing adds no real delay.
[[nodiscard]] QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

OverpassClient::Configuration overpassAt(const QUrl& endpoint, const QString& cacheDirectory)
{
    // Endpoint, the contact that ends up in the User-Agent header (checked in the first test), and
    // the folder for the client's own cache.
    return {endpoint, QStringLiteral("me@example.org"), cacheDirectory};
}

// Metres north of a latitude, in degrees.
double north(double latitude, double meters) { return latitude + meters / 111320.0; }

} // namespace

TEST(ParkAreaGeocoder, AddsTheParksThatContainThePoint)
{
    test::LoopbackHttpServer overpass;
    // The answer opens with a lookup marker for point 0, and the areas after it belong to that
    // point. The last area has no name and adds nothing, and Presidio, already in the placemark,
    // is not repeated.
    overpass.respondWith({200, R"({"elements":[{"type":"lookup","tags":{"index":"0"}},
        {"type":"area","tags":{"name":"Golden Gate Park","leisure":"park"}},
        {"type":"area","tags":{"name":"Presidio","boundary":"national_park"}},{"type":"area","tags":{"leisure":"park"}}]})"});
    QTemporaryDir cache;
    geocoding::GeocodingCache answers(QStringLiteral(":memory:"));
    // Zero spacing with noWait, so consecutive requests go out without delay.
    geocoding::RequestSpacer spacer(std::chrono::milliseconds(0), {}, noWait);
    OnePlace places;
    places.placemark.locality = "San Francisco";
    places.placemark.areasOfInterest = std::vector<std::string>{"Presidio"};
    ParkAreaGeocoder geocoder(places, overpassAt(overpass.baseUrl().resolved(QUrl("/api/interpreter")), cache.path()),
                              answers, spacer);
    std::vector<std::string> failures;
    // Collects each reported failure as text, to check it is reported exactly once.
    geocoder.setFailureReport([&](const std::string& what, const geocoding::GeocodingError& e) { failures.push_back(what + " failed: " + e.message); });

    const PlacemarksOutcome answer = run(geocoder.reverseGeocode({37.7694, -122.4862}));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ(answer->front().locality, "San Francisco");
    // The place service's own areas come first, then the new park names in answer order.
    EXPECT_EQ(answer->front().areasOfInterest, (std::vector<std::string>{"Presidio", "Golden Gate Park"}));
    ASSERT_EQ(overpass.requests().size(), 1u);
    const QByteArray body = overpass.requests().front().body;
    // The body is a form field named data holding the percent-encoded query, which starts with the
    // JSON output setting and holds an is_in clause for the point's latitude.
    EXPECT_TRUE(body.startsWith("data=%5Bout%3Ajson%5D")) << body.toStdString();
    EXPECT_TRUE(body.contains("is%5Fin%2837%2E76")) << body.toStdString();
    // The contact from the configuration is sent in the User-Agent header.
    EXPECT_EQ(overpass.requests().front().headers.value("user-agent"), QByteArray("Ridgeloom map-match (me@example.org)"));

    // Known now: no second query for the point or its neighbour 10 m away.
    ASSERT_TRUE(run(geocoder.reverseGeocode({north(37.7694, 10), -122.4862})));
    // 10 m is about 10 / 111320 ≈ 0.00009 degrees of latitude, close enough that the known answer
    // is reused and the count stays at one.
    EXPECT_EQ(overpass.requests().size(), 1u);

    // A failing area query leaves the place service's answer as it was, is told, and is not asked again at once.
    overpass.respondWith({500, "busy"});
    // A point far from the first, so Overpass must be asked again and now answers 500.
    const PlacemarksOutcome kept = run(geocoder.reverseGeocode({38.0, -122.0}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->front().areasOfInterest, (std::vector<std::string>{"Presidio"}));
    // Repeating the point right away sends nothing new: two requests in all, the success and the
    // one failure.
    ASSERT_TRUE(run(geocoder.reverseGeocode({38.0, -122.0})));
    EXPECT_EQ(overpass.requests().size(), 2u);
    EXPECT_EQ(failures, (std::vector<std::string>{"Park area query failed: Overpass HTTP 500"}));
}

TEST(ParkAreaGeocoder, FivePointsAreOneQueryAndFailuresAreNotKept)
{
    test::PlaceWorld world;
    // One park box; points from 37.89 to 37.92 N and 122.26 to 122.23 W are inside it.
    world.parks = {{"Tilden Regional Park", {37.89, -122.26, 37.92, -122.23}}};
    test::PlaceServiceStandIns services(world);
    QTemporaryDir cache;
    geocoding::GeocodingCache answers(QStringLiteral(":memory:"));
    geocoding::RequestSpacer spacer(std::chrono::milliseconds(0), {}, noWait);
    OnePlace places;
    ParkAreaGeocoder geocoder(places, overpassAt(services.overpassEndpoint(), cache.path()), answers, spacer);

    // Three points in the park (two of them in one cell), two outside.
    const std::vector<Coordinate> points{{37.90, -122.25}, {37.80, -122.25}, {37.91, -122.24}, {north(37.91, 5), -122.24},
                                         {37.70, -122.20}};
    // prepare asks for all points at once, before any lookup.
    run(geocoder.prepare(points));
    ASSERT_EQ(services.overpass.requests().size(), 1u);
    // Five points but four is_in clauses, because the two points 5 m apart share a cell.
    EXPECT_EQ(QUrl::fromPercentEncoding(services.overpass.requests()[0].body).count(QStringLiteral("is_in(")), 4);
    std::vector<bool> inPark;
    for (const Coordinate& c : points) {
        const PlacemarksOutcome answer = run(geocoder.reverseGeocode(c));
        // Lookups after prepare use the prepared answers; OnePlace's default placemark has no
        // areas, so only the park name can appear.
        inPark.push_back(answer->front().areasOfInterest == std::optional(std::vector<std::string>{"Tilden Regional Park"}));
    }
    EXPECT_EQ(inPark, (std::vector<bool>{true, false, true, true, false}));
    // Every cell is already known, so preparing again sends nothing.
    run(geocoder.prepare(points));
    EXPECT_EQ(services.overpass.requests().size(), 1u);

    // An answer without a point's marker is unreadable: nothing is kept and the next lookup asks again.
    test::LoopbackHttpServer broken;
    // No lookup marker, so the area belongs to no point and the whole answer is unreadable.
    broken.respondWith({200, R"({"elements":[{"type":"area","tags":{"name":"Somewhere Park"}}]})"});
    ParkAreaGeocoder failing(places, overpassAt(broken.baseUrl().resolved(QUrl("/api/interpreter")), cache.path()),
                             answers, spacer);
    const std::vector<Coordinate> elsewhere{{10.0, 10.0}};
    run(failing.prepare(elsewhere));
    // The failed query adds nothing, so areasOfInterest stays empty.
    EXPECT_FALSE(run(failing.reverseGeocode({10.0, 10.0}))->front().areasOfInterest);
    EXPECT_EQ(answers.count(), 4u); // the four cells of the first query
    run(failing.prepare(elsewhere));
    // Only two requests over these three calls, yet the second prepare still reaches the server:
    // the unreadable answer left nothing cached.
    EXPECT_EQ(broken.requests().size(), 2u);
}

TEST(ParkAreaGeocoder, AreaNamesOfEachPoint)
{
    using Names = std::vector<std::vector<std::string>>;
    // Elements after the marker with index i are point i's areas: the repeated A counts once and
    // the nameless area is skipped, so each of the two points gets {A}.
    EXPECT_EQ(OverpassClient::parseAreaNames(R"({"elements":[{"type":"lookup","tags":{"index":"0"}},{"tags":{"name":"A"}},
        {"tags":{"name":"A"}},{"tags":{}},{"type":"lookup","tags":{"index":"1"}},{"tags":{"name":"A"}}]})", 2),
              (Names{{"A"}, {"A"}}));
    // Markers may come in any order; point 1's marker is followed by no area, so its list is
    // empty.
    EXPECT_EQ(OverpassClient::parseAreaNames(R"({"elements":[{"type":"lookup","tags":{"index":"1"}},
        {"type":"lookup","tags":{"index":"0"}},{"tags":{"name":"B"}}]})", 2), (Names{{"B"}, {}}));
    // Besides the marked ones: text that is not JSON, JSON without elements, and a remark
    // reporting a runtime error even though a marker is present.
    const char* unreadable[] = {
        "<html>",
        R"({"remark":"x"})",
        R"({"elements":[{"type":"lookup","tags":{"index":"0"}}],"remark":"runtime error: timed out"})",
        R"({"elements":[{"tags":{"name":"A"}},{"type":"lookup","tags":{"index":"0"}}]})", // areas of no point
        R"({"elements":[{"type":"lookup","tags":{"index":"0"}}]})",                    // point 1 missing
        R"({"elements":[{"type":"lookup","tags":{"index":"2"}}]})",                    // no such point
    };
    for (const char* answer : unreadable) EXPECT_FALSE(OverpassClient::parseAreaNames(answer, 2)) << answer;

    // Coordinates are written in shortest form (1,2, not 1.0,2.0); each point's is_in result goes
    // into set .a, a lookup marker with its index is printed, then the named areas from that set
    // matching the leisure filter.
    const std::string query = OverpassClient::containingAreasQuery({{37.5, -122.25}, {1, 2}});
    EXPECT_EQ(query.rfind("[out:json][timeout:25];is_in(37.5,-122.25)->.a;make lookup index=\"0\";out;", 0), 0u) << query;
    EXPECT_NE(query.find("is_in(1,2)->.a;make lookup index=\"1\";out;(area.a[name][leisure~"), std::string::npos) << query;
}
