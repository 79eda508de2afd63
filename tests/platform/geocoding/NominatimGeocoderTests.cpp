/*
 * Tests NominatimGeocoder against a loopback HTTP server: how reverse, search and address answers
 * are read, which responses count as which kind of failure, how requests are formed, the answer
 * size limit, Retry-After, and the configuration read from UserDefaults. Requests pass through a
 * RequestSpacer whose clock only moves when it sleeps, so each wait it takes is recorded exactly
 * and no test really waits. The RequestSpacer tests check per-host spacing, how a quit ends a
 * pending wait, and spacing with the real timer.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include "platform/defaults/UserDefaults.h"
#include "platform/geocoding/NominatimGeocoder.h"
#include "platform/geocoding/RequestSpacer.h"
#include "support/LoopbackHttpServer.h"

using namespace ridgeloom;
using namespace ridgeloom::geocoding;
using ridgeloom::test::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

// A clock that only moves when the spacer sleeps, recording each wait.
struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> waits;
    // A gap of 1000 ms per host; the sleeper records each wait and then moves the clock by that
    // much, as a real sleep would.
    RequestSpacer spacer{1000ms, [this] { return now; }, [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
                             waits.push_back(d);
                             now += d;
                             co_return;
                         }};
};

class NominatimGeocoderTest : public ::testing::Test {
protected:
    // Each call builds a geocoder aimed at the test's server, with a 5 s timeout and the fixture's
    // spacer.
    NominatimGeocoder geocoder()
    {
        NominatimGeocoder::Configuration c;
        c.baseUrl = server.baseUrl();
        c.contactEmail = QStringLiteral("rides@example.org");
        c.timeoutMs = 5000;
        return NominatimGeocoder(c, time.spacer);
    }
    // Reads the last request, so at least one must have reached the server.
    QUrlQuery lastQuery() const
    {
        return QUrlQuery(QUrl(QString::fromUtf8(server.requests().back().target)).query());
    }

    LoopbackHttpServer server;
    FakeTime time;
};

TEST_F(NominatimGeocoderTest, ReverseAnswerGivesLocalityCountyAndAreas)
{
    // City wins over town when both are given; otherwise town, then village give the locality.
    const std::pair<const char*, const char*> cases[] = {
        {R"("city":"Oakland","town":"T")", "Oakland"}, {R"("town":"Orinda")", "Orinda"}, {R"("village":"Canyon")", "Canyon"}};
    auto g = geocoder();
    for (const auto& [address, locality] : cases) {
        server.respondWith({200, QByteArray(R"({"lat":"37.8","lon":"-122.2","category":"leisure","type":"park",)"
                                            R"("name":"Redwood Regional Park","address":{"leisure":"Redwood Regional Park",)"
                                            R"("natural":"Redwood Peak",)") +
                                     address + R"(,"county":"Alameda County"}})"});
        const auto answer = QCoro::waitFor(g.reverseGeocode({37.8, -122.2}));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->size(), 1u);
        const Placemark& p = answer->front();
        EXPECT_EQ(p.locality, locality);
        EXPECT_EQ(p.subAdministrativeArea, "Alameda County");
        // Areas of interest come from the address's leisure and natural entries, in that order.
        EXPECT_EQ(p.areasOfInterest, (std::vector<std::string>{"Redwood Regional Park", "Redwood Peak"}));
        ASSERT_TRUE(p.coordinate);
        EXPECT_EQ(p.coordinate->latitude, 37.8);
    }
    const auto& request = server.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.target.startsWith("/reverse?"));
    // The user agent carries the configured contact email.
    EXPECT_EQ(request.headers.value("user-agent"), "Ridgeloom geocoding (rides@example.org)");
    // These checks read the last of the three requests.
    EXPECT_EQ(lastQuery().queryItemValue("lat"), "37.8");
    EXPECT_EQ(lastQuery().queryItemValue("lon"), "-122.2");
    EXPECT_EQ(lastQuery().queryItemValue("format"), "jsonv2");
}

TEST_F(NominatimGeocoderTest, NothingHereIsAnEmptyAnswerAndFailuresAreFailures)
{
    auto g = geocoder();
    // An "error" object with status 200 means nothing is there: a successful, empty answer, not a
    // failure.
    server.respondWith({200, R"({"error":"Unable to geocode"})"});
    auto answer = QCoro::waitFor(g.reverseGeocode({0, 0}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());

    // The status is judged before the body: a 500 is an HTTP failure even with a readable body,
    // 429 is rate limiting, and a 200 that is HTML or whose address is not an object is
    // unreadable.
    const std::pair<LoopbackHttpServer::Response, GeocodingError::Kind> failures[] = {
        {{500, R"({"lat":"1","lon":"2","address":{"city":"X"}})"}, GeocodingError::Kind::http},
        {{429, ""}, GeocodingError::Kind::rateLimited},
        {{200, "<html>busy</html>", "text/html"}, GeocodingError::Kind::unreadable},
        {{200, R"({"address":"x"})"}, GeocodingError::Kind::unreadable},
    };
    for (const auto& [response, kind] : failures) {
        server.respondWith(response);
        answer = QCoro::waitFor(g.reverseGeocode({1, 2}));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, kind);
    }

    // Truncated JSON makes the search unreadable too.
    server.respondWith({200, "{"});
    const auto search = QCoro::waitFor(g.search("park", Region{{1, 2}, 10000, 10000}));
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().kind, GeocodingError::Kind::unreadable);
}

TEST_F(NominatimGeocoderTest, UnreachableServerIsATransferFailure)
{
    NominatimGeocoder::Configuration c;
    // A port nothing listens on, so the connection fails before any HTTP status.
    c.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unusedPort()));
    c.contactEmail = QStringLiteral("rides@example.org");
    NominatimGeocoder g(c, time.spacer);
    const auto answer = QCoro::waitFor(g.reverseGeocode({1, 2}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, GeocodingError::Kind::transfer);
}

TEST_F(NominatimGeocoderTest, SearchGivesNamedPointsOfInterestInTheRegion)
{
    // Of six results three are kept: the leisure park, the protected area and the park with an
    // empty name; the city and the street are dropped by category, and "No Place" by its
    // unreadable latitude.
    server.respondWith({200, R"([{"lat":"37.81","lon":"-122.18","category":"leisure","type":"park","name":"Huckleberry Preserve"},
        {"lat":"37.82","lon":"-122.19","category":"place","type":"city","name":"Oakland"},
        {"lat":"37.83","lon":"-122.2","category":"highway","type":"residential","name":"Park Blvd"},
        {"lat":"37.84","lon":"-122.21","category":"boundary","type":"protected_area","name":"Sibley Preserve"},
        {"lat":"37.85","lon":"-122.22","category":"leisure","type":"park","name":""},
        {"lat":"bad","lon":"-122.22","category":"leisure","type":"park","name":"No Place"}])"});
    auto g = geocoder();
    const auto answer = QCoro::waitFor(g.search("open space", Region{{37.8, -122.2}, 10000, 10000}));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 3u);
    EXPECT_EQ((*answer)[0].name, "Huckleberry Preserve");
    EXPECT_EQ((*answer)[0].coordinate, (Coordinate{37.81, -122.18}));
    EXPECT_EQ((*answer)[1].name, "Sibley Preserve");
    // An empty name comes back as no name.
    EXPECT_FALSE((*answer)[2].name);

    EXPECT_TRUE(server.requests().back().target.startsWith("/search?"));
    const QUrlQuery q = lastQuery();
    EXPECT_EQ(q.queryItemValue("q", QUrl::FullyDecoded), "open space");
    // bounded=1 keeps results inside the viewbox.
    EXPECT_EQ(q.queryItemValue("bounded"), "1");
    // 5 km each way: about 0.0449° of latitude and 0.0568° of longitude at 37.8° N.
    const QStringList box = q.queryItemValue("viewbox", QUrl::FullyDecoded).split(',');
    ASSERT_EQ(box.size(), 4);
    // The viewbox order is west, north, east, south: longitude -122.2 ∓ 0.0568 and latitude 37.8 ±
    // 0.0449.
    EXPECT_NEAR(box[0].toDouble(), -122.2568, 1e-3);
    EXPECT_NEAR(box[1].toDouble(), 37.8449, 1e-3);
    EXPECT_NEAR(box[2].toDouble(), -122.1432, 1e-3);
    EXPECT_NEAR(box[3].toDouble(), 37.7551, 1e-3);
}

TEST_F(NominatimGeocoderTest, AddressLookupGivesEveryKindOfPlaceUnbounded)
{
    // Towns and streets count here; a result whose position cannot be read has no location.
    server.respondWith({200, R"([{"lat":"bad","lon":"-105.27","category":"place","name":"Boulder"},
        {"lat":"40.015","lon":"-105.27","category":"place","type":"city","name":"Boulder"}])"});
    auto g = geocoder();
    // Unlike search, address lookup keeps places such as cities and keeps a result whose latitude
    // cannot be read, only without a coordinate.
    const auto answer = QCoro::waitFor(g.geocodeAddress("Boulder, Colorado"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 2u);
    EXPECT_FALSE((*answer)[0].coordinate);
    EXPECT_EQ((*answer)[1].coordinate, (Coordinate{40.015, -105.27}));
    const QUrlQuery q = lastQuery();
    EXPECT_TRUE(server.requests().back().target.startsWith("/search?"));
    EXPECT_EQ(q.queryItemValue("q", QUrl::FullyDecoded), "Boulder, Colorado");
    // No viewbox: the lookup is not limited to a region.
    EXPECT_FALSE(q.hasQueryItem("viewbox"));

    // An object, an array of a number and text that is not JSON are all unreadable.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray("[1]"), QByteArray("not json")}) {
        server.respondWith({200, body});
        const auto unreadable = QCoro::waitFor(g.geocodeAddress("Boulder"));
        ASSERT_FALSE(unreadable) << body.toStdString();
        EXPECT_EQ(unreadable.error().kind, GeocodingError::Kind::unreadable);
    }
}

TEST_F(NominatimGeocoderTest, RequestsToOneHostAreSpacedOneSecondApart)
{
    // Search gets an empty list and reverse gets "nothing here", both successes, so only the
    // spacing is under test.
    server.setHandler([](const LoopbackHttpServer::Request& r) -> LoopbackHttpServer::Response {
        return {200, r.target.startsWith("/search") ? "[]" : R"({"error":"Unable to geocode"})"};
    });
    auto g = geocoder();
    ASSERT_TRUE(QCoro::waitFor(g.reverseGeocode({1, 2})));
    EXPECT_TRUE(time.waits.empty()); // the first request goes at once
    time.now += 300ms;               // the answer took a while
    ASSERT_TRUE(QCoro::waitFor(g.search("park", Region{{1, 2}, 100, 100})));
    // The first request went at 0 and the clock stood at 300 ms, so the second waited 1000 - 300 =
    // 700 ms.
    EXPECT_EQ(time.waits, std::vector<std::chrono::milliseconds>{700ms});
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(NominatimGeocoderTest, AnAnswerOverTheLimitIsAFailureNeverAnEmptyPlace)
{
    NominatimGeocoder::Configuration c;
    c.baseUrl = server.baseUrl();
    // 1000 bytes, well under the body of more than 2000 bytes below.
    c.maxAnswerBytes = 1000;
    NominatimGeocoder g(c, time.spacer);
    server.respondWith({200, R"({"error":")" + QByteArray(2000, 'x') + R"("})"});
    const auto answer = QCoro::waitFor(g.reverseGeocode({1, 2}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, GeocodingError::Kind::unreadable);
    // Too long is unreadable with a message naming the limit, never read as "nothing here" even
    // though the body is an error object.
    EXPECT_EQ(answer.error().message, "the answer is larger than 1000 bytes");

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.conf")));
    // With no setting the limit is 1,000,000 bytes; 0.5 megabytes gives 500,000, so a megabyte
    // here is 1,000,000 bytes.
    EXPECT_EQ(NominatimGeocoder::Configuration::current(defaults).maxAnswerBytes, 1'000'000);
    defaults.setDouble(NominatimGeocoder::maxAnswerMegabytesKey, 0.5);
    EXPECT_EQ(NominatimGeocoder::Configuration::current(defaults).maxAnswerBytes, 500'000);
}

TEST_F(NominatimGeocoderTest, RetryAfterHoldsTheHostBackOrFailsAtOnceWhenLong)
{
    auto g = geocoder();
    LoopbackHttpServer::Response limited{429, ""};
    limited.headers.emplace_back("Retry-After", "60");
    server.respondWith(limited);
    // A 429 with Retry-After 60 fails as rate limited and holds the host back.
    auto answer = QCoro::waitFor(g.reverseGeocode({1, 2}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, GeocodingError::Kind::rateLimited);
    server.respondWith({200, R"({"error":"Unable to geocode"})"});
    ASSERT_TRUE(QCoro::waitFor(g.reverseGeocode({1, 2})));
    EXPECT_EQ(time.waits, std::vector<std::chrono::milliseconds>{60s}); // the pause, not one second

    limited.headers = {{"Retry-After", "3600"}};
    server.respondWith(limited);
    // A 3600 s Retry-After also fails; the request after it is refused at once without reaching
    // the server, its message starting with the retry notice.
    ASSERT_FALSE(QCoro::waitFor(g.reverseGeocode({1, 2})));
    const size_t sent = server.requests().size();
    answer = QCoro::waitFor(g.reverseGeocode({1, 2}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, GeocodingError::Kind::rateLimited);
    EXPECT_EQ(answer.error().message.rfind("HTTP 429 (rate limited): retry in ", 0), 0u);
    EXPECT_EQ(server.requests().size(), sent); // nothing went out
}

TEST(RequestSpacerTest, QueuesCallersPerHost)
{
    FakeTime time;
    // First turn for host a at time 0: no wait.
    QCoro::waitFor(time.spacer.waitForTurn("a:443"));
    QCoro::waitFor(time.spacer.waitForTurn("b:443")); // another host goes at once
    EXPECT_TRUE(time.waits.empty());
    // Host a was last used at 0 and the clock still reads 0, so this waits 1000 ms; the next, at
    // 1000 ms, waits 1000 ms again, leaving the clock at 2000 ms.
    QCoro::waitFor(time.spacer.waitForTurn("a:443"));
    QCoro::waitFor(time.spacer.waitForTurn("a:443"));
    EXPECT_EQ(time.waits, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
    // At 7000 ms the last turn of a was 5000 ms ago, more than the gap, so no wait is added.
    time.now += 5s;
    QCoro::waitFor(time.spacer.waitForTurn("a:443"));
    EXPECT_EQ(time.waits.size(), 2u);
}

// The quit (RunsInProgress::stopAll) ends a wait for the next turn at once, and the request that waited for it is
// not sent. The clock stands still, so only the quit can end the wait.
TEST(RequestSpacerTest, TheQuitEndsTheWaitAndNothingIsSent)
{
    QuitState quit;
    RunsInProgress runs(quit);
    std::chrono::steady_clock::time_point now{};
    int sleepsAfterTheQuit = 0;
    // Before the quit it sleeps on `runs` for an hour, which only stopAll can end, since the clock
    // never moves on its own.
    const RequestSpacer::Sleeper sleeper = [&](std::chrono::milliseconds wait) -> QCoro::Task<void> {
        if (runs.isStopping()) {
            // A wait the quit did not end would sleep again: the clock moves on here, so that it ends all the same.
            ++sleepsAfterTheQuit;
            now += wait;
            co_return;
        }
        co_await runs.sleep(std::chrono::hours(1));
    };
    // Passing `runs` lets the spacer see the quit, as quitting() shows below.
    RequestSpacer spacer{1000ms, [&] { return now; }, sleeper, runs};
    LoopbackHttpServer server;
    server.respondWith({200, QByteArray(R"({"error":"Unable to geocode"})")});
    NominatimGeocoder::Configuration c;
    c.baseUrl = server.baseUrl();
    NominatimGeocoder geocoder(c, spacer);

    ASSERT_TRUE(QCoro::waitFor(geocoder.reverseGeocode({37.8, -122.2}))); // its turn at once
    ASSERT_EQ(server.requests().size(), 1u);
    // This lookup needs the next turn, 1000 ms after the first, so it waits in the sleeper.
    auto waiting = geocoder.reverseGeocode({37.9, -122.2}); // waits for the next turn
    EXPECT_FALSE(spacer.quitting());
    // Stopping with no grace period.
    runs.stopAll(0ms);
    EXPECT_TRUE(spacer.quitting());
    const auto answer = QCoro::waitFor(std::move(waiting));
    EXPECT_FALSE(answer);
    // No sleep after the quit: the spacer gave up the turn instead of waiting again.
    EXPECT_EQ(sleepsAfterTheQuit, 0);
    EXPECT_EQ(server.requests().size(), 1u); // nothing went out
}

TEST(RequestSpacerTest, RealTimerKeepsTheSpacing)
{
    // Default clock and sleeper, so real time passes.
    RequestSpacer spacer(1000ms);
    const auto start = std::chrono::steady_clock::now();
    QCoro::waitFor(spacer.waitForTurn("h:80"));
    QCoro::waitFor(spacer.waitForTurn("h:80"));
    // The second turn on h:80 came at least the 1000 ms gap after the first.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

} // namespace

namespace {

TEST(NominatimGeocoderConfiguration, HttpsByDefaultAndFromSettings)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.conf")));
    // Empty settings give the public Nominatim host over https and the built-in contact email.
    auto c = NominatimGeocoder::Configuration::current(defaults);
    EXPECT_EQ(c.baseUrl, QUrl(QStringLiteral("https://nominatim.openstreetmap.org")));
    EXPECT_EQ(c.contactEmail, QString::fromLatin1(NominatimGeocoder::defaultContactEmail));

    defaults.setString(NominatimGeocoder::baseURLKey, QStringLiteral("https://geo.example.org/nominatim"));
    defaults.setString(NominatimGeocoder::contactEmailKey, QStringLiteral("me@example.org"));
    c = NominatimGeocoder::Configuration::current(defaults);
    EXPECT_EQ(c.baseUrl, QUrl(QStringLiteral("https://geo.example.org/nominatim")));
    EXPECT_EQ(c.contactEmail, QStringLiteral("me@example.org"));

    // An ftp base URL is not used as given: the scheme comes back as https.
    defaults.setString(NominatimGeocoder::baseURLKey, QStringLiteral("ftp://geo.example.org"));
    EXPECT_EQ(NominatimGeocoder::Configuration::current(defaults).baseUrl.scheme(), QStringLiteral("https"));
}

} // namespace
