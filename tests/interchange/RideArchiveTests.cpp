/*
 * Tests the ride archive in both directions. RideArchiveExporter turns stored rides into a JSON
 * document; RideArchiveImporter decodes such a document, reads it from a file and inserts its
 * rides into a store. The helpers build rides in memory (fullRide sets every archived property,
 * plainRide only an id and a date), fix the export date so the output is stable, and build
 * documents from the minimal ride text with one piece replaced. The tests cover exact output,
 * strict decoding and its messages, stop checks while encoding and reading, and round trips
 * through test::StoreFile databases with batched saves, repeated ids, a failed save and blobs that
 * do not decode.
 */
#include "interchange/RideArchiveExporter.h"
#include "interchange/RideArchiveImporter.h"

#include "interchange/FixtureFile.h"
#include "store/RideBlobCodec.h"
#include "store/SeriesCoding.h"
#include "store/WeatherSnapshot.h"
#include "store/StoreTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ridgeloom;
namespace X = ridgeloom::RideArchiveExporter;
namespace I = ridgeloom::RideArchiveImporter;

namespace {

Uuid uuid(const char* text) { return Uuid::fromString(text).value(); }

// 2024-06-01T07:30:15Z
constexpr double june1 = 738'919'815.0;

// Makes count points one second apart from t, each at a different position, so no two points are
// equal.
std::vector<RoutePoint> route(int count, double t)
{
    std::vector<RoutePoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({Uuid::random(), {47.0 + i * 1e-4, 8.5}, 400.0 + i, Date(t + i)});
    return points;
}

// A ride with every archived property set.
std::shared_ptr<PersistedRide> fullRide()
{
    auto r = std::make_shared<PersistedRide>();
    r->setRideID(uuid("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"));
    r->setDate(Date(june1 + 0.75)); // written in whole seconds
    r->setDuration(3600.0);
    r->setDistance(25012.345);
    r->setElevationGain(321.5);
    r->setAverageHeartRate(141.25);
    r->setMaxHeartRate(180);
    r->setCalories(812);
    r->setActiveTime(3500.5);
    r->setRouteData(Blob(std::string("\x00\xFF\xFE\xFD\xFC", 5))); // Base64 "AP/+/fw=": slashes to escape
    r->setHeartRateData(Blob(std::string("[]")));                   // a plain blob: "W10="
    r->setHealthKitUUID(uuid("FFFFFFFF-0000-4000-8000-000000000001"));
    r->setActivityType("cycling");
    r->setImportSource("Strava (GPX)");
    // june1 + 86400.2 must come back as june1 + 86400: one day later, in whole seconds.
    r->setDeletedAt(Date(june1 + 86400.2));
    r->setStravaActivityId("12345");
    r->setStartWeatherData(Blob(std::string("{\"t\":1}")));
    r->setEndWeatherData(Blob(std::string()));
    r->setCity("Zürich");
    r->setStartElevation(-3.5);
    r->setNotes("Rain \"all\" day / back\\home\n");
    // The segment start june1 + 10.9 must come back as june1 + 10, so fractions are dropped, not
    // rounded.
    r->setSegments({TrailSegment(uuid("11111111-2222-4333-8444-555555555555"), "Uetlibergstrasse", Date(june1 + 10.9),
                                 Date(june1 + 70), 412.5)});
    r->setAppVersion("2.1 (45)");
    r->setAverageStepCadence(172.5);
    r->setMaxStepCadence(190);
    r->setCadenceData(Blob(std::string("\x00\x01", 2)));
    // Not carried by the archive:
    r->setPowerData(Blob(std::string("[]")));
    r->setAveragePower(200);
    r->setMapCenterLat(47.0);
    r->setTrimmedAt(Date(june1));
    return r;
}

std::shared_ptr<PersistedRide> plainRide(const char* id, double date)
{
    auto r = std::make_shared<PersistedRide>();
    r->setRideID(uuid(id));
    r->setDate(Date(date));
    return r;
}

// Without this the export date would be the time of encoding. june1 + 3600 is 08:30:15Z, the
// exportDate that document writes, so an archive with no rides encodes to document("").
X::Archive archiveAt(std::vector<std::shared_ptr<PersistedRide>> rides)
{
    X::Archive a = X::makeArchive(rides);
    a.exportDate = Date(june1 + 3600);
    return a;
}

// Keys are in sorted order with no spaces, as the exporter writes them, so this text can be
// compared byte for byte with encoded output.
std::string document(std::string_view rides)
{
    return R"({"appName":"Ridgeloom","exportDate":"2024-06-01T08:30:15Z","rides":[)" + std::string(rides) +
           R"(],"version":1})";
}

// Every key a ride must carry, each set to zero, plus the date and id; the keys are in sorted
// order here too.
constexpr const char* minimalRide =
    R"({"activeTime":0,"averageHeartRate":0,"calories":0,"date":"2024-06-01T07:30:15Z","distance":0,)"
    R"("duration":0,"elevationGain":0,"maxHeartRate":0,"rideID":"00000000-0000-4000-8000-00000000000A"})";

// The minimal ride object with some of its text replaced.
std::string rideWith(std::string_view replaceFrom, std::string_view replaceTo)
{
    std::string ride = minimalRide;
    // Only the first occurrence is replaced, and an empty replaceFrom leaves the ride as it is. If
    // replaceFrom does not occur, find returns npos and std::string::replace throws
    // std::out_of_range, so every replaceFrom must be taken from the ride text.
    if (!replaceFrom.empty()) ride.replace(ride.find(replaceFrom), replaceFrom.size(), replaceTo);
    return ride;
}

std::string withRide(std::string_view replaceFrom, std::string_view replaceTo)
{
    return document(rideWith(replaceFrom, replaceTo));
}

// A failed fetch fails the test and gives no rides.
std::vector<std::shared_ptr<PersistedRide>> allRides(data::ModelContext& ctx)
{
    auto rides = ctx.fetch<PersistedRide>();
    EXPECT_TRUE(rides.ok());
    return rides.ok() ? *rides : std::vector<std::shared_ptr<PersistedRide>>{};
}

// An import error fails the test and returns {-1, -1}, so the caller's count checks fail too. Each
// progress call must give an i no greater than n.
I::Counts importOK(const std::string& doc, data::ModelContext& ctx, std::vector<int>* progress = nullptr)
{
    auto result = I::importArchive(I::decode(doc), ctx, [&](int i, int n) {
        if (progress) progress->push_back(i);
        EXPECT_LE(i, n);
    });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : I::Counts{-1, -1};
}

// A file named `name` in `dir` holding `bytes`; its path.
QString fileWith(const QTemporaryDir& dir, const char* name, const std::string& bytes)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    return path;
}

} // namespace

