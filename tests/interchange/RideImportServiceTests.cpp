#include "interchange/RideImportService.h"

#include "interchange/FITParser.h"
#include "interchange/FitEncoder.h"
#include "interchange/GPXParser.h"
#include "interchange/TCXParser.h"
#include "interchange/GzipSupport.h"
#include "interchange/RideImportError.h"
#include "platform/json/Numbers.h"
#include "store/RideBlobCodec.h"
#include "support/StopAtEachCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

using namespace ridgeloom;
using namespace ridgeloom::testsupport;
namespace R = ridgeloom::RideImportService;

namespace {

constexpr double t0 = 739'000'000.0; // 2024-06-02T05:46:40Z

ImportedTrackpoint point(double t, double lat = 47.0, std::optional<double> alt = std::nullopt,
                         std::optional<double> hr = std::nullopt)
{
    return {lat, 8.5, alt, Date(t0 + t), hr};
}

// A GPX document with one point per (seconds after 07:00:00Z, latitude, elevation text) and heart rate.
std::string gpx(std::initializer_list<std::tuple<int, double, const char*, int>> points)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                      "<trk><trkseg>";
    auto twoDigits = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
    for (const auto& [seconds, lat, ele, hr] : points) {
        const std::string time = "2024-06-01T07:" + twoDigits(seconds / 60) + ":" + twoDigits(seconds % 60) + "Z";
        doc += "<trkpt lat=\"" + *numbers::formatDouble(lat) + "\" lon=\"8.5\"><ele>" + ele + "</ele><time>" + time +
               "</time><extensions><hr>" + *numbers::formatDouble(hr) + "</hr></extensions></trkpt>";
    }
    return doc + "</trkseg></trk></gpx>\n";
}

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

std::string errorOf(auto&& call)
{
    try {
        call();
    } catch (const RideImportError& e) {
        return e.errorDescription();
    }
    return "no error";
}

} // namespace

TEST(RideImportService, unwrapsAnUpperCaseGzipNameReadsGpxSortsAndCompressesTheRoute)
{
    // Points out of order; the two at 60 s keep their file order (latitudes 47.001 then 47.002).
    const std::string doc =
        "\n\t  " + gpx({{120, 47.003, "110", 150}, {60, 47.001, "100", 130}, {60, 47.002, "104", 140}, {0, 47.0, "95", 120}});
    const auto ride = R::importRide(gzipMember(bytes(doc)), "ride.GPX.GZ", "Strava");

    EXPECT_EQ(ride->importSource(), "Strava (GPX)");
    ASSERT_TRUE(ride->routeData());
    EXPECT_EQ(ride->routeData()->view().front(), '\0'); // compressed blob marker
    const auto route = ride->routePoints();
    ASSERT_EQ(route->size(), 4u);
    const double lats[] = {47.0, 47.001, 47.002, 47.003};
    for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*route)[i].coordinate.latitude, lats[i]);
    EXPECT_EQ(ride->duration(), 120.0);
    EXPECT_EQ(ride->activeTime(), 120.0);
    EXPECT_EQ(ride->elevationGain(), 15.0); // 95 → 100 (+5) → 104 (+4) → 110 (+6)
    EXPECT_NEAR(ride->distance(), 333.6, 0.5);
    EXPECT_EQ(ride->averageHeartRate(), 135.0);
    EXPECT_EQ(ride->maxHeartRate(), 150.0);
    EXPECT_EQ(ride->heartRateSamples()->size(), 4u);
    EXPECT_FALSE(ride->activityType());
    EXPECT_FALSE(ride->startElevation());
}

