/*
 * Exercises CachingGeocoder, which answers reverse lookups and place searches from a
 * GeocodingCache and otherwise asks a NominatimGeocoder talking to a loopback HTTP server. Whether
 * an answer came from the cache is read from how many requests that server has received. The
 * cache's clock is the fixture's `now`, passed in through the options, so expiry is tested by
 * moving `now` forward rather than by waiting. Further tests put GeocodingCache alone through an
 * entry bound, damaged files and a disk that refuses writes, and check the text form of cached
 * answers and the pausing helper pauseAfterRequests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include "platform/geocoding/CachingGeocoder.h"
#include "platform/geocoding/GeocodingCache.h"
#include "platform/geocoding/NominatimGeocoder.h"
#include "platform/geocoding/RequestSpacer.h"
#include "platform/json/Numbers.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHttpServer.h"
#include "support/Numbered.h"

using namespace ridgeloom;
using namespace ridgeloom::geocoding;
using ridgeloom::test::FileSizeLimit;
using ridgeloom::test::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

// Sleeper that returns at once, so neither the spacer nor the pause test ever really waits.
[[nodiscard]] QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

QUrlQuery queryOf(const LoopbackHttpServer::Request& request)
{
    // The request target holds path and query together; only the query part is parsed, so callers
    // can read single items such as "lat" or "viewbox".
    return QUrlQuery(QUrl(QString::fromUtf8(request.target)).query());
}

// The centre of the ~1 km search cell around Bern.
const Coordinate town = CoordinateCell::containing({46.95, 7.44}, 1000).center();

// A Nominatim stand-in: a reverse answer naming the town, and for every search points of interest along the
// town's meridian 1 km apart, 250 m north of every whole kilometre from the town; answers 500 while `failing`.
class NominatimStandIn {
public:
    // The handler reads `failing` on every request, so a test can switch the server between
    // failure and success from one call to the next.
    NominatimStandIn()
    {
        server.setHandler([this](const LoopbackHttpServer::Request& r) -> LoopbackHttpServer::Response {
            // Checked before the path, so while set both reverse and search requests get the 500
            // and the geocoder's failure path runs.
            if (failing) return {500, "busy"};
            // The reverse answer is the same whatever position was asked; tests tell cache hits
            // from misses by counting requests, not by the answers.
            if (r.target.startsWith("/reverse"))
                return {200, R"({"lat":"46.95","lon":"7.44","name":"Bundesplatz","address":{"town":"Bern","county":"Bern-Mittelland"}})"};
            QByteArray items = "[";
            // Seventeen items, i from -8 to 8: item i lies (1000·i + 250) m north of the town,
            // taking 111320 m per degree of latitude; for i = 0 that is 250 m north, for i = -5 it
            // is 4750 m south.
            for (int i = -8; i <= 8; ++i) {
                std::string lat;
                numbers::appendDouble(lat, town.latitude + (i * 1000.0 + 250.0) / 111320.0);
                // The comma goes before every item but the first. The longitude is written with 17
                // significant digits so it reads back as the same double.
                items += QByteArray(i == -8 ? "" : ",") + R"({"lat":")" + QByteArray::fromStdString(lat) +
                         R"(","lon":")" + QByteArray::number(town.longitude, 'g', 17) + R"(","category":"leisure","name":"Park )" + QByteArray::number(i) + "\"}";
            }
            return {200, items + "]"};
        });
    }
    // Each call builds a geocoder aimed at this server and using its spacer, whose zero gap and
    // noWait sleeper let requests follow each other without delay.
    NominatimGeocoder service()
    {
        NominatimGeocoder::Configuration c;
        c.baseUrl = server.baseUrl();
        c.contactEmail = QStringLiteral("rides@example.org");
        return NominatimGeocoder(c, spacer);
    }

    LoopbackHttpServer server;
    RequestSpacer spacer{0ms, {}, noWait};
    bool failing = false;
};

class CachingGeocoderTest : public ::testing::Test {
protected:
    GeocodingCache::Options options()
    {
        GeocodingCache::Options o;
        // Captures the fixture rather than the time itself, so a later `now += …` in a test is
        // what the cache sees as its present.
        o.now = [this] { return now; };
        return o;
    }
    // The file lives in the temporary directory, which is removed with the fixture, so each test
    // starts with no cache file.
    QString path() const { return dir.filePath(QStringLiteral("answers.sqlite")); }

    QTemporaryDir dir;
    std::chrono::system_clock::time_point now{std::chrono::hours(24 * 365 * 55)};
    // Must stay declared before `service`: members are built in declaration order, and `service`
    // is initialised by calling nominatim.service(), which needs the server already built.
    NominatimStandIn nominatim;
    NominatimGeocoder service = nominatim.service();
};

TEST_F(CachingGeocoderTest, RepeatedLookupsInACellAreAnsweredFromTheCacheAcrossLaunches)
{
    std::vector<std::string> failures;
    {
        GeocodingCache cache(path(), options());
        ASSERT_TRUE(cache.isPersistent());
        // The last argument names the service; cached answers are kept apart by it, as the lookup
        // through "elsewhere" below shows.
        CachingGeocoder geocoder(service, service, cache, "nominatim");
        // Any failure reported here ends up in `failures`, which must still be empty at the end of
        // the test.
        geocoder.setFailureReport([&](const std::string& what, const GeocodingError& e) { failures.push_back(what + ": " + e.message); });

        // The cache is empty, so this lookup goes to the server: the one request counted next.
        const auto first = QCoro::waitFor(geocoder.reverseGeocode({46.95001, 7.44001}));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->front().locality, "Bern");
        ASSERT_EQ(nominatim.server.requests().size(), 1u);
        // The cell's centre is asked, not the position itself.
        const Coordinate center = CoordinateCell::containing({46.95001, 7.44001}, 50).center();
        // The request carries the centre of the 50 m cell around the point, so every point in that
        // cell shares one cached answer.
        EXPECT_EQ(queryOf(nominatim.server.requests()[0]).queryItemValue("lat").toDouble(), center.latitude);

        // The same point and a point 10 m away: no request.
        const auto again = QCoro::waitFor(geocoder.reverseGeocode({46.95001, 7.44001}));
        // 10 m north, in degrees of latitude; still in the same 50 m cell, so answered from the
        // cache.
        const auto near = QCoro::waitFor(geocoder.reverseGeocode({46.95001 + 10 / 111320.0, 7.44001}));
        ASSERT_TRUE(again && near);
        EXPECT_EQ(again->front().locality, "Bern");
        EXPECT_EQ(near->front().subAdministrativeArea, "Bern-Mittelland");
        EXPECT_EQ(again->front().name, first->front().name);
        EXPECT_EQ(again->front().coordinate, first->front().coordinate);
        EXPECT_EQ(nominatim.server.requests().size(), 1u);
        // 200 m away is another cell.
        ASSERT_TRUE(QCoro::waitFor(geocoder.reverseGeocode({46.95001 + 200 / 111320.0, 7.44001})));
        EXPECT_EQ(nominatim.server.requests().size(), 2u);
    }
    // The next launch finds the answers in the file.
    GeocodingCache reopened(path(), options());
    // The first cache was destroyed at the end of the block above, so this one can only answer
    // from what reached the file.
    CachingGeocoder geocoder(service, service, reopened, "nominatim");
    EXPECT_EQ(QCoro::waitFor(geocoder.reverseGeocode({46.95001, 7.44001}))->front().locality, "Bern");
    EXPECT_EQ(nominatim.server.requests().size(), 2u);
    // Another service's answers are not given out.
    CachingGeocoder other(service, service, reopened, "elsewhere");
    ASSERT_TRUE(QCoro::waitFor(other.reverseGeocode({46.95001, 7.44001})));
    // The third request: the same cell under "elsewhere" misses, since answers are kept per
    // service name.
    EXPECT_EQ(nominatim.server.requests().size(), 3u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(CachingGeocoderTest, ExpiredAnswersAreAskedAgainAndFailuresAreNeverKept)
{
    GeocodingCache cache(path(), options());
    CachingGeocoder geocoder(service, service, cache, "nominatim");
    std::vector<std::string> failures;
    geocoder.setFailureReport([&](const std::string& what, const GeocodingError& e) { failures.push_back(what + " failed: " + e.message); });
    // A 10 km by 10 km region, reused so the later searches hit the same cache entry.
    const Region region{{46.95, 7.44}, 10000, 10000};

    nominatim.failing = true;
    EXPECT_FALSE(QCoro::waitFor(geocoder.reverseGeocode({46.95, 7.44})));
    EXPECT_FALSE(QCoro::waitFor(geocoder.search("park", region)));
    // Neither failure was stored: the cache is still empty.
    EXPECT_EQ(cache.count(), 0u);
    // Each report starts with what was being done, the search with its query in quotes, followed
    // by the error's message.
    EXPECT_EQ(failures, (std::vector<std::string>{"Reverse geocoding failed: HTTP 500", "Place search \"park\" failed: HTTP 500"}));

    nominatim.failing = false;
    ASSERT_TRUE(QCoro::waitFor(geocoder.reverseGeocode({46.95, 7.44})));
    ASSERT_TRUE(QCoro::waitFor(geocoder.search("park", region)));
    // Four requests: the two that failed and the two that succeeded, since the failures left
    // nothing to answer the retry.
    EXPECT_EQ(nominatim.server.requests().size(), 4u);

    // 29 days on, both answers still come from the cache: no new request.
    now += 29 * 24h;
    ASSERT_TRUE(QCoro::waitFor(geocoder.reverseGeocode({46.95, 7.44})));
    ASSERT_TRUE(QCoro::waitFor(geocoder.search("park", region)));
    EXPECT_EQ(nominatim.server.requests().size(), 4u);

    now += 2 * 24h; // 31 days after they were stored
    ASSERT_TRUE(QCoro::waitFor(geocoder.reverseGeocode({46.95, 7.44})));
    ASSERT_TRUE(QCoro::waitFor(geocoder.search("park", region)));
    // After 31 days both have expired and are asked again: two more requests, six in all.
    EXPECT_EQ(nominatim.server.requests().size(), 6u);
}

TEST_F(CachingGeocoderTest, NearbySearchesShareOneRequestAndKeepToTheirOwnBox)
{
    // ":memory:" gives a cache with no file, enough here since nothing is reopened.
    GeocodingCache cache(QStringLiteral(":memory:"), options());
    CachingGeocoder geocoder(service, service, cache, "nominatim");
    const Region here{town, 10000, 10000};
    // 300 m north of the town, in degrees; the assertion below makes sure both centres fall in the
    // same 1 km cell, which is what lets the two searches share a request.
    const Region north{{town.latitude + 300 / 111320.0, town.longitude}, 10000, 10000};
    ASSERT_EQ(CoordinateCell::containing(here.center, 1000), CoordinateCell::containing(north.center, 1000));

    const auto fromHere = QCoro::waitFor(geocoder.search("park", here));
    const auto fromNorth = QCoro::waitFor(geocoder.search("park", north));
    ASSERT_TRUE(fromHere && fromNorth);
    // Only the first search reached the server.
    EXPECT_EQ(nominatim.server.requests().size(), 1u);

    // The request covered both boxes; each answer holds what lies in its own box, in the service's order.
    const QStringList viewbox = queryOf(nominatim.server.requests()[0]).queryItemValue("viewbox").split(',');
    // The viewbox reads west, north, east, south; its values are reordered into Bounds so they can
    // be compared with each region's own bounds.
    const Bounds asked{viewbox[3].toDouble(), viewbox[0].toDouble(), viewbox[1].toDouble(), viewbox[2].toDouble()};
    for (const Region& r : {here, north}) {
        const Bounds box = boundsOf(r);
        EXPECT_TRUE(asked.south <= box.south && asked.north >= box.north && asked.west <= box.west && asked.east >= box.east);
    }
    // Dereferences each name, so every item in these answers must have one; the server names all
    // its points.
    auto names = [](const MapItemsOutcome& answer) {
        std::vector<std::string> result;
        for (const MapItem& item : *answer) result.push_back(*item.name);
        return result;
    };
    // `here` spans 5 km either side of the town: Park -5 at 4750 m south is inside, Park -6 at
    // 5750 m is not, Park 4 at 4250 m north is inside and Park 5 at 5250 m is not.
    EXPECT_EQ(names(fromHere), (std::vector<std::string>{"Park -5", "Park -4", "Park -3", "Park -2", "Park -1", "Park 0",
                                                         "Park 1", "Park 2", "Park 3", "Park 4"}));
    // The box of `north` runs from 4700 m south to 5300 m north of the town, so Park -5 drops out
    // and Park 5 comes in.
    EXPECT_EQ(names(fromNorth), (std::vector<std::string>{"Park -4", "Park -3", "Park -2", "Park -1", "Park 0", "Park 1",
                                                          "Park 2", "Park 3", "Park 4", "Park 5"}));
    // Another query is another request.
    ASSERT_TRUE(QCoro::waitFor(geocoder.search("preserve", here)));
    EXPECT_EQ(nominatim.server.requests().size(), 2u);
}

TEST_F(CachingGeocoderTest, TheOldestAnswersGoBeyondTheBound)
{
    GeocodingCache::Options o = options();
    o.maxEntries = 10;
    GeocodingCache cache(path(), o);
    // Twenty-five stores, each one second after the last, so their ages differ and the oldest are
    // known.
    for (int i = 0; i < 25; ++i) {
        cache.store(test::numbered("k", i), test::numbered("answer ", i));
        now += 1s;
    }
    // At most ten entries remain; the newest, k24, is kept and the oldest, k0, is gone.
    EXPECT_LE(cache.count(), 10u);
    EXPECT_EQ(cache.find("k24"), "answer 24");
    EXPECT_FALSE(cache.find("k0"));
    // Storing under a key already present replaces its answer.
    cache.store("k24", "replaced");
    EXPECT_EQ(cache.find("k24"), "replaced");
}

TEST_F(CachingGeocoderTest, ADamagedFileIsMadeAnew)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' are not a readable database file.
        file.write(QByteArray(4096, 'x'));
    }
    GeocodingCache cache(path(), options());
    // The damaged file is replaced rather than given up: the cache stays persistent and a second
    // cache on the same path reads back what was stored.
    EXPECT_TRUE(cache.isPersistent());
    cache.store("k", "v");
    EXPECT_EQ(GeocodingCache(path(), options()).find("k"), "v");

    // A folder that cannot be made: the answers live in memory for this run.
    GeocodingCache inMemory(QStringLiteral("/proc/no-such-folder/answers.sqlite"), options());
    // The folder cannot be created, so isPersistent is false, yet store and find still work.
    EXPECT_FALSE(inMemory.isPersistent());
    inMemory.store("k", "v");
    EXPECT_EQ(inMemory.find("k"), "v");
}

TEST_F(CachingGeocoderTest, AFileWithAGoodHeaderOverDamagedPagesIsMadeAnewAndKeepsAnswersAgain)
{
    {
        GeocodingCache cache(path(), options());
        // 400 answers of 1000 bytes each, so the file grows well past the 50 blocks of 4096 bytes
        // checked below.
        for (int i = 0; i < 400; ++i) cache.store(test::numbered("k", i), std::string(1000, char('a' + i % 26)));
    }
    ASSERT_FALSE(QFile::exists(path() + QStringLiteral("-wal"))) << "the last close moves the log into the file";
    {
        // The header and the list of tables stay good, so the file opens; the pages of the answers do not.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        ASSERT_GT(size, 50 * 4096);
        // The first 8192 bytes stay as they were; everything after them is overwritten with the
        // byte 0x5A.
        ASSERT_TRUE(file.seek(2 * 4096));
        file.write(QByteArray(size - 2 * 4096, '\x5A'));
    }
    GeocodingCache cache(path(), options());
    EXPECT_TRUE(cache.isPersistent());
    // The old answers cannot be read and are reported missing, not returned as wrong text.
    EXPECT_FALSE(cache.find("k3"));
    cache.store("fresh", "answer");
    EXPECT_EQ(cache.find("fresh"), "answer");
    // A fresh cache on the same path finds the new answer, so the file was rebuilt, not only
    // bypassed.
    EXPECT_EQ(GeocodingCache(path(), options()).find("fresh"), "answer") << "kept across launches again";
}

// The error lines the cache writes to the system log while it lives, whatever the logging rules of the run.
class ErrorLines {
public:
    // Qt takes the filter and the message handler as plain function pointers, so the lambdas
    // capture nothing and reach the list and the previous filter through static members.
    ErrorLines()
    {
        lines_ = &lines;
        previousFilter_ = QLoggingCategory::installFilter([](QLoggingCategory* category) {
            // Called for every category before the previous filter is known: those keep what they had.
            if (previousFilter_) previousFilter_(category);
            // Critical messages of this category are switched on whatever logging rules the run
            // has, so each error line reaches the handler below.
            if (qstrcmp(category->categoryName(), "ridgeloom.PersistentLogger") == 0)
                category->setEnabled(QtCriticalMsg, true);
        });
        // Only critical messages of that category are kept; every other message is dropped while
        // this object lives, not passed to the previous handler.
        previousHandler_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtCriticalMsg && qstrcmp(context.category, "ridgeloom.PersistentLogger") == 0) lines_->append(text);
        });
    }
    ~ErrorLines()
    {
        qInstallMessageHandler(previousHandler_);
        QLoggingCategory::installFilter(previousFilter_);
        lines_ = nullptr;
    }
    QStringList lines;

private:
    // Static, so only one ErrorLines may live at a time: a second one would point lines_ at its
    // own list.
    static inline QStringList* lines_ = nullptr;
    static inline QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
    QtMessageHandler previousHandler_ = nullptr;
};

// A file that fails on every write (the disk is full) leaves the answers in memory for the rest of the run,
// said once in the log; the next launch uses the file again, with what it held.
TEST_F(CachingGeocoderTest, AFileThatFailsEveryWriteLeavesTheAnswersInMemoryForTheRunAndSaysSoOnce)
{
    ErrorLines log;
    {
        GeocodingCache cache(path(), options());
        // Written while the file still takes writes, so it is on disk for the next launch.
        cache.store("kept", "on disk");
        ASSERT_TRUE(cache.isPersistent());
        {
            const FileSizeLimit full(256 * 1024);
            // A 1 MiB answer, four times the 256 KiB limit of `full`, so writing it to the file
            // fails.
            cache.store("big", std::string(1024 * 1024, 'b'));
            // These stores also meet the failing file and must still be kept in memory.
            for (int i = 0; i < 5; ++i) cache.store(test::numbered("k", i), "answer");
        }
        // The limit is gone here, yet the cache stays in memory: after writes failed it does not
        // go back to the file this run.
        EXPECT_FALSE(cache.isPersistent());
        EXPECT_EQ(cache.find("big"), std::string(1024 * 1024, 'b'));
        EXPECT_EQ(cache.find("k4"), "answer");
        cache.store("later", "still in memory");
        EXPECT_EQ(cache.find("later"), "still in memory");
        EXPECT_FALSE(cache.isPersistent()) << "for the rest of the run";
    }
    // Exactly one error line, although every store in the limit's scope failed.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("answers are kept in memory until the app quits"))) << log.lines[0].toStdString();

    GeocodingCache nextLaunch(path(), options());
    EXPECT_TRUE(nextLaunch.isPersistent());
    EXPECT_EQ(nextLaunch.find("kept"), "on disk");
    // The answers stored while writes failed never reached the file; only what was written before
    // is there.
    EXPECT_FALSE(nextLaunch.find("big"));
}

TEST(CachedAnswerText, RoundTrips)
{
    Placemark full;
    full.name = "Bundesplatz";
    full.locality = "Bern";
    full.subAdministrativeArea = "Bern-Mittelland";
    // The second area holds non-ASCII UTF-8 and characters a JSON writer escapes: a quote, a
    // backslash and a slash.
    full.areasOfInterest = std::vector<std::string>{"Kleine Schanze", "Caf\xC3\xA9 \"\\/\""};
    full.coordinate = Coordinate{46.9467, 7.4441};
    // An all-empty Placemark checks that absent fields stay absent after the round trip.
    const std::vector<Placemark> placemarks{full, Placemark{}};
    // encode gives the text or a failure; it is dereferenced here because every number in these
    // placemarks is finite.
    const auto back = CachingGeocoder::decodePlacemarks(*CachingGeocoder::encode(placemarks));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, full.name);
    EXPECT_EQ((*back)[0].locality, full.locality);
    EXPECT_EQ((*back)[0].subAdministrativeArea, full.subAdministrativeArea);
    EXPECT_EQ((*back)[0].areasOfInterest, full.areasOfInterest);
    EXPECT_EQ((*back)[0].coordinate, full.coordinate);
    EXPECT_FALSE((*back)[1].name || (*back)[1].locality || (*back)[1].areasOfInterest || (*back)[1].coordinate);

    // The first item has no name, only a coordinate.
    const std::vector<MapItem> items{{std::nullopt, {1, 2}}, {"Aare", {46.9, 7.4}}};
    const auto itemsBack = CachingGeocoder::decodeMapItems(*CachingGeocoder::encode(items));
    ASSERT_TRUE(itemsBack);
    EXPECT_EQ((*itemsBack)[1].name, "Aare");
    EXPECT_EQ((*itemsBack)[0].coordinate, (Coordinate{1, 2}));

    // A number that is not finite cannot be written: no text, the writer's reason instead.
    Placemark nowhere = full;
    nowhere.coordinate = Coordinate{46.9, std::nan("")};
    const auto unwritten = CachingGeocoder::encode(std::vector<Placemark>{nowhere});
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error(), JsonWriter::Failure::nonFiniteNumber);

    // Each must be refused: empty text, an object instead of an array, an array of a number, a
    // name that is a number, and areas holding a number.
    for (const char* bad : {"", "{}", "[1]", R"([{"name":3}])", R"([{"areas":[1]}])"})
        EXPECT_FALSE(CachingGeocoder::decodePlacemarks(bad)) << bad;
    // A map item without a coordinate is refused.
    EXPECT_FALSE(CachingGeocoder::decodeMapItems(R"([{"name":"x"}])"));
}

TEST(PauseAfterRequests, PausesOnlyWhenRequestsWentOutSinceThePreviousPause)
{
    size_t sent = 0;
    std::vector<std::chrono::milliseconds> pauses;
    // The first function reports how many requests have gone out; the second is the sleeper, here
    // recording each pause.
    const Pause pause = pauseAfterRequests([&] { return sent; }, [&](std::chrono::milliseconds d) {
        pauses.push_back(d);
        return noWait(d);
    });
    const struct {
        size_t requestsBefore;
        bool pauses;
    } steps[] = {{0, false}, {1, true}, {0, false}, {2, true}, {1, true}, {0, false}};
    for (const auto& step : steps) {
        sent += step.requestsBefore;
        const size_t before = pauses.size();
        // Each call asks for 200 ms, which is what every recorded pause must be.
        QCoro::waitFor(pause(200ms));
        EXPECT_EQ(pauses.size() > before, step.pauses) << "after " << step.requestsBefore << " requests";
    }
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 200ms}));
}

} // namespace