// The whole encoding of one full ride and one plain ride must equal the fixture byte for byte, so
// any change to key order, number layout or escaping shows up here.
TEST(RideArchiveExporter, writesTheGoldenDocument)
{
    const X::Archive archive = archiveAt({fullRide(), plainRide("00000000-0000-4000-8000-00000000000A", june1 - 86400)});
    const std::string bytes = X::encode(archive);
    const QByteArray golden = testsupport::interchangeFixture("archive-golden.json");
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(bytes, golden.toStdString());
}

TEST(RideArchiveExporter, leavesOutWhatARideDoesNotHave)
{
    // An archive with no rides encodes to the bare document with an empty rides list.
    EXPECT_EQ(X::encode(archiveAt({})), document(""));

    // Zero, negative or NaN step cadences and an unreadable segments blob are left out.
    auto r = plainRide("00000000-0000-4000-8000-00000000000A", june1);
    r->setAverageStepCadence(-1);
    r->setMaxStepCadence(std::numeric_limits<double>::quiet_NaN());
    r->setSegmentsData(Blob(std::string("not json")));
    EXPECT_EQ(X::encode(archiveAt({r})), document(minimalRide));
    // An empty segments list is also left out rather than written as an empty array.
    r->setSegmentsData(Blob(std::string("[]")));
    EXPECT_EQ(X::encode(archiveAt({r})), document(minimalRide));
}

TEST(RideArchiveExporter, aNonFiniteNumberFailsTheWholeArchiveAndNamesTheRide)
{
    auto bad = plainRide("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9", june1);
    bad->setDuration(std::numeric_limits<double>::quiet_NaN());
    // The first ride is sound, but the NaN duration of the second still fails the whole encode.
    // The message gives that ride's date in whole seconds and its id.
    try {
        X::encode(archiveAt({plainRide("00000000-0000-4000-8000-00000000000A", june1), bad}));
        FAIL() << "encoded";
    } catch (const X::EncodingError& e) {
        EXPECT_EQ(e.localizedDescription(),
                  "The activity of 2024-06-01T07:30:15Z (rideID 0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9) cannot be "
                  "archived: its duration is not a finite number.");
    }
    bad->setDuration(1);
    // An infinite start elevation fails the encode the same way.
    bad->setStartElevation(std::numeric_limits<double>::infinity());
    EXPECT_THROW(X::encode(archiveAt({bad})), X::EncodingError);
}