TEST(RideImportService, labelsAndRejectsByExtension)
{
    const QByteArray doc = bytes(gpx({{0, 47.0, "1", 100}}));
    EXPECT_EQ(R::importRide(doc, "morning.gpx")->importSource(), "GPX");
    EXPECT_EQ(R::importRide(doc, "a.b.Gpx", "ZIP Import")->importSource(), "ZIP Import (GPX)");

    EXPECT_EQ(errorOf([&] { R::importRide(doc, "ride.TXT"); }), "Unsupported file type: .txt. Use GPX, TCX, or FIT files.");
    EXPECT_EQ(errorOf([&] { R::importRide(gzipMember(doc), "ride.gz"); }),
              "Unsupported file type: .. Use GPX, TCX, or FIT files.");
    // A wrapped file of an unsupported kind fails on its gzip stream first.
    EXPECT_EQ(errorOf([&] { R::importRide(doc, "ride.txt.gz"); }), "Failed to decompress file: Not a gzip file");
    EXPECT_EQ(errorOf([&] { R::importRide(bytes("<gpx><trk/></gpx>"), "empty.gpx"); }),
              "No GPS trackpoints found in the file.");
}

TEST(RideImportService, readsFitFilesWithLapsAndSport)
{
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::heartRate});
    const uint32_t base = 1'000'000'000;
    const auto semicircles = [](double deg) { return static_cast<uint64_t>(static_cast<uint32_t>(std::lround(deg * 2147483648.0 / 180.0))); };
    enc.data(0, {base + 10, semicircles(47.0), semicircles(8.5), 140});
    enc.data(0, {base, semicircles(47.001), semicircles(8.5), 120});
    enc.define(1, fit::lap, {{8, 4, 0x86}, {9, 4, 0x86}, {11, 2, 0x84}});
    enc.data(1, {25'000, 123'400, 321}); // 25 s, 1234 m, 321 kcal
    enc.define(2, fit::session, {{5, 1, 0}, {6, 1, 0}});
    enc.data(2, {1, 0}); // running
    const auto ride = R::importRide(enc.file(), "watch.fit");

    EXPECT_EQ(ride->importSource(), "FIT");
    EXPECT_EQ(ride->activityType(), "running");
    EXPECT_EQ(ride->duration(), 10.0);
    EXPECT_EQ(ride->distance(), 1234.0); // from the lap, not the track
    EXPECT_EQ(ride->calories(), 321.0);
    EXPECT_EQ(ride->activeTime(), 25.0);
    EXPECT_NEAR(ride->routePoints()->front().coordinate.latitude, 47.001, 1e-7); // the earlier record comes first

    // The FIT reader's own error passes through unchanged.
    EXPECT_THROW(R::importRide(QByteArray("not a fit file at all"), "x.fit"), FITParser::FITParseError);
}

