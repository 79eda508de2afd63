/*
 * Tests the Overpass client. It builds a padded bounding box, the query text, a locale-independent
 * cache file name, and a form body that encodes everything except letters and digits. Fetches are
 * checked against a loopback server: they post the query, cache non-empty answers, return error
 * texts, and honour size limits, deadlines, cancellation and Retry-After hold-back. Cache files
 * that give no way count as absent. The parser keeps a repeated key's last value and can be
 * stopped at each check. The fixture extends FreshDataHome, so the default cache directory lies in
 * each test's own data folder.
 */
#include "osm/OverpassClient.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <clocale>

#include "osm/OsmTestSupport.h"
#include "support/StopAtEachCheck.h"

using namespace ridgeloom;
using namespace ridgeloom::OverpassClient;
using ridgeloom::test::LoopbackHttpServer;

namespace {

class OverpassClientTest : public test::FreshDataHome {
protected:
    // A configuration aimed at the loopback server, caching in this test's data folder.
    Configuration config() const
    {
        Configuration c;
        QUrl url = server.baseUrl();
        // Requests go to the loopback server's /api/interpreter, which the tests check as the
        // request target.
        url.setPath(QStringLiteral("/api/interpreter"));
        c.endpoint = url;
        c.contactEmail = QStringLiteral("tests@example.org");
        // The default cache directory follows the per-test data home, as the path check in the
        // fetch test confirms.
        c.cacheDirectory = defaultCacheDirectory();
        return c;
    }
    // waitFor runs the fetch coroutine to completion, so the tests stay synchronous.
    FetchOutcome fetch(const Box& box) { return QCoro::waitFor(fetchWays(box, config())); }
    QStringList cacheFiles() const { return QDir(defaultCacheDirectory()).entryList(QDir::Files); }