// An encoding that may have to end early asks before each ride, and once told to stop produces nothing.
TEST(RideArchiveExporter, anEncodingToldToStopProducesNothing)
{
    const X::Archive archive = archiveAt({fullRide(), plainRide("00000000-0000-4000-8000-00000000000A", june1 - 86400),
                                          plainRide("00000000-0000-4000-8000-00000000000B", june1 - 2 * 86400)});
    int asked = 0;
    // Counts every question. The comma expression yields false, so this stop never ends the
    // encode.
    const Stop never([&asked] { return ++asked, false; });
    EXPECT_EQ(X::encode(archive, never), X::encode(archive));
    // Three rides give three questions, one before each ride, and being asked must leave the
    // output unchanged.
    EXPECT_EQ(asked, 3);

    asked = 0;
    // Says yes only on the second question: the result is nullopt and no third question is asked.
    const Stop atTheSecondRide([&asked] { return ++asked == 2; });
    EXPECT_EQ(X::encode(archive, atTheSecondRide), std::nullopt);
    EXPECT_EQ(asked, 2);
}

// A read that may have to end early asks between the rides (and the pieces of a long file) and ends at the first
// yes: nothing of the document is kept, and it says how many rides it had read whole.
TEST(RideArchiveImporter, aReadToldToStopEndsAtItsNextQuestion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto put = [&dir](const char* name, const std::string& bytes) { return fileWith(dir, name, bytes); };
    std::string rides;
    // Five minimal rides whose ids end in 0A to 0E, joined by commas.
    for (const char* id : {"0A", "0B", "0C", "0D", "0E"}) {
        if (!rides.empty()) rides += ",";
        rides += rideWith("00000000-0000-4000-8000-00000000000A", std::string("00000000-0000-4000-8000-0000000000") + id);
    }
    const QString five = put("five.json", document(rides));

    // Not told to stop: the rides as the plain read gives them.
    const Stop never;
    // With no sink, the rides end up in the result.
    const auto whole = I::readFile(five, {}, never);
    ASSERT_TRUE(whole) << whole.error().reason;
    EXPECT_EQ(whole->rides.size(), 5u);

    // Told to stop once two rides were handed over: the third is never read.
    size_t handed = 0;
    const I::RideSink count = [&handed](I::ArchivedRide&&, size_t) { ++handed; };
    // Says yes as soon as the sink has taken two rides, so the third is never decoded.
    // stoppedAfter must report 2, and reason must be empty because nothing failed.
    const Stop afterTwo([&handed] { return handed == 2; });
    const auto stopped = I::readFile(five, count, afterTwo);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().stopped());
    EXPECT_EQ(stopped.error().stoppedAfter, 2u);
    EXPECT_TRUE(stopped.error().reason.empty());
    EXPECT_EQ(handed, 2u);

    // A file of many pieces (one ride's notes of 20 MB) told to stop at its second question stops while the file
    // is read, before a ride is decoded.
    const QString large = put("large.json", document(rideWith(R"("rideID")", R"("notes":")" + std::string(20'000'000, 'n') + R"(","rideID")")));
    int asked = 0;
    const Stop atTheSecondQuestion([&asked] { return ++asked == 2; });
    // asked must stay at 2, showing that the read ends at the first yes without asking again.
    const auto cut = I::readFile(large, {}, atTheSecondQuestion);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stoppedAfter, 0u);
    EXPECT_EQ(asked, 2);
    // Read without a stop, the same file keeps all 20,000,000 characters of notes.
    const auto read = I::readFile(large, {}, never);
    ASSERT_TRUE(read) << read.error().reason;
    EXPECT_EQ(read->rides.at(0).notes->size(), 20'000'000u);

    // A file that cannot be read says why, as the plain read does.
    const auto missing = I::readFile(dir.filePath(QStringLiteral("missing.json")), {}, never);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().stopped());
    // The reason joins a fixed prefix to the system's text for the error.
    EXPECT_EQ(missing.error().reason, "Could not read the file: No such file or directory");
}

