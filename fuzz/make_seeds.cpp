// Writes the fuzz targets' starting inputs, each made by the application's own writers (the GPX exporter,
// the archive writer, the series blob coder, the JSON writer, the geocoder cache's coder, the map's tile cache)
// or by the tests' FIT and EXIF writers, plain and gzip-wrapped: make_seeds <folder> fills <folder>/<target>/.
#include "../tests/interchange/ExifWriter.h"
#include "../tests/interchange/FitEncoder.h"
#include "../tests/interchange/GzipSupport.h"
#include "../tests/interchange/ZipWriter.h"
#include "interchange/GPXExporter.h"
#include "interchange/RideArchiveExporter.h"
#include "osm/OSMMatchCache.h"
#include "osm/OverpassClient.h"
#include "platform/geocoding/CachingGeocoder.h"
#include "platform/json/JsonWriter.h"
#include "platform/ui/MapTileDiskCache.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

using namespace ridgeloom;
namespace fit = ridgeloom::testsupport::fit;

namespace {

// Set once from the command line in main before any seed is written; every seed path is built from
// it.
QString root;

// Writes one seed as <root>/<target>/<name>, creating the folder first. A file that cannot be
// opened or is written short only prints its name: the run goes on, and main still returns 0.
void seed(const char* target, const char* name, const QByteArray& bytes)
{
    const QString folder = root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + QLatin1String(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::fprintf(stderr, "cannot write %s\n", name);
}

// Copies with an explicit length, so zero bytes inside binary blobs are kept rather than ending
// the data early.
QByteArray bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Builds a short diagonal track: each step adds 1e-4 to the latitude, takes 1e-4 from the
// longitude and one unit from the date. For example, i = 8 gives (47.0008, 8.4992) at altitude
// 401, because the altitude cycles through 400 to 406. Each point gets a fresh random Uuid, so the
// seeds differ from one run to the next.
std::vector<RoutePoint> route(int count)
{
    std::vector<RoutePoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({Uuid::random(), {47.0 + i * 1e-4, 8.5 - i * 1e-4}, 400.0 + i % 7, Date(7.4e8 + i)});
    return points;
}

// A FIT file with 30 records under local message 0, where the timestamp rises by one and each
// position by 100 per record. It also holds one record written through the encoder's compressed
// call under local message 1, then a lap and a session, each under its own local message.
QByteArray fitRide()
{
    testsupport::FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate});
    for (int i = 0; i < 30; ++i)
        enc.data(0, {1'000'000'000u + uint32_t(i), uint32_t(560'000'000 + i * 100), uint32_t(101'000'000 + i * 100),
                     2700u + uint64_t(i), 120u + uint64_t(i)});
    enc.define(1, fit::record, {fit::positionLat, fit::positionLong});
    enc.compressed(1, 5, {560'000'000, 101'000'000});
    enc.define(2, fit::lap, {{8, 4, 0x86}, {9, 4, 0x86}, {11, 2, 0x84}, {15, 1, 0x02}, {16, 1, 0x02}});
    enc.data(2, {30'000, 12'345, 50, 130, 150});
    enc.define(3, fit::session, {{5, 1, 0}, {6, 1, 0}});
    enc.data(3, {2, 0});
    return enc.file();
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the output folder, is required; otherwise the program prints its usage
    // and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);