TEST(RideImportService, gzipErrorsAndHeaderFields)
{
    const QByteArray content = "<gpx/>";
    struct Case {
        const char* what;
        QByteArray data;
        const char* error;
    };
    QByteArray unterminatedName = gzipMember(content).left(10);
    unterminatedName[3] = 0x08;
    unterminatedName.append(QByteArray(20, 'n')); // the name runs to the end
    QByteArray badData = gzipMember(content);
    badData[10] = static_cast<char>(0xFF); // reserved block type
    const Case cases[] = {
        {"17 bytes", gzipMember(content).left(17), "File too small to be gzip"},
        {"wrong magic", QByteArray(30, 'x'), "Not a gzip file"},
        {"unterminated name", unterminatedName, "Truncated gzip data"},
        {"extra field past the data", gzipMember(content, 0x04, QByteArray("\xFF\x00", 2)), "Truncated gzip data"},
        {"empty payload", QByteArray("\x1F\x8B\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18), "Truncated gzip data"},
        {"corrupt stream", badData, "Decompression produced no output"},
        {"empty content", gzipMember(QByteArray()), "Decompression produced no output"},
        {"stream cut short", gzipMember(QByteArray(5000, 'a') + QByteArray::number(12345)).left(14) + QByteArray(8, '\0'),
         "Decompression produced no output"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { R::gunzipData(c.data); }), std::string("Failed to decompress file: ") + c.error) << c.what;

    // FEXTRA, FNAME, FCOMMENT and FHCRC are skipped in that order; FTEXT and reserved bits are ignored.
    QByteArray header("\x03\x00xyz", 5);
    header.append("name.gpx\0", 9);
    header.append("a comment\0", 10);
    header.append("\xAB\xCD", 2);
    EXPECT_EQ(R::gunzipData(gzipMember(content, 0x04 | 0x08 | 0x10 | 0x02 | 0x01 | 0xE0, header)), content);
    // What follows the first stream (a second member) is not decoded; the size comes from the last four bytes.
    EXPECT_EQ(R::gunzipData(gzipMember(content) + gzipMember("second")), content);
    EXPECT_EQ(R::gunzipData(gzipMember(content) + gzipMember("two")), content.left(3));
}

TEST(RideImportService, gzipOutputIsBoundedByTheTrailerSize)
{
    QByteArray big(1'200'000, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    EXPECT_EQ(R::gunzipData(gzipMember(big, 0, {}, 0u)), big.left(1'000'000)); // ISIZE 0: one million bytes
    EXPECT_EQ(R::gunzipData(gzipMember(big, 0, {}, 1000u)), big.left(1000));   // a smaller ISIZE cuts the output
    EXPECT_EQ(R::gunzipData(gzipMember(big)), big);
}

TEST(RideImportService, stripsOnlyLeadingBlanks)
{
    struct Case {
        QByteArray in, out;
    };
    const Case cases[] = {
        {" \t\r\n<gpx/>", "<gpx/>"},
        {"<gpx/> ", "<gpx/> "},
        {"   ", "   "}, // all blanks: unchanged
        {"", ""},
        {"\xEF\xBB\xBF <gpx/>", "\xEF\xBB\xBF <gpx/>"}, // a byte-order mark is left to the XML reader
        {"\v<gpx/>", "\v<gpx/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(R::stripLeadingWhitespace(c.in).toByteArray(), c.out) << c.in.toStdString();
}

TEST(RideImportService, buildRideTotals)
{
    {
        const auto ride = R::buildRide({point(0, 47.0, 12.0, 99)}, {}, ActivityType::walking, "GPX");
        EXPECT_EQ(ride->duration(), 0.0);
        EXPECT_EQ(ride->distance(), 0.0);
        EXPECT_EQ(ride->activeTime(), 0.0);
        EXPECT_EQ(ride->averageHeartRate(), 99.0);
        EXPECT_EQ(ride->activityType(), "walking");
        EXPECT_EQ(ride->routePoints()->front().altitude, 12.0);
    }
    {
        // Laps without distances give 0 m even though the points moved; calories and time are summed.
        std::vector<ImportedLapSummary> laps = {{100, 0, 10, 150.0, std::nullopt}, {300, 0, 20, 130.0, std::nullopt}};
        const auto ride = R::buildRide({point(0, 47.0, {}, 100), point(60, 47.1, {}, 110)}, laps, {}, "TCX");
        EXPECT_EQ(ride->distance(), 0.0);
        EXPECT_EQ(ride->calories(), 30.0);
        EXPECT_EQ(ride->activeTime(), 400.0);
        // No lap maximum: both statistics come from the points.
        EXPECT_EQ(ride->averageHeartRate(), 105.0);
        EXPECT_EQ(ride->maxHeartRate(), 110.0);
        EXPECT_FALSE(ride->routePoints()->empty());
        EXPECT_EQ(ride->routePoints()->front().altitude, 0.0);
    }
    {
        std::vector<ImportedLapSummary> laps = {{100, 500, 0, 150.0, 170.0}, {300, 700, 0, 130.0, 160.0},
                                                {0, 0, 0, 200.0, 210.0}};
        const auto ride = R::buildRide({point(0, 47.0, {}, 90)}, laps, {}, "TCX");
        EXPECT_EQ(ride->distance(), 1200.0);
        EXPECT_EQ(ride->averageHeartRate(), 135.0); // (100·150 + 300·130) / 400; the 0 s lap is left out
        EXPECT_EQ(ride->maxHeartRate(), 210.0);     // the largest maximum of all laps
    }
    {
        const auto ride = R::buildRide({point(0), point(5)}, {}, {}, "GPX");
        EXPECT_EQ(ride->averageHeartRate(), 0.0);
        EXPECT_EQ(ride->maxHeartRate(), 0.0);
        EXPECT_FALSE(ride->heartRateData());
    }
    EXPECT_EQ(errorOf([] { R::buildRide({}, {}, {}, "GPX"); }), "No GPS trackpoints found in the file.");
}

TEST(RideImportService, elevationGainHasATwoMetreDeadBand)
{
    std::vector<ImportedTrackpoint> points;
    for (double alt : {100.0, 101.5, 103.0, 102.0, 99.0, 104.0}) points.push_back(point(0, 47.0, alt));
    points.insert(points.begin() + 2, point(0)); // no altitude: skipped
    EXPECT_EQ(R::elevationGain(points), 8.0);
    EXPECT_EQ(R::elevationGain({point(0), point(1)}), 0.0);
}

TEST(RideImportService, lapWeightedAverage)
{
    EXPECT_FALSE(R::lapWeightedAverageHeartRate({}));
    EXPECT_FALSE(R::lapWeightedAverageHeartRate({{100, 0, 0, std::nullopt, 150.0}, {0, 0, 0, 140.0, 150.0}}));
    EXPECT_EQ(R::lapWeightedAverageHeartRate({{60, 0, 0, 100.0, {}}, {180, 0, 0, 140.0, {}}}), 130.0);
}

TEST(RideImportService, nonFiniteElevationTextNeverReachesTheStore)
{
    // The readers refuse "nan": the point keeps no altitude, and the route is stored (altitude 0).
    const auto ride = R::importRide(bytes(gpx({{0, 47.0, "nan", 100}, {10, 47.001, "5", 101}})), "a.gpx");
    ASSERT_TRUE(ride->routeData());
    ASSERT_EQ(ride->routePoints()->size(), 2u);
    EXPECT_EQ(ride->routePoints()->front().altitude, 0.0);
}

TEST(RideImportService, duplicateBoundaries)
{
    const double tenOClock = t0;
    auto stored = std::make_shared<PersistedRide>();
    stored->setDate(Date(tenOClock));
    stored->setDuration(3600);
    auto zero = std::make_shared<PersistedRide>();
    zero->setDate(Date(tenOClock));
    zero->setDuration(0);
    const std::vector<std::shared_ptr<PersistedRide>> rides = {zero, stored};

    struct Case {
        double startMinutes, durationMinutes;
        bool duplicate;
    };
    const Case cases[] = {
        {20, 60, true},          // 40 of 60 minutes
        {30, 60, false},         // exactly half
        {40, 60, false},
        {-20, 60, true},         // starts before, 40 minutes shared
        {10, 20, true},          // inside: the shorter one is wholly covered
        {0, 0, false},           // a new ride of duration 0
        {60, 60, false},         // touches the end only
        {29.99, 1000, true},     // long new ride: judged against the shorter stored one
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::isDuplicateImport(Date(tenOClock + c.startMinutes * 60), c.durationMinutes * 60, rides), c.duplicate)
            << c.startMinutes << " + " << c.durationMinutes;
    EXPECT_FALSE(R::isDuplicateImport(Date(tenOClock), 3600, {zero}));
}

// ---- inputs built to cost far more than their size ----

namespace {

uint64_t semicircles(double degrees)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(std::lround(degrees * 2147483648.0 / 180.0)));
}

} // namespace

TEST(RideImportService, fitMessagesWithoutFieldsCarryNothingAndLapsAreBounded)
{
    // One definition without fields, then a million one-byte data messages: neither laps nor points.
    FitEncoder bomb;
    bomb.define(1, fit::lap, {});
    bomb.rawBytes(QByteArray(1'000'000, char(0x01)));
    bomb.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    bomb.data(0, {1'000'000'000, semicircles(47.0), semicircles(8.5)});
    const ImportedActivity activity = FITParser::parse(bomb.file());
    EXPECT_TRUE(activity.laps.empty());
    EXPECT_EQ(activity.trackpoints.size(), 1u);

    // Laps that do carry a field stop at the lap limit: the file is refused.
    FitEncoder laps;
    laps.define(1, fit::lap, {{15, 1, 0x02}});
    for (size_t i = 0; i <= maxImportedLaps; ++i) laps.data(1, {140});
    EXPECT_EQ(errorOf([&] { R::importRide(gzipMember(laps.file()), "laps.fit.gz"); }),
              "Failed to parse file: FIT: more than 100000 laps");

    std::string tcx = "<TrainingCenterDatabase><Activities><Activity Sport=\"Biking\">";
    for (size_t i = 0; i <= maxImportedLaps; ++i) tcx += "<Lap/>";
    tcx += "</Activity></Activities></TrainingCenterDatabase>";
    EXPECT_EQ(errorOf([&] { R::importRide(bytes(tcx), "laps.tcx"); }),
              "Failed to parse file: TCX: more than 100000 laps");
}

TEST(RideImportService, anActivityTheStoreCouldNotReadBackIsRefusedWithItsFileAndPointCount)
{
    // The shortest route point still takes over a hundred bytes of JSON: the limit sits in the millions.
    EXPECT_GT(maxStorableTrackpoints(), 1'000'000u);
    EXPECT_LT(maxStorableTrackpoints(), blobInflateLimit / 100);

    // Nine bytes a point (compressed time header, latitude, longitude), all alike: a small gzip file.
    const size_t count = maxStorableTrackpoints() + 10;
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    enc.data(0, {1'000'000'000, semicircles(47.0), semicircles(8.5)});
    enc.define(1, fit::record, {fit::positionLat, fit::positionLong});
    QByteArray point(9, '\0');
    point[0] = char(0x80 | (1 << 5));
    for (int i = 0; i < 4; ++i) {
        point[1 + i] = char((semicircles(47.0) >> (8 * i)) & 0xFF);
        point[5 + i] = char((semicircles(8.5) >> (8 * i)) & 0xFF);
    }
    enc.rawBytes(point.repeated(static_cast<qsizetype>(count - 1)));
    const QByteArray file = gzipMember(enc.file());
    EXPECT_LT(file.size(), 1'000'000);
    try {
        R::importRide(file, "bomb.fit.gz");
        ADD_FAILURE() << "imported";
    } catch (const RideImportError& e) {
        EXPECT_EQ(e.kind(), RideImportError::Kind::tooLargeToStore);
        EXPECT_EQ(e.payload(), "bomb.fit.gz");
        EXPECT_EQ(e.pointCount(), count);
        EXPECT_EQ(e.errorDescription(), "The activity is too large to store: " + std::to_string(count) + " points.");
    }
}

TEST(RideImportService, gzipContentOverTheCapIsNamedAsSuch)
{
    // The rule on a small cap, so that the content stays a few kilobytes.
    constexpr size_t cap = 4096;
    const std::string overSmallCap = "Failed to decompress file: larger than 4096 bytes when unpacked";
    const QByteArray atCap(static_cast<qsizetype>(cap), ' ');
    const QByteArray overCap = atCap + "x";
    // The trailer says so.
    EXPECT_EQ(errorOf([&] { R::gunzipData(gzipMember(overCap), cap); }), overSmallCap);
    // The trailer understates it (sizes are kept modulo 2^32): found when the content goes on past the cap.
    EXPECT_EQ(errorOf([&] { R::gunzipData(gzipMember(overCap, 0, {}, uint32_t(cap)), cap); }), overSmallCap);
    // Exactly at the cap is still read.
    EXPECT_EQ(R::gunzipData(gzipMember(atCap), cap).size(), atCap.size());

    // The import's own cap of 100 MB, told by trailers that announce one byte past it and exactly it.
    const QByteArray content("<gpx/>");
    EXPECT_EQ(errorOf([&] { R::importRide(gzipMember(content, 0, {}, uint32_t(R::gzipMaxOutputSize + 1)), "big.gpx.gz"); }),
              "Failed to decompress file: larger than 100 MB when unpacked");
    EXPECT_EQ(R::gunzipData(gzipMember(content, 0, {}, uint32_t(R::gzipMaxOutputSize))), content);
}

TEST(RideImportService, onlyRegularFilesWithinTheLimitAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("ride.gpx"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<gpx/>");
    }
    EXPECT_EQ(R::readImportFile(plain), QByteArray("<gpx/>"));

    // A pipe nobody writes to is refused at once instead of blocking the reader.
    const QString fifo = dir.filePath(QStringLiteral("fifo.gpx"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(errorOf([&] { R::readImportFile(fifo); }), "Not a regular file");
    EXPECT_EQ(errorOf([&] { R::readImportFile(dir.path()); }), "Not a regular file");
    EXPECT_EQ(errorOf([&] { R::readImportFile(dir.filePath(QStringLiteral("missing.gpx"))); }),
              "Could not read the file: No such file or directory");

    // Larger than the limit: refused before anything is read (a sparse file takes no room on disk).
    const QString huge = dir.filePath(QStringLiteral("huge.fit"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(R::maxActivityFileSize) + 1));
    }
    EXPECT_EQ(errorOf([&] { R::readImportFile(huge); }), "The file is larger than 100 MB");
    EXPECT_EQ(errorOf([&] { R::readImportFile(plain, 5); }), "The file is larger than 5 bytes");
    EXPECT_EQ(R::readImportFile(plain, 6), QByteArray("<gpx/>"));
}

TEST(RideImportService, storedSeriesBlobsKeepTheirBytes)
{
    // A route and heart-rate series of 300 points each. The points' identifiers are random, so each blob is
    // pinned as two parts: the JSON it holds with every identifier zeroed, and the compressed bytes of that JSON;
    // the stored blob must be exactly the compression of the JSON it holds.
    std::initializer_list<std::tuple<int, double, const char*, int>> none{};
    std::string doc = gpx(none);
    std::string points;
    const auto twoDigits = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
    for (int i = 0; i < 300; ++i) {
        const std::string time = "2024-06-01T07:" + twoDigits(i / 60) + ":" + twoDigits(i % 60) + "Z";
        points += "<trkpt lat=\"" + *numbers::formatDouble(47.0 + i * 1e-4) + "\" lon=\"" +
                  *numbers::formatDouble(8.5 - i * 3e-5) + "\"><ele>" + std::to_string(400 + i % 17) + ".5</ele><time>" +
                  time + "</time><extensions><hr>" + std::to_string(100 + i % 60) + "</hr></extensions></trkpt>";
    }
    doc.insert(doc.find("</trkseg>"), points);
    const auto ride = R::importRide(bytes(doc), "pinned.gpx");
    const auto pinned = [](const std::optional<Blob>& blob) {
        EXPECT_TRUE(blob);
        if (!blob) return std::pair<std::string, std::string>();
        const std::string_view stored = blob->view();
        std::string json = decompressBlob(stored).value_or(std::string());
        EXPECT_EQ(stored, compressBlob(json));
        // Identifiers are 36 characters between quotes after an "id" key.
        for (size_t at = json.find("\"id\":\""); at != std::string::npos; at = json.find("\"id\":\"", at + 1))
            json.replace(at + 6, 36, "00000000-0000-0000-0000-000000000000");
        const auto hash = [](std::string_view s) {
            return QCryptographicHash::hash(QByteArrayView(s.data(), qsizetype(s.size())), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        };
        return std::pair{hash(json), hash(compressBlob(json))};
    };
    const auto route = pinned(ride->routeData());
    const auto heart = pinned(ride->heartRateData());
    EXPECT_EQ(route.first, "8aa605714812559c71051025fcd978e9e5a3ab89883707e7407524dcfc4829d4");
    EXPECT_EQ(route.second, "43547ec27ab00f20d48233f9862014946c829d52712f618ab134bd1ac806d1e1");
    EXPECT_EQ(heart.first, "b3f1bd9deaec1fd1187835012041801c945aab867f5fee05647fb384b7a84c39");
    EXPECT_EQ(heart.second, "1163fa78d73c1cdc7ce5244bc62be114c8f4b9b85e0a8d99df017998d630a9e2");
}

// Every read of an import asks its stop as it goes (the pieces of the file, every so many elements or records of the
// parse, the steps of building the ride), and at whichever check it is told to stop it throws Stopped and answers
// nothing. Each reads ten thousand points, so that it checks more than once.
TEST(RideImportService, eachReadOfAnImportStopsAtAnyOfItsChecks)
{
    constexpr int points = 10'000;
    std::string gpxText = "<gpx version=\"1.1\"><trk><trkseg>";
    std::string tcxText = "<TrainingCenterDatabase><Activities><Activity Sport=\"Biking\"><Lap><Track>";
    std::vector<ImportedTrackpoint> track;
    FitEncoder fitFile;
    fitFile.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    for (int i = 0; i < points; ++i) {
        const std::string time = time::iso8601(Date(t0 + i));
        gpxText += "<trkpt lat=\"47\" lon=\"8.5\"><ele>400</ele><time>" + time + "</time></trkpt>";
        tcxText += "<Trackpoint><Time>" + time + "</Time><Position><LatitudeDegrees>47</LatitudeDegrees>"
                   "<LongitudeDegrees>8.5</LongitudeDegrees></Position></Trackpoint>";
        track.push_back(point(i));
        fitFile.data(0, {uint64_t(1'000'000'000 + i), semicircles(47.0), semicircles(8.5)});
    }
    gpxText += "</trkseg></trk></gpx>";
    tcxText += "</Track></Lap></Activity></Activities></TrainingCenterDatabase>";
    const QByteArray gpxDocument = bytes(gpxText), tcxDocument = bytes(tcxText), fitDocument = fitFile.file();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray packed = gzipMember(QByteArray(qsizetype(3 * R::gunzipPiece), 'x')); // three pieces unpacked
    const QString large = dir.filePath(QStringLiteral("large.gpx")); // three pieces
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(20'000'000));
    }

    const struct {
        const char* read;
        test::StoppableRead stoppedAt;
    } cases[] = {
        {"the GPX parse", [&](const Stop& stop) { return test::throwsStopped([&] { GPXParser::parse(gpxDocument, stop); }); }},
        {"the GPX parse by the XML reader",
         [&](const Stop& stop) { return test::throwsStopped([&] { GPXParser::parseWithXmlReader(gpxDocument, stop); }); }},
        {"the TCX parse", [&](const Stop& stop) { return test::throwsStopped([&] { TCXParser::parse(tcxDocument, stop); }); }},
        {"the TCX parse by the XML reader",
         [&](const Stop& stop) { return test::throwsStopped([&] { TCXParser::parseWithXmlReader(tcxDocument, stop); }); }},
        {"the FIT parse", [&](const Stop& stop) { return test::throwsStopped([&] { FITParser::parse(fitDocument, stop); }); }},
        {"building the ride",
         [&](const Stop& stop) { return test::throwsStopped([&] { R::buildRide(track, {}, std::nullopt, "GPX", stop); }); }},
        {"reading the file",
         [&](const Stop& stop) { return test::throwsStopped([&] { R::readImportFile(large, R::maxActivityFileSize, stop); }); }},
        {"unpacking a gzip member", [&](const Stop& stop) { return test::throwsStopped([&] { R::gunzipData(packed, R::gzipMaxOutputSize, stop); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        EXPECT_GE(test::checksThatEachStop(c.stoppedAt), 2);
    }
}

// Encoding and compressing the series of a long track asks the stop as it goes: a stop told there ends the
// building of the ride as stopped while encoding, which the import's log tells apart.
TEST(RideImportService, buildingTheRideStopsWhileEncodingItsSeries)
{
    std::vector<ImportedTrackpoint> track;
    for (int i = 0; i < 3 * int(PeriodicStop::interval); ++i) track.push_back(point(i, 47.0, 400.0, 120.0));
    const auto asked = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(R::buildRide(track, {}, std::nullopt, "FIT", Stop::atCheck(INT_MAX, asked)));
    int whileEncoding = 0;
    for (int n = 1; n <= asked->load(); ++n) {
        try {
            (void)R::buildRide(track, {}, std::nullopt, "FIT", Stop::atCheck(n));
            ADD_FAILURE() << "went on past its check " << n;
        } catch (const R::StoppedWhileEncoding&) {
            ++whileEncoding;
        } catch (const Stopped&) {
        }
    }
    // The route and the heart rates, each encoded at three checks at least and compressed after one more.
    EXPECT_GE(whileEncoding, 8);
}