TEST(RideArchiveImporter, decodesStrictly)
{
    struct Case {
        const char* what;
        std::string doc;
        bool decodes;
    };
    // Accepted: version 2 (d[size - 2] is the 1 of "version":1}, because the document ends with
    // that brace), unknown keys, null optional values and fractional seconds. Refused: a missing
    // or null required number, a braced UUID, a date written as a number, a number written as
    // text, a segment without a name, a missing version or appName, a top level or ride that is
    // not an object, and text that is cut short or has trailing bytes.
    const Case cases[] = {
        {"minimal", withRide("", ""), true},
        {"version 2", [] { auto d = withRide("", ""); d[d.size() - 2] = '2'; return d; }(), true},
        {"unknown keys and null optionals", withRide("{", R"({"future":{"x":[1]},"city":null,"segments":null,)"), true},
        {"fractional date", withRide("07:30:15Z", "07:30:15.250Z"), true},
        {"missing calories", withRide(R"("calories":0,)", ""), false},
        {"null calories", withRide(R"("calories":0)", R"("calories":null)"), false},
        {"braced UUID", withRide(R"("00000000-0000-4000-8000-00000000000A")", R"("{00000000-0000-4000-8000-00000000000A}")"), false},
        {"date as number", withRide(R"("2024-06-01T07:30:15Z")", "739005015"), false},
        {"number as string", withRide(R"("distance":0)", R"("distance":"0")"), false},
        {"segment without name", withRide("{", R"({"segments":[{"distance":1,"endTime":"2024-06-01T07:30:15Z","id":"00000000-0000-4000-8000-00000000000B","startTime":"2024-06-01T07:30:15Z"}],)"), false},
        {"no version", R"({"appName":"Ridgeloom","exportDate":"2024-06-01T08:30:15Z","rides":[]})", false},
        {"no appName", R"({"exportDate":"2024-06-01T08:30:15Z","rides":[],"version":1})", false},
        {"top level an array", "[" + document("") + "]", false},
        {"a ride that is no object", document("1"), false},
        {"malformed", document("").substr(1), false},
        {"trailing garbage", document("") + "x", false},
    };
    for (const Case& c : cases) {
        bool decoded = true;
        std::string message;
        try {
            I::decode(c.doc);
        } catch (const I::DecodingError& e) {
            decoded = false;
            message = e.localizedDescription();
        }
        EXPECT_EQ(decoded, c.decodes) << c.what << ": " << message;
    }
    // The message names the missing key and counts rides from 1.
    try {
        I::decode(withRide(R"("calories":0,)", ""));
    } catch (const I::DecodingError& e) {
        EXPECT_EQ(e.localizedDescription(), "The archive could not be read: the key \"calories\" is missing in ride 1.");
    }
}

// An archive that ends early is told as cut short, with where it stops, at every byte it could stop at: never
// as a value of the wrong type.
TEST(RideArchiveImporter, anArchiveCutShortIsToldAsCutShortAndWhere)
{
    const std::string second =
        rideWith("{", R"({"city":null,"routeData":"W10=","segments":[{"distance":1,"endTime":"2024-06-01T07:30:15Z",)"
                      R"("id":"00000000-0000-4000-8000-00000000000B","name":"Oak \u00e9","startTime":"2024-06-01T07:30:15Z"}],)");
    const std::string whole = document(rideWith("", "") + "," + second);
    ASSERT_NO_THROW(I::decode(whole));
    const auto told = [](std::string_view doc) {
        try {
            (void)I::decode(doc);
        } catch (const I::DecodingError& e) {
            return e.localizedDescription();
        }
        return std::string("decoded");
    };
    const std::string cutShort = "The archive could not be read: it ends early";
    // Every prefix shorter than the whole document, starting from the empty one, must be reported
    // as ending early, never as a wrong type or any other fault.
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(told(whole.substr(0, length)).substr(0, cutShort.size()), cutShort)
            << length << ": " << told(whole.substr(0, length));

    // Where it stops.
    const auto upTo = [&whole](std::string_view text) {
        // Gives the document up to the end of the first occurrence of text. Both rides carry id 0A
        // and the minimal ride's keys, so those texts are found in ride 1.
        const size_t at = whole.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        return whole.substr(0, at + text.size());
    };
    const std::pair<std::string, std::string> cases[] = {
        {"", "it ends early."},
        {upTo(R"({"appName":"Ridge)"), "it ends early, inside \"appName\"."},
        {upTo(R"("routeData":"W1)"), "it ends early, inside \"routeData\" of ride 2."},
        {upTo(R"("city":nu)"), "it ends early, inside \"city\" of ride 2."},
        {upTo(R"("name":"Oak \u0)"), "it ends early, inside \"segment name\" of ride 2."},
        {upTo(R"("distance":1,"endTime":"2024-06-01T07:30:15Z",)"), "it ends early, inside \"segments\" of ride 2."},
        {upTo(R"("city":null,)"), "it ends early, in ride 2."},
        {upTo(R"("rideID":"00000000-0000-4000-8000-00000000000A"})"), "it ends early, after ride 1."},
        {upTo(R"("activeTime":)"), "it ends early, inside \"activeTime\" of ride 1."},
    };
    for (const auto& [doc, where] : cases) EXPECT_EQ(told(doc), "The archive could not be read: " + where) << doc;

    // A value of the wrong type that the text goes on after is still named as such.
    EXPECT_EQ(told(withRide(R"("distance":0)", R"("distance":"0")")),
              "The archive could not be read: \"distance\" of ride 1 is not a number.");
}