    LoopbackHttpServer server;
    // The same box that bbox gives for the example route, so its cache file name matches the
    // expected one.
    const Box box{51.498203377650015, -0.13288610412524807, 51.50279662234998, -0.12411389587475194};
};

TEST(OverpassClientBox, ExampleRouteGivesBoxQueryAndFileName)
{
    // Two route points, padded by 200 m on each side.
    const Box b = bbox({{51.5, -0.13}, {51.501, -0.127}}, 200);
    EXPECT_EQ(b.south, 51.498203377650015);
    EXPECT_EQ(b.west, -0.13288610412524807);
    EXPECT_EQ(b.north, 51.50279662234998);
    EXPECT_EQ(b.east, -0.12411389587475194);
    const std::string q = queryText(b);
    const std::string tail = "(51.498203377650015,-0.13288610412524807,51.50279662234998,-0.12411389587475194);out geom;";
    ASSERT_GE(q.size(), tail.size());
    EXPECT_EQ(q.substr(q.size() - tail.size()), tail);
    // Only the box and the output clause vary; everything before them has a fixed length.
    EXPECT_EQ(q.size() - tail.size(), 175u);
    // Each edge is rounded to five decimals, for example 51.498203… becomes 51.49820.
    EXPECT_EQ(cacheFileName(b), "bbox_51.49820_-0.13289_51.50280_-0.12411.json");
}

TEST(OverpassClientBox, FileNameIgnoresACommaDecimalLocale)
{
    // The current locale is saved and restored before the expectations run, so a failure can't
    // leave later tests in a comma-decimal locale.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    const Box b = bbox({{51.5, -0.13}, {51.501, -0.127}}, 200);
    const std::string name = cacheFileName(b);
    const std::string query = queryText(b);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(name, "bbox_51.49820_-0.13289_51.50280_-0.12411.json");
    // The query keeps full precision with dots even under the German locale.
    EXPECT_NE(query.find("(51.498203377650015,-0.13288610412524807,"), std::string::npos);
}

TEST(OverpassClientBox, SinglePointAndEmptyList)
{
    // The 200 m margin in degrees of latitude, the per-degree distance this test assumes.
    const double p = 200.0 / 111320.0;
    const Box one = bbox({{10.0, 20.0}}, 200);
    EXPECT_NEAR(one.north - 10.0, p, 1e-12);
    EXPECT_NEAR(10.0 - one.south, p, 1e-12);
    // The east margin times metres per degree of longitude at latitude 10 gives back 200 m.
    EXPECT_NEAR((one.east - 20.0) * Geo::metersPerDegreeLongitude(10.0), 200.0, 1e-6);

    // With no points, the box starts inverted (south 90, north -90, west 180, east -180) and is
    // then padded. The result is an empty, inside-out box.
    const Box none = bbox({}, 200);
    EXPECT_NEAR(none.south, 90 - p, 1e-12);
    EXPECT_NEAR(none.north, -90 + p, 1e-12);
    EXPECT_NEAR(none.west, 180 - p, 1e-12);
    EXPECT_NEAR(none.east, -180 + p, 1e-12);
}

TEST(OverpassClientBox, FormBodyKeepsOnlyLettersAndDigits)
{
    const std::string body = formBody(queryText(Box{}));
    const std::string prefix = "data=%5Bout%3Ajson%5D%5Btimeout%3A25%5D%3Bway%5B%22highway%22%7E%22path%7Cfootway";
    EXPECT_EQ(body.substr(0, prefix.size()), prefix);
    // Even -, _, . and ~ are percent-encoded. é becomes its two UTF-8 bytes.
    EXPECT_EQ(formBody("a-b_c.d~é"), "data=a%2Db%5Fc%2Ed%7E%C3%A9");
}

TEST_F(OverpassClientTest, FetchPostsTheQueryCachesTheAnswerAndNeverAsksTwice)
{
    const std::vector<OSMWay> ways = {test::eastWestWay("Elm Street", 0, 0, 100), test::eastWestWay("Oak Ave", 100, 0, 50)};
    server.respondWith({200, test::overpassAnswer(ways)});

    auto first = fetch(box);
    ASSERT_TRUE(first) << first.error().localizedDescription();
    EXPECT_EQ(first.value().source, "Overpass (fetched)");
    ASSERT_EQ(first.value().ways.size(), 2u);
    EXPECT_EQ(first.value().ways[0].name, "Elm Street");
    // 0 to 100 m at 25 m steps gives 5 nodes.
    EXPECT_EQ(first.value().ways[0].coords.size(), 5u);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/interpreter");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    // The user agent carries the configured contact from config().
    EXPECT_EQ(request.headers.value("user-agent"), "Ridgeloom map-match (tests@example.org)");
    EXPECT_EQ(request.body.toStdString(), formBody(queryText(box)));

    EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("bbox_51.49820_-0.13289_51.50280_-0.12411.json")});
    EXPECT_EQ(QDir(defaultCacheDirectory()).absolutePath(), dataHome() + QStringLiteral("/Ridgeloom/osm-cache"));

    // The second fetch is answered from the cache file, and the server's request count stays at 1.
    auto second = fetch(box);
    ASSERT_TRUE(second);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(second.value().source, "app cache");
    ASSERT_EQ(second.value().ways.size(), 2u);
    EXPECT_EQ(second.value().ways[1].name, "Oak Ave");
    EXPECT_EQ(second.value().ways[1].coords[2].lon, ways[1].coords[2].lon);
}

