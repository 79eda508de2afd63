/*
 * Tests ParkAreaGeocoder with a loopback HTTP server answering the area queries and a fixed place
 * service underneath. The first test checks the merged area names, the request body and its
 * User-Agent, and that a failing area query keeps the place service's own answer. The second test
 * checks OverpassClient::parseAreaNames on its own.
 */
#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "analysis/ParkAreaGeocoder.h"
#include "support/LoopbackHttpServer.h"

using namespace ridgeloom;
using geocoding::Coordinate;
using geocoding::Placemark;
using geocoding::PlacemarksOutcome;

namespace {

// A place service that always answers with one placemark.
class OnePlace final : public geocoding::ReverseGeocoder {
public:
    Placemark placemark;
    QCoro::Task<PlacemarksOutcome> reverseGeocode(Coordinate) override
    {
        // Each call answers with a copy, so the test may change `placemark` between calls.
        Placemark copy = placemark;
        co_return PlacemarksOutcome(std::vector<Placemark>{copy});
    }
};

template <class T>
T run(QCoro::Task<T> task)
{
    // Blocks until the coroutine finishes, so each test reads the answer synchronously.
    return QCoro::waitFor(std::move(task));
}

QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

} // namespace

TEST(ParkAreaGeocoder, AddsTheParksThatContainThePoint)
{
    test::LoopbackHttpServer overpass;
    overpass.respondWith({200, R"({"elements":[{"type":"area","tags":{"name":"Golden Gate Park","leisure":"park"}},
        {"type":"area","tags":{"name":"Presidio","boundary":"national_park"}},{"type":"area","tags":{"leisure":"park"}}]})"});
    QTemporaryDir cache;
    OverpassClient::Configuration config{QUrl(overpass.baseUrl().toString() + QStringLiteral("/api/interpreter")),
                                         QStringLiteral("me@example.org"), cache.path()};
    // With zero spacing and a wait that returns at once, the test never pauses between requests.
    geocoding::RequestSpacer spacer(std::chrono::milliseconds(0), {}, noWait);
    OnePlace places;
    places.placemark.locality = "San Francisco";
    places.placemark.areasOfInterest = std::vector<std::string>{"Presidio"};
    ParkAreaGeocoder geocoder(places, config, spacer);

    const PlacemarksOutcome answer = run(geocoder.reverseGeocode({37.7694, -122.4862}));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ(answer->front().locality, "San Francisco");
    // Park names from the area query follow the place service's own. Presidio, already present, is
    // kept once, and the nameless third area adds nothing.
    EXPECT_EQ(answer->front().areasOfInterest, (std::vector<std::string>{"Presidio", "Golden Gate Park"}));
    ASSERT_EQ(overpass.requests().size(), 1u);
    const QByteArray body = overpass.requests().front().body;
    // The body is form-encoded: it starts with the [out:json] setting, and the point appears
    // percent-encoded inside an is_in query.
    EXPECT_TRUE(body.startsWith("data=%5Bout%3Ajson%5D")) << body.toStdString();
    EXPECT_TRUE(body.contains("is%5Fin%2837%2E7694%2C%2D122%2E4862%29")) << body.toStdString();
    EXPECT_EQ(overpass.requests().front().headers.value("user-agent"), QByteArray("Ridgeloom map-match (me@example.org)"));

    // A failing area query leaves the place service's answer as it was.
    overpass.respondWith({500, "busy"});
    const PlacemarksOutcome kept = run(geocoder.reverseGeocode({37.7694, -122.4862}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->front().areasOfInterest, (std::vector<std::string>{"Presidio"}));
}

TEST(ParkAreaGeocoder, AreaNamesFromTheAnswer)
{
    // A duplicate name comes back once and an element without a name is skipped. Text that is not
    // JSON, or JSON without elements, gives no list.
    EXPECT_EQ(OverpassClient::parseAreaNames(R"({"elements":[{"tags":{"name":"A"}},{"tags":{"name":"A"}},{"tags":{}}]})"),
              (std::vector<std::string>{"A"}));
    EXPECT_FALSE(OverpassClient::parseAreaNames("<html>"));
    EXPECT_FALSE(OverpassClient::parseAreaNames(R"({"remark":"x"})"));
}