TEST(RideArchiveImporter, base64IsStrictAndPadded)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Only the standard alphabet, padded with = to a multiple of four, is read. Missing padding,
    // spaces, a newline, leading or triple padding, the URL alphabet (- and _) and data after the
    // padding are all refused. The empty text is zero bytes, not an error.
    const Case cases[] = {
        {"", std::string()},      {"W10=", std::string("[]")}, {"AP/+/fw=", std::string("\x00\xFF\xFE\xFD\xFC", 5)},
        {"QQ==", std::string("A")}, {"W10", std::nullopt},     {"QQ", std::nullopt},
        {"W1 0=", std::nullopt},  {"W10=\n", std::nullopt},    {"=W10", std::nullopt},
        {"Q===", std::nullopt},   {"W-_=", std::nullopt},      {"QQ==QQ==", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(I::decodeBase64(c.text), c.bytes) << c.text;
}

TEST(RideArchiveImporter, handsEachRideOverAsItIsReadUnderTheSameRules)
{
    const std::string second = rideWith("00000000-0000-4000-8000-00000000000A", "00000000-0000-4000-8000-00000000000B");
    std::vector<std::pair<Uuid, size_t>> handed;
    // Records each ride's id with the position it was handed over at, counting from 1.
    const I::RideSink sink = [&handed](I::ArchivedRide&& ride, size_t position) {
        handed.emplace_back(ride.rideID, position);
    };
    const auto rest = I::decode(document(rideWith("", "") + "," + second), sink);
    // With a sink, the rides go to it, and the returned archive keeps only the document-level
    // values.
    EXPECT_TRUE(rest.rides.empty());
    EXPECT_EQ(rest.appName, "Ridgeloom");
    EXPECT_EQ(rest.exportDate, Date(june1 + 3600));
    EXPECT_EQ(handed, (std::vector<std::pair<Uuid, size_t>>{{uuid("00000000-0000-4000-8000-00000000000A"), 1},
                                                             {uuid("00000000-0000-4000-8000-00000000000B"), 2}}));

    // A fault in the second ride or after the rides: the rides before it were handed over, and the error is the
    // one the whole decode gives.
    for (const std::string& broken : {document(rideWith("", "") + "," + rideWith(R"("calories":0,)", "")),
                                      document(rideWith("", "")) + "x"}) {
        // Both faults come after ride 1 is complete. So exactly one ride must reach the sink
        // before the decode throws the same message as the decode without a sink.
        handed.clear();
        std::string whole, byRide;
        try {
            (void)I::decode(broken);
        } catch (const I::DecodingError& e) {
            whole = e.localizedDescription();
        }
        try {
            (void)I::decode(broken, sink);
        } catch (const I::DecodingError& e) {
            byRide = e.localizedDescription();
        }
        EXPECT_FALSE(whole.empty()) << broken;
        EXPECT_EQ(byRide, whole);
        EXPECT_EQ(handed.size(), 1u);
    }
}

// A file is read as every file picked for import is, and its reason for refusing one is the import's.
TEST(RideArchiveImporter, readsAFileAsTheImportDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto put = [&dir](const char* name, const std::string& bytes) { return fileWith(dir, name, bytes); };
    // Read with no sink or stop, a good file gives the decoded archive, and a failure gives the
    // plain message text.
    const auto good = I::readFile(put("good.json", withRide("", "")));
    ASSERT_TRUE(good) << good.error();
    ASSERT_EQ(good->rides.size(), 1u);
    EXPECT_EQ(good->rides[0].rideID, uuid("00000000-0000-4000-8000-00000000000A"));

    const auto bad = I::readFile(put("bad.json", withRide(R"("calories":0,)", "")));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The archive could not be read: the key \"calories\" is missing in ride 1.");

    const auto missing = I::readFile(dir.filePath(QStringLiteral("missing.json")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not read the file: No such file or directory");

    // Past the archive's own limit (a sparse file takes no room on disk): refused before anything is read.
    const QString huge = dir.filePath(QStringLiteral("huge.json"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing an empty file to one byte past maxFileSize leaves it sparse. The refusal must
        // come from the size alone, and rfind at position 0 checks that the message starts with
        // the fixed text.
        ASSERT_TRUE(f.resize(qint64(I::maxFileSize) + 1));
    }
    const auto tooLarge = I::readFile(huge);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().rfind("The file is larger than ", 0), 0u) << tooLarge.error();
}

TEST(RideArchiveImporter, makesRidesFromArchivedValues)
{
    // One ride with a route that is not Base64, an empty heart-rate text, an empty segments list
    // and no cadence key.
    const auto archive = I::decode(withRide("{", R"({"routeData":"not base64!","heartRateData":"","segments":[],)"));
    const auto ride = I::makePersistedRide(archive.rides.at(0));
    EXPECT_FALSE(ride->routeData());                 // refused Base64: no route
    ASSERT_TRUE(ride->heartRateData());              // empty text: a present, empty blob
    EXPECT_TRUE(ride->heartRateData()->empty());
    EXPECT_TRUE(ride->heartRateSamples()->empty());
    EXPECT_FALSE(ride->segmentsData());              // an empty list leaves the blob absent
    EXPECT_EQ(ride->averageStepCadence(), 0.0);
    EXPECT_EQ(ride->rideID(), uuid("00000000-0000-4000-8000-00000000000A"));
    EXPECT_EQ(ride->date(), Date(june1));
}

TEST(RideArchiveExporter, aRideWhoseSeriesFailedToReadFailsTheWholeArchive)
{
    // The rides are fetched before their blobs are broken on disk, so makeArchive must get the
    // series after the fetch; mending the blobs lets the same rides archive again.
    test::StoreFile store;
    ASSERT_TRUE(store.context().insert(fullRide()));
    ASSERT_TRUE(store.context().save());
    store.open();
    const auto rides = allRides(store.context());
    test::breakRideBlobs(store.path());
    EXPECT_THROW(X::makeArchive(rides), X::EncodingError);
    test::mendRideBlobs(store.path());
    EXPECT_NO_THROW(X::makeArchive(rides));
}

TEST(RideArchive, writeThenImportKeepsIdentityTotalsAndBlobs)
{
    test::StoreFile source;
    auto original = fullRide();
    // A real encoded route whose first byte is zero. A zero first byte makes its Base64 start with
    // A, which the document check below relies on.
    original->setRouteData(Blob(*encodeSeriesBlob(route(200, june1))));
    ASSERT_EQ(original->routeData()->view().front(), '\0');
    // Only blobs that read back are imported.
    original->setStartWeatherData(Blob(*WeatherSnapshot{12.5, 3, 80, 10.0, 270, 42}.toJSON()));
    original->setCadenceData(Blob(*encodeSeriesBlob(std::vector<CadenceSample>{{Uuid::random(), Date(june1), 80.0}})));
    ASSERT_TRUE(source.context().insert(original));
    ASSERT_TRUE(source.context().save());

    const std::string bytes = X::encode(X::makeArchive(allRides(source.context())));
    EXPECT_NE(bytes.find(R"("routeData":"A)"), std::string::npos);

    test::StoreFile target;
    // The target is a separate, empty store, so the one ride is imported and none is skipped.
    const auto counts = importOK(bytes, target.context());
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.skipped, 0);
    target.open(); // read back from the file
    const auto rides = allRides(target.context());
    ASSERT_EQ(rides.size(), 1u);
    const auto& copy = rides[0];
    EXPECT_EQ(copy->rideID(), original->rideID());
    EXPECT_EQ(copy->date(), Date(june1));                  // whole seconds
    EXPECT_EQ(copy->deletedAt(), Date(june1 + 86400));
    EXPECT_EQ(copy->duration(), original->duration());
    EXPECT_EQ(copy->distance(), original->distance());
    EXPECT_EQ(copy->averageHeartRate(), original->averageHeartRate());
    EXPECT_EQ(copy->activeTime(), original->activeTime());
    for (auto blob : {&PersistedRide::routeData, &PersistedRide::heartRateData, &PersistedRide::cadenceData,
                      &PersistedRide::startWeatherData, &PersistedRide::endWeatherData})
        EXPECT_EQ(((*copy).*blob)(), ((*original).*blob)());
    EXPECT_EQ(copy->routePoints()->size(), 200u);
    EXPECT_EQ(copy->city(), "Zürich");
    EXPECT_EQ(copy->notes(), original->notes());
    EXPECT_EQ(copy->healthKitUUID(), original->healthKitUUID());
    EXPECT_EQ(copy->startElevation(), -3.5);
    EXPECT_EQ(copy->averageStepCadence(), 172.5);
    ASSERT_EQ(copy->segments()->size(), 1u);
    EXPECT_EQ(copy->segments()->front().startTime, Date(june1 + 10));
    EXPECT_EQ(copy->segments()->front().name, "Uetlibergstrasse");
    EXPECT_FALSE(copy->powerData());
    EXPECT_EQ(copy->averagePower(), 0.0);
    EXPECT_FALSE(copy->mapCenterLat());
    EXPECT_FALSE(copy->trimmedAt());
}

TEST(RideArchive, importsInBatchesAndNeverTwice)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 120; ++i) {
        auto r = std::make_shared<PersistedRide>();
        // 120 rides two hours apart, each an hour long.
        r->setDate(Date(june1 + i * 7200));
        r->setDuration(3600);
        rides.push_back(r);
    }
    const std::string bytes = X::encode(X::makeArchive(rides));

    test::StoreFile store;
    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    std::vector<int> savesSeenAt;
    auto result = I::importArchive(I::decode(bytes), store.context(), [&](int i, int) {
        // Saves come in batches of 50. When progress reaches ride 51, the first 50 are saved; at
        // 101, the second 50; at 120, the last 20 are not yet saved. The third save comes after
        // the last progress call, making 3 in all.
        if (i == 51 || i == 101 || i == 120) savesSeenAt.push_back(static_cast<int>(saves.count()));
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->imported, 120);
    EXPECT_EQ(result->skipped, 0);
    EXPECT_EQ(savesSeenAt, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(saves.count(), 3);

    std::vector<int> progress;
    // Importing the same bytes again skips every ride by its id, still reports progress for each
    // of the 120, and leaves 120 rides in the store.
    const auto again = importOK(bytes, store.context(), &progress);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.skipped, 120);
    EXPECT_EQ(progress.size(), 120u);
    EXPECT_EQ(progress.back(), 120);
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 120);

    // An empty archive reports nothing and calls no progress.
    progress.clear();
    // An empty rides list imports nothing and never calls progress.
    const auto none = importOK(document(""), store.context(), &progress);
    EXPECT_EQ(none.imported + none.skipped, 0);
    EXPECT_TRUE(progress.empty());
}