    GPXExporter::RideInput input;
    input.date = Date(7.4e8);
    input.duration = 30;
    input.routePoints = route(30);
    input.heartRateSamples = {{Uuid::random(), Date(7.4e8 + 3), 131}};
    const QByteArray gpx = bytes(GPXExporter::exportGPX(input));
    // When the fixture cannot be opened, the TCX bytes stay empty. Seeds are still written from
    // them, so the plain TCX import seed is then just its leading byte.
    QFile tcxFixture(QStringLiteral(RIDGELOOM_TEST_FIXTURES "/interchange/sample.tcx"));
    const QByteArray tcx = tcxFixture.open(QIODevice::ReadOnly) ? tcxFixture.readAll() : QByteArray();
    const QByteArray files[] = {fitRide(), gpx, tcx};
    for (int kind = 0; kind < 3; ++kind) {
        // The leading byte picks the extension in the import target (names[data[0] % 7]). Kind 1
        // gets byte 1, which is "a.gpx", and its gzip form gets byte 4, which is "a.gpx.gz".
        seed("import", ("plain" + std::to_string(kind)).c_str(), char(kind) + files[kind]);
        seed("import", ("gzip" + std::to_string(kind)).c_str(), char(kind + 3) + testsupport::gzipMember(files[kind]));
    }
    // A ZIP of the three files, one gzip-wrapped, a folder, a link, a liar and a name that climbs out.
    testsupport::ZipWriter zip;
    zip.addFile("activities/ride.fit", files[0]);
    zip.addFile("activities/ride.gpx.gz", testsupport::gzipMember(gpx));
    zip.addFile("-dx/ride.tcx", tcx);
    zip.addFile("activities/", "");
    zip.addEntry("link.gpx", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    // The entry is built from 100'000 zero bytes, but its size field is then set to 1000.
    testsupport::ZipWriter::Entry liar = testsupport::ZipWriter::zeros(100'000);
    liar.size = 1000;
    zip.addEntry("liar.gpx", liar);
    zip.addFile("../up.gpx", gpx);
    seed("zip", "activities.zip", zip.finish());
    seed("fit", "ride.fit", files[0]);
    seed("gpx", "ride.gpx", gpx);
    seed("tcx", "ride.tcx", tcx);

    // The same encoded route serves both as a blob seed and as the archived ride's route data. The
    // encoder is assumed to succeed, since its result is dereferenced without a check.
    const std::string routeBlob = *encodeSeriesBlob(route(40));
    const std::vector<HeartRateSample> rates = {{Uuid::random(), Date(7.4e8), 120}, {Uuid::random(), Date(7.4e8 + 1), 121}};
    seed("blob", "route", bytes(routeBlob));
    // This blob is written with series::encode directly rather than encodeSeriesBlob, so the blob
    // target also starts from that form.
    seed("blob", "rates-plain", bytes(*series::encode(std::span<const HeartRateSample>(rates))));

    auto ride = std::make_shared<PersistedRide>();
    ride->setRideID(Uuid::random());
    ride->setDate(Date(7.4e8));
    ride->setDuration(30);
    ride->setRouteData(Blob(routeBlob));
    ride->setHeartRateData(Blob(*encodeSeriesBlob(rates)));
    ride->setStartWeatherData(Blob(*WeatherSnapshot{12.5, 3, 80, 10.0, 270, 42}.toJSON()));
    ride->setCity("Zürich");
    // The one-ride archive goes to the archive target and also to the JSON target, as a larger
    // valid document.
    const std::string archive = RideArchiveExporter::encode(RideArchiveExporter::makeArchive({ride}));
    seed("archive", "one-ride.json", bytes(archive));
    seed("json", "archive.json", bytes(archive));

    // The second way has no name, so the loop below leaves out its "name" key. Both the answer and
    // the cache file are written from these two ways.
    std::vector<OSMWay> ways = {{std::string("Elm Street"), {{51.5, -0.12}, {51.501, -0.121}, {51.502, -0.122}}},
                                {std::nullopt, {{51.5, -0.13}, {51.5, -0.131}}}};
    JsonWriter answer;
    answer.beginObject().key("version").value(0.6).key("elements").beginArray();
    for (const OSMWay& way : ways) {
        answer.beginObject().key("type").value("way").key("tags").beginObject().key("highway").value("residential");
        if (way.name) answer.key("name").value(std::string_view(*way.name));
        answer.endObject().key("geometry").beginArray();
        for (const auto& c : way.coords) answer.beginObject().key("lat").value(c.lat).key("lon").value(c.lon).endObject();
        answer.endArray().endObject();
    }
    answer.endArray().key("remark").value("partial").endObject();
    // finish() is dereferenced, which assumes the writer always ends with a complete document
    // here.
    const std::string overpass = *std::move(answer).finish();
    seed("overpass", "answer.json", bytes(overpass));
    seed("overpass", "cache.json", bytes(OverpassClient::writeCacheFile(ways)));
    seed("overpass", "areas.json", R"({"elements":[{"type":"area","tags":{"name":"Hyde Park","leisure":"park"}}]})");
    seed("json", "overpass.json", bytes(overpass));

    seed("garmin", "summaries.json",
         R"([{"summarizedActivitiesExport":[{"activityId":1,"activityType":"cycling","beginTimestamp":1500000,)"
         R"("duration":500,"distance":250,"elevationGain":350,"avgHr":141,"maxHr":180,"calories":612.5,"name":"Ride"}]}])");
    seed("geocoder", "reverse.json",
         R"({"lat":"37.8","lon":"-122.2","category":"leisure","type":"park","name":"Redwood Regional Park",)"
         R"("address":{"leisure":"Redwood Regional Park","city":"Oakland","county":"Alameda County"}})");
    seed("geocoder", "search.json",
         R"([{"lat":"37.81","lon":"-122.18","category":"leisure","type":"park","name":"Huckleberry Preserve"}])");

    // The geocoder cache's kept answers.
    geocoding::Placemark place;
    place.name = "Redwood Regional Park";
    place.locality = "Oakland";
    place.subAdministrativeArea = "Alameda County";
    place.areasOfInterest = std::vector<std::string>{"Redwood Regional Park"};
    place.coordinate = geocoding::Coordinate{37.8, -122.2};
    // Each kept answer comes from the cache's own encode, so the geocache target's
    // encode-and-decode round trip starts from input it accepts.
    seed("geocache", "placemarks.json", bytes(*geocoding::CachingGeocoder::encode(std::vector<geocoding::Placemark>{place})));
    const std::vector<geocoding::MapItem> items = {{std::string("Huckleberry Preserve"), {37.81, -122.18}}};
    seed("geocache", "items.json", bytes(*geocoding::CachingGeocoder::encode(items)));
    seed("geocache", "names.json", bytes(*geocoding::CachingGeocoder::encode(std::vector<std::string>{"Hyde Park", "Elm"})));

    // The legacy vote file of the map-match cache.
    seed("matchcache", "osm-match-cache.json",
         R"([{"x":1,"y":2,"names":[{"canonical":"ELM","votes":2,"display":"Elm"},{"canonical":"OAK","votes":3}]}])");

    // A photo with its date, position and orientation.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QByteArray jpeg = encoded(image, "JPEG");
    seed("photo", "plain.jpg", jpeg);
    // The EXIF block is inserted into the plain JPEG above, so the two photo seeds differ only in
    // their metadata.
    seed("photo", "exif.jpg", test::Exif()
                                  .ascii(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:06:01 07:30:15")
                                  .degrees(EXIF_TAG_GPS_LATITUDE, 33, 30, 0)
                                  .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "S")
                                  .degrees(EXIF_TAG_GPS_LONGITUDE, 70, 15, 0)
                                  .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "W")
                                  .orientation(6)
                                  .insertInto(jpeg));

    // Map tiles as a tile server sends them (small ones: a gradient as PNG and JPEG, a see-through PNG), and as
    // the disk cache keeps them.
    QImage tile(64, 64, QImage::Format_RGB32);
    // Every channel stays below 256: at x = y = 63 the pixel is (252, 252, 252).
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) tile.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
    QImage clear(16, 16, QImage::Format_ARGB32);
    // An alpha of 96 makes this PNG partly see-through, so it gives a decoder input with an alpha
    // channel.
    clear.fill(QColor(200, 40, 40, 96));
    const QByteArray tiles[] = {encoded(tile, "PNG"), encoded(tile, "JPEG"), encoded(clear, "PNG")};
    const char* tileNames[] = {"gradient.png", "gradient.jpg", "clear.png"};
    for (int i = 0; i < 3; ++i) {
        seed("tile", tileNames[i], tiles[i]);
        // Each cache seed wraps a tile's bytes through MapTileDiskCache::encode with the same
        // fixed first value. The tilecache target requires an entry to encode back to exactly its
        // input, and these seeds meet that.
        seed("tilecache", tileNames[i], MapTileDiskCache::encode({1'900'000'000'000, tiles[i]}));
    }
    // The program returns 0 even when some seeds failed to write; only a wrong argument count
    // gives another exit status.
    return 0;
}