TEST_F(OverpassClientTest, FailingAnswersGiveTheirTextsAndWriteNothing)
{
    struct Case {
        int status;
        QByteArray body;
        std::string description;
    };
    // A 429 fails even with a valid body. A remark in a 200 answer becomes the error text. HTML, a
    // missing elements array and a non-object element all count as unreadable.
    const Case cases[] = {
        {429, test::overpassAnswer({test::eastWestWay("Elm Street", 0, 0, 100)}), "Overpass HTTP 429 (rate limited)"},
        {500, "", "Overpass HTTP 500"},
        {200, R"({"elements":[],"remark":"runtime error: Query timed out"})", "Overpass: runtime error: Query timed out"},
        {200, "<html>busy</html>", "Overpass returned unreadable data"},
        {200, R"({"version":0.6})", "Overpass returned unreadable data"},
        {200, R"({"elements":[1]})", "Overpass returned unreadable data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        server.respondWith({c.status, c.body});
        auto outcome = fetch(box);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(std::holds_alternative<OverpassError>(outcome.error().error));
        EXPECT_EQ(outcome.error().localizedDescription(), c.description);
        // No failed answer leaves a cache file.
        EXPECT_TRUE(cacheFiles().isEmpty());
    }
}

TEST_F(OverpassClientTest, AnEmptyAnswerSucceedsWritesNoFileAndIsAskedAgain)
{
    // The same response serves both requests. An empty answer is a success but isn't cached, so
    // the second fetch asks again.
    server.respondWith({200, R"({"elements":[]})"});
    for (int i = 0; i < 2; ++i) {
        auto outcome = fetch(box);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome.value().ways.empty());
        EXPECT_EQ(outcome.value().source, "Overpass (fetched)");
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(OverpassClientTest, ServerDownIsATransferError)
{
    Configuration c = config();
    // No server listens on this port. The failure is a TransferError rather than an OverpassError,
    // and its description is just required to be non-empty.
    c.endpoint.setPort(LoopbackHttpServer::unusedPort());
    auto outcome = QCoro::waitFor(fetchWays(box, c));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(std::holds_alternative<TransferError>(outcome.error().error));
    EXPECT_FALSE(outcome.error().localizedDescription().empty());
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(OverpassClientTest, AnAnswerOverTheLimitOrPastTheDeadlineOrCancelledIsAnError)
{
    Configuration c = config();
    c.maxAnswerBytes = 10'000;
    // The body is over 20,000 bytes against a 10,000-byte limit.
    server.respondWith({200, R"({"elements":[)" + QByteArray(20'000, ' ') + "]}"});
    auto outcome = QCoro::waitFor(fetchWays(box, c));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().localizedDescription(), "Overpass: the answer is larger than 10000 bytes");

    LoopbackHttpServer::Response slow{200, R"({"elements":[]})"};
    // The answer is trickled out, so the 300 ms deadline passes before it is complete.
    slow.trickleMs = 200;
    server.respondWith(slow);
    c = config();
    c.deadlineMs = 300;
    outcome = QCoro::waitFor(fetchWays(box, c));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().localizedDescription(), "Overpass: no complete answer in time");

    c = config();
    // Cancelled before the fetch starts, which gives "cancelled" and no file.
    c.cancellation.cancel();
    outcome = QCoro::waitFor(fetchWays(box, c));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().localizedDescription(), "Overpass: cancelled");
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(OverpassClientTest, RetryAfterKeepsRequestsFromTheServerUntilItPasses)
{
    // A fake clock starts an hour after the steady clock's epoch. The lambda captures now by
    // reference, so advancing now moves the client's time.
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    Configuration c = config();
    c.clock = [&now] { return now; };
    const auto fetchNow = [&] { return QCoro::waitFor(fetchWays(box, c)); };

    LoopbackHttpServer::Response limited{429, ""};
    limited.headers.emplace_back("Retry-After", "1");
    server.respondWith(limited);
    auto outcome = fetchNow();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().localizedDescription(), "Overpass HTTP 429 (rate limited)");
    server.respondWith({200, test::overpassAnswer({test::eastWestWay("Elm Street", 0, 0, 100)})});
    // 999 ms into a one-second Retry-After, the fetch fails with the earlier 429 text and never
    // reaches the server.
    now += std::chrono::milliseconds(999);
    outcome = fetchNow();
    ASSERT_FALSE(outcome); // held back: not even asked
    EXPECT_EQ(outcome.error().localizedDescription(), "Overpass HTTP 429 (rate limited)");
    EXPECT_EQ(server.requests().size(), 1u);
    // At exactly 1000 ms the hold-back ends, and the request goes out and succeeds.
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(fetchNow());
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(OverpassClientTest, CacheFilesThatGiveNoWayCountAsAbsent)
{
    server.respondWith({200, R"({"elements":[]})"});
    const QString path = QDir(defaultCacheDirectory()).filePath(QString::fromStdString(cacheFileName(box)));
    ASSERT_TRUE(QDir().mkpath(defaultCacheDirectory()));
    auto writeFile = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // An empty array, a way without coordinates, and broken JSON each give no way. Each fetch goes
    // to the server, three requests in all.
    for (const QByteArray& bytes : {QByteArray("[]"), QByteArray(R"([{"name":"x"}])"), QByteArray("{not json")}) {
        writeFile(bytes);
        ASSERT_TRUE(fetch(box));
    }
    EXPECT_EQ(server.requests().size(), 3u);

    // A null name with one coordinate is a usable way, so this file is served and the request
    // count stays at 3.
    writeFile(R"([{"name":null,"coords":[[51.5,-0.13]]}])");
    auto outcome = fetch(box);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(outcome.value().source, "app cache");
    ASSERT_EQ(outcome.value().ways.size(), 1u);
    EXPECT_FALSE(outcome.value().ways[0].name);
    EXPECT_EQ(outcome.value().ways[0].coords.size(), 1u);
}

TEST(OverpassClientParse, ElementsAreFilteredAsTheyCome)
{
    // The node is skipped. The unnamed "path" way and the ways named One Point and Mixed give
    // nothing. In Kept, the point without a latitude is skipped and two points remain.
    const std::string body = R"({"remark":"partial","elements":[
        {"type":"node","id":1,"lat":1,"lon":2},
        {"type":"way","tags":{"name":"One Point"},"geometry":[{"lat":1,"lon":2},{"lat":"x","lon":3}]},
        {"type":"way","tags":{"highway":"path"},"geometry":[{"lat":1,"lon":2},{"lat":1,"lon":3}]},
        {"type":"way","tags":{"name":"Mixed"},"geometry":[{"lat":1,"lon":2},[1,3]]},
        {"type":"way","tags":{"name":"Kept"},"geometry":[{"lat":1,"lon":2},{"lon":9},{"lat":1.5,"lon":3}]}]})";
    auto parsed = parseResponse(body, 200);
    ASSERT_TRUE(parsed);
    const auto& ways = *parsed;
    ASSERT_EQ(ways.size(), 1u);
    EXPECT_EQ(ways[0].name, "Kept");
    ASSERT_EQ(ways[0].coords.size(), 2u);
    EXPECT_EQ(ways[0].coords[1].lat, 1.5);
}

TEST(OverpassClientParse, ARepeatedKeyCountsByItsLastValue)
{
    const std::string twoPoints = R"([{"lat":1,"lon":2},{"lat":1,"lon":3}])";
    struct Case {
        std::string body;
        std::variant<size_t, std::string> expected; // ways kept, or the error text
    };
    // The last value wins in each case. type way then node is dropped, node then way is kept. A
    // numeric name, tags replaced by an array, or geometry replaced by an empty array drops the
    // way. A later non-number lat drops it too. elements replaced by an object makes the answer
    // unreadable, and the reverse order keeps one way. A late numeric remark is ignored. Trailing
    // text and a top-level array are unreadable.
    const Case cases[] = {
        {R"({"elements":[{"type":"way","type":"node","tags":{"name":"A"},"geometry":)" + twoPoints + "}]}", size_t(0)},
        {R"({"elements":[{"type":"node","type":"way","tags":{"name":"A"},"geometry":)" + twoPoints + "}]}", size_t(1)},
        {R"({"elements":[{"type":"way","tags":{"name":"A","name":1},"geometry":)" + twoPoints + "}]}", size_t(0)},
        {R"({"elements":[{"type":"way","tags":{"name":"A"},"tags":[],"geometry":)" + twoPoints + "}]}", size_t(0)},
        {R"({"elements":[{"type":"way","tags":{"name":"A"},"geometry":)" + twoPoints + R"(,"geometry":[]}]})", size_t(0)},
        {R"({"elements":[{"type":"way","tags":{"name":"A"},"geometry":[{"lat":1,"lon":2},{"lat":1,"lon":3,"lat":"x"}]}]})",
         size_t(0)},
        {R"({"elements":[{"type":"way","tags":{"name":"A"},"geometry":)" + twoPoints + R"(}],"elements":{}})",
         std::string("Overpass returned unreadable data")},
        {R"({"elements":{},"elements":[{"type":"way","tags":{"name":"A"},"geometry":)" + twoPoints + "}]}", size_t(1)},
        {R"({"remark":"late","elements":[],"remark":1})", size_t(0)},
        {R"({"elements":[]} x)", std::string("Overpass returned unreadable data")},
        {R"([{"elements":[]}])", std::string("Overpass returned unreadable data")},
    };
    for (const Case& c : cases) {
        const auto parsed = parseResponse(c.body, 200);
        if (const auto* count = std::get_if<size_t>(&c.expected)) {
            ASSERT_TRUE(parsed) << c.body;
            EXPECT_EQ(parsed->size(), *count) << c.body;
        } else {
            ASSERT_FALSE(parsed) << c.body;
            EXPECT_EQ(parsed.error().errorDescription(), std::get<std::string>(c.expected));
        }
    }
}

// An answer's parse asks its stop every so many elements; at whichever check it is told to stop it answers
// "cancelled", with none of the ways it had read.
TEST(OverpassClientParse, StopsAtAnyOfItsChecksWithNoWays)
{
    std::vector<OSMWay> ways;
    for (int i = 0; i < 10'000; ++i) ways.push_back(test::eastWestWay("Street", i, 0, 100));
    const QByteArray answer = test::overpassAnswer(ways);
    const std::string_view body(answer.constData(), size_t(answer.size()));
    // The callback runs the parse with the stop it is given and returns whether that parse
    // stopped.
    const int checks = test::checksThatEachStop([&](const Stop& stop) {
        const auto parsed = parseResponse(body, 200, stop);
        // A parse that wasn't stopped returns all 10,000 ways. A stopped one returns exactly the
        // cancelled error.
        if (parsed) EXPECT_EQ(parsed->size(), ways.size());
        else EXPECT_EQ(parsed.error(), OverpassError::cancelled());
        return !parsed;
    });
    // 10,000 ways are enough for the parse to reach at least two checks.
    EXPECT_GE(checks, 2);
}

TEST(OverpassClientParse, CacheFileRoundTrip)
{
    std::vector<OSMWay> ways = {test::eastWestWay("Rue de l'Église / Nord", 0, 0, 50), OSMWay{std::nullopt, {{1, 2}, {3, 4}}}};
    // Writing then reading keeps a non-ASCII name with a slash, exact coordinates, and a missing
    // name.
    const auto back = readCacheFile(writeCacheFile(ways));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, ways[0].name);
    EXPECT_EQ(back[0].coords[1].lat, ways[0].coords[1].lat);
    EXPECT_FALSE(back[1].name);
    // A malformed coordinate entry is dropped without losing the way, and a numeric name doesn't
    // reject it.
    EXPECT_EQ(readCacheFile(R"([{"coords":[[1,2,3],[4],[5,6]],"name":7}])")[0].coords.size(), 2u);
    // A coordinate given as a string, or a non-object entry in the list, makes the whole file give
    // no way.
    EXPECT_TRUE(readCacheFile(R"([{"coords":[[1,"2"]]}])").empty());
    EXPECT_TRUE(readCacheFile(R"([{"coords":[]}, 5])").empty());
}

} // namespace