TEST(RideArchive, skipsStoredIdsEvenDeletedAndInsertsRepeatsWithinOneDocument)
{
    test::StoreFile store;
    auto deleted = plainRide("00000000-0000-4000-8000-00000000000A", june1);
    // A stored ride with id 0A that is marked deleted; its id must still block the import of 0A.
    deleted->setDeletedAt(Date(june1 + 5));
    ASSERT_TRUE(store.context().insert(deleted));
    ASSERT_TRUE(store.context().save());

    const std::string other = rideWith("00000000-0000-4000-8000-00000000000A", "00000000-0000-4000-8000-00000000000B");
    // Ride 0A once, already stored and so skipped, and ride 0B twice; both copies of 0B are
    // inserted, since only the store's ids are checked.
    const std::string twice = document(std::string(minimalRide) + "," + other + "," + other);
    const auto counts = importOK(twice, store.context());
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.skipped, 1);
    const auto rides = allRides(store.context());
    ASSERT_EQ(rides.size(), 3u);
    EXPECT_EQ(deleted->deletedAt(), Date(june1 + 5)); // the stored ride is left as it was
}

TEST(RideArchive, aFailedImportLeavesNoPendingInserts)
{
    test::StoreFile store;
    // The store refuses the 60th ride of the document, so the final save fails.
    test::execOnFile(store.path(), R"(CREATE TRIGGER refuse BEFORE INSERT ON "PersistedRide" WHEN NEW."city" = 'refused')"
                                   R"( BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;)");
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 70; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setDate(Date(june1 + i * 7200));
        // i == 59 is the 60th ride. Rides 1 to 50 form the first batch and are saved, so the
        // refused ride falls in the last batch of 20.
        if (i == 59) r->setCity("refused");
        rides.push_back(r);
    }
    auto result = I::importArchive(I::decode(X::encode(X::makeArchive(rides))), store.context(), {});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("refused by the test"), std::string::npos);
    // After the failure the context holds no unsaved inserts.
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 50); // the first batch stays saved

    // A later, unrelated save writes nothing of the failed part.
    ASSERT_TRUE(store.context().insert(plainRide("00000000-0000-4000-8000-00000000000C", june1)));
    ASSERT_TRUE(store.context().save());
    store.open();
    // After reopening, the file holds the 50 saved rides plus the one new ride, so the later save
    // wrote none of the 20 failed inserts.
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 51);
}

// 200,000 copies of one point: a few kilobytes that inflate to tens of megabytes.
std::string bombBlob()
{
    const std::string point = *series::encode(std::span<const RoutePoint>(route(1, june1)));
    std::string repeated = "[";
    for (int i = 0; i < 200'000; ++i) {
        if (i) repeated += ',';
        // Copies the point's text without its first and last characters, the brackets of the
        // one-element array, so the 200,000 copies join into one array.
        repeated.append(point, 1, point.size() - 2);
    }
    repeated += "]";
    return compressBlob(repeated);
}

std::string base64Of(std::string_view bytes)
{
    // Standard Base64 with padding, the form decodeBase64 accepts.
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

TEST(RideArchiveImporter, keepsEveryBlobAsGivenAndAnUnreadableOneReadsAsMissing)
{
    const std::string bomb = bombBlob();
    const std::string honest = *encodeSeriesBlob(route(2000, june1));
    struct Case {
        const char* what;
        const char* key;
        std::string blob;
        bool readable;
    };
    // Only the whole encoded route reads back. A cut route, the expanding blob, an empty blob,
    // bytes that are not a stream, and JSON of the wrong shape are stored unchanged but read as no
    // data.
    const Case cases[] = {
        {"a compressed route", "routeData", honest, true},
        {"a route cut short", "routeData", honest.substr(0, honest.size() / 2), false},
        {"a route built to expand", "routeData", bomb, false},
        {"an empty route", "routeData", "", false},
        {"a broken stream", "routeData", std::string("\x00\xFF\xFE\xFD", 4), false},
        {"heart rate samples without identifiers", "heartRateData", "[{\"bpm\":1}]", false},
        {"cadence that is no JSON", "cadenceData", "garbage", false},
        {"weather that is no snapshot", "startWeatherData", R"({"t":1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the blob, Base64-encoded, as the first key of the minimal ride.
        const std::string doc = withRide("{", "{\"" + std::string(c.key) + "\":\"" + base64Of(c.blob) + "\",");
        I::Archive archive;
        ASSERT_NO_THROW(archive = I::decode(doc));
        const auto ride = I::makePersistedRide(archive.rides.at(0));
        const std::string key = c.key;
        const auto stored = key == "routeData"       ? ride->routeData()
                            : key == "heartRateData" ? ride->heartRateData()
                            : key == "cadenceData"   ? ride->cadenceData()
                                                     : ride->startWeatherData();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->view(), c.blob); // the bytes as given
        // Read as the store reads it: an unreadable blob is a missing series.
        if (key == "routeData") {
            EXPECT_EQ(ride->routePoints()->size(), c.readable ? 2000u : 0u);
        } else if (key == "heartRateData") {
            EXPECT_TRUE(ride->heartRateSamples()->empty());
        } else if (key == "cadenceData") {
            EXPECT_TRUE(ride->cadenceSamples()->empty());
        }
    }
}

TEST(RideArchive, oneDamagedBlobImportsEveryRideAndRoundTripsByteForByte)
{
    test::StoreFile source;
    std::vector<std::shared_ptr<PersistedRide>> originals;
    const char* ids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                         "00000000-0000-4000-8000-000000000003"};
    for (int i = 0; i < 3; ++i) {
        auto r = plainRide(ids[i], june1 + 86400.0 * i);
        r->setRouteData(Blob(*encodeSeriesBlob(route(300, june1 + 86400.0 * i))));
        // Each ride gets 300 route points and 200 heart-rate samples.
        r->setHeartRateData(Blob(*encodeSeriesBlob(std::vector<HeartRateSample>(
            200, HeartRateSample{Uuid::random(), Date(june1 + 86400.0 * i), 140.0}))));
        originals.push_back(r);
    }
    // The middle ride's heart-rate stream was cut short.
    const std::string whole(originals[1]->heartRateData()->view());
    // Halving the encoded heart-rate bytes leaves a stream that no longer decodes.
    const std::string cut = whole.substr(0, whole.size() / 2);
    originals[1]->setHeartRateData(Blob(cut));
    for (const auto& r : originals) ASSERT_TRUE(source.context().insert(r));
    ASSERT_TRUE(source.context().save());
    const std::string first = X::encode(archiveAt(allRides(source.context())));

    test::StoreFile target;
    const auto counts = importOK(first, target.context());
    // The damaged blob stops neither its own ride nor the others from importing.
    EXPECT_EQ(counts.imported, 3);
    target.open(); // read back from the file
    for (const auto& original : originals) {
        SCOPED_TRACE(original->rideID().uuidString());
        auto fetched = target.context().fetch<PersistedRide>();
        ASSERT_TRUE(fetched.ok());
        std::shared_ptr<PersistedRide> copy;
        for (const auto& r : *fetched)
            if (r->rideID() == original->rideID()) copy = r;
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->routeData(), original->routeData());
        EXPECT_EQ(copy->heartRateData(), original->heartRateData());
        EXPECT_EQ(copy->routePoints()->size(), 300u);
        // The cut blob is kept byte for byte but reads as zero samples; the other two rides read
        // all 200.
        EXPECT_EQ(copy->heartRateSamples()->size(), original == originals[1] ? 0u : 200u);
    }
    // What was imported exports to the same document.
    EXPECT_EQ(X::encode(archiveAt(allRides(target.context()))), first);
}

TEST(RideBlobCodec, aBlobBuiltToExpandReadsAsMissing)
{
    const std::string bomb = bombBlob();
    // decodeSeriesBlob and the one-argument decompressBlob both refuse the expanding blob. Given
    // blobInflateLimit, decompressBlob inflates it, so the refusal comes from the plain call's
    // limit and not from broken data.
    EXPECT_FALSE(decodeSeriesBlob<RoutePoint>(bomb));
    EXPECT_FALSE(decompressBlob(bomb));
    EXPECT_TRUE(decompressBlob(bomb, blobInflateLimit)); // inflatable: only the read refuses it
}
