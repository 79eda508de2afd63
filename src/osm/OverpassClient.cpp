/*
 * Builds Overpass QL queries for a bounding box, posts them, and streams the JSON answer into
 * OSMWay records, with a file per box in front as a cache. fetchWays first reads the box's cache
 * file on a worker thread; if that gives no ways, it calls postQuery and then parses the answer
 * and writes the cache on another worker through parseAndCache. postQuery shares one static table
 * of servers held back after a Retry-After, and one QNetworkAccessManager parented to the
 * application. Every reader walks a JsonCursor with forEachMember/forEachElement callbacks and
 * returns false to abort on malformed JSON. containingAreasQuery and parseAreaNames are a separate
 * pair for the park-like areas around points.
 */
#include "osm/OverpassClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "matching/Geo.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/Numbers.h"
#include "platform/WorkerResult.h"
#include "platform/network/BoundedFetch.h"

namespace ridgeloom::OverpassClient {

namespace {

// The highway filter and name requirement of every way query; queryText appends the box and "out
// geom", so each way comes back with its point list.
constexpr const char* queryPrefix =
    "[out:json][timeout:25];way[\"highway\"~\"path|footway|track|cycleway|bridleway|service|residential|tertiary|"
    "secondary|primary|unclassified|living_street|road|pedestrian\"][\"name\"]";

// Limits the inactivity of one transfer, separate from the whole-request deadline held in
// Configuration.
constexpr int transferTimeoutMs = 60 * 1000;

// One network access manager for the main thread, owned by the application object.
QNetworkAccessManager& networkAccessManager()
{
    // QPointer becomes null if the application object deletes the manager, so a later call creates
    // a new one instead of returning a dangling reference.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// A string value; absent for any other kind of value (which is passed over).
bool readOptionalString(JsonCursor& c, std::optional<std::string>& out)
{
    // Reset first, so a repeated key whose later value is not a string leaves nothing, in keeping
    // with the last-value rule.
    out.reset();
    if (c.peek() != '"') return c.skipValue();
    std::string text;
    if (!c.readString(text)) return false;
    out = std::move(text);
    return true;
}

// The "name" of a "tags" object; absent when the value is not an object or its name is not a string.
bool readTagsName(JsonCursor& c, std::optional<std::string>& name)
{
    name.reset();
    if (c.peek() != '{') return c.skipValue();
    return c.forEachMember([&](std::string_view tag) { return tag == "name" ? readOptionalString(c, name) : c.skipValue(); });
}

// A number member of a geometry point: absent, a number, or something else.
struct PointValue {
    bool present = false;
    std::optional<double> number;
};

bool readPointValue(JsonCursor& c, PointValue& out)
{
    out.present = true;
    const char first = c.peek();
    // A number is recognised by its first character, a minus sign or a digit; anything else
    // (string, null, object) is skipped and leaves number empty while present is still set.
    if (first == '-' || (first >= '0' && first <= '9')) {
        double v = 0;
        if (!c.readNumber(v)) return false;
        out.number = v;
        return true;
    }
    out.number.reset();
    return c.skipValue();
}

// One element of the answer, read as it streams past. A way is kept when "type" is "way", "tags" holds a
// string "name", and "geometry" is an array of objects giving at least two points with numeric "lat" and
// "lon" (points without both are passed over). A key that repeats counts by its last value. False when the
// text is not valid JSON.
bool readElement(JsonCursor& c, std::vector<OSMWay>& ways)
{
    // geometryObjects starts true and turns false once any geometry item is not an object, which
    // drops the whole way even if its other points were fine.
    bool isWay = false, haveGeometry = false, geometryObjects = true;
    std::optional<std::string> name;
    std::vector<OSMWay::Coord> coords;
    const bool ok = c.forEachMember([&](std::string_view key) {
        if (key == "type") {
            std::optional<std::string> type;
            if (!readOptionalString(c, type)) return false;
            // A repeated "type" overwrites isWay, so the last one decides.
            isWay = type == std::optional<std::string>("way");
            return true;
        }
        if (key == "tags") return readTagsName(c, name);
        if (key == "geometry") {
            // A repeated "geometry" restarts the point list and both flags, so only its last value
            // counts.
            coords.clear();
            haveGeometry = c.peek() == '[';
            geometryObjects = true;
            if (!haveGeometry) return c.skipValue();
            return c.forEachElement([&] {
                if (c.peek() != '{') {
                    geometryObjects = false;
                    return c.skipValue();
                }
                PointValue lat, lon;
                const bool read = c.forEachMember([&](std::string_view k) {
                    if (k == "lat") return readPointValue(c, lat);
                    if (k == "lon") return readPointValue(c, lon);
                    return c.skipValue();
                });
                // A point is kept only when both lat and lon were numbers; an object missing
                // either is passed over without failing the parse.
                if (read && geometryObjects && lat.number && lon.number) coords.push_back({*lat.number, *lon.number});
                return read;
            });
        }
        return c.skipValue();
    });
    if (!ok) return false;
    // For example, a named way with geometry [{lat:1,lon:2},{lat:3}] yields one point and is
    // dropped; one more complete point would keep it.
    if (isWay && name && haveGeometry && geometryObjects && coords.size() >= 2) {
        OSMWay way;
        way.name = std::move(name);
        way.coords = std::move(coords);
        ways.push_back(std::move(way));
    }
    return true;
}

// Reads one cache-file object; false when it is not a way (the value is consumed either way).
bool readCachedWay(JsonCursor& cursor, OSMWay& way, bool& isWay)
{
    // A cache object counts as a way when it has a "coords" array whose every item is an array;
    // "name" may be absent, null or any non-string, which all leave the name empty.
    isWay = false;
    bool sawCoords = false;
    bool coordsValid = false;
    std::vector<OSMWay::Coord> coords;
    std::optional<std::string> name;
    const bool ok = cursor.forEachMember([&](std::string_view key) {
        if (key == "name") {
            if (cursor.peek() == '"') {
                std::string text;
                if (!cursor.readString(text)) return false;
                name = std::move(text);
                return true;
            }
            name.reset();
            return cursor.skipValue();
        }
        if (key == "coords") {
            sawCoords = true;
            coords.clear();
            if (cursor.peek() != '[') {
                coordsValid = false;
                return cursor.skipValue();
            }
            coordsValid = true;
            return cursor.forEachElement([&] {
                // A non-array item marks the whole coordinate list invalid, so the object is not
                // taken as a way.
                if (cursor.peek() != '[') {
                    coordsValid = false;
                    return cursor.skipValue();
                }
                double values[2] = {0, 0};
                int count = 0;
                const bool inner = cursor.forEachElement([&] {
                    const char c = cursor.peek();
                    if (c != '-' && (c < '0' || c > '9')) {
                        coordsValid = false;
                        return cursor.skipValue();
                    }
                    double v = 0;
                    if (!cursor.readNumber(v)) return false;
                    // Only the first two numbers become lat and lon; extra numbers are read and
                    // ignored, and an inner array with fewer than two numbers is dropped without
                    // invalidating the way.
                    if (count < 2) values[count] = v;
                    ++count;
                    return true;
                });
                if (inner && count >= 2) coords.push_back({values[0], values[1]});
                return inner;
            });
        }
        return cursor.skipValue();
    });
    if (!ok) return false;
    // A non-way object still returns true, so readCacheFile just skips it.
    if (sawCoords && coordsValid) {
        isWay = true;
        way.name = std::move(name);
        way.coords = std::move(coords);
    }
    return true;
}

// The ways of an answer's body, read as a stream (memory follows the ways kept, not the size of the answer), with
// `stopEvery` stepped at each element. Throws Stopped when it says stop.
Expected<std::vector<OSMWay>, OverpassError> readWays(std::string_view data, PeriodicStop stopEvery)
{
    JsonCursor c(data);
    // The answer's top level must be an object.
    if (c.peek() != '{') return OverpassError::unparseable();
    std::vector<OSMWay> ways;
    bool haveElements = false, elementsObjects = true;
    std::optional<std::string> remark;
    const bool ok = c.forEachMember([&](std::string_view key) {
        if (key == "elements") {
            // A repeated "elements" key discards the ways read from the earlier one.
            ways.clear();
            haveElements = c.peek() == '[';
            elementsObjects = true;
            if (!haveElements) return c.skipValue();
            return c.forEachElement([&] {
                // step may throw Stopped, which parseResponse turns into cancelled; it is called
                // once per element, before that element is read.
                stopEvery.step();
                if (c.peek() != '{') {
                    elementsObjects = false;
                    return c.skipValue();
                }
                return readElement(c, ways);
            });
        }
        if (key == "remark") return readOptionalString(c, remark);
        return c.skipValue();
    });
    // Trailing text, a missing elements array or any non-object element makes the whole answer
    // unreadable, even if ways were read.
    if (!ok || !c.atEnd() || !haveElements || !elementsObjects) return OverpassError::unparseable();
    // Ways take precedence over a remark: only an answer with no ways and a remark becomes
    // serverRemark, and one with neither is an empty success.
    if (!ways.empty()) return ways;
    if (remark) return OverpassError::serverRemark(*remark);
    return ways;
}

} // namespace

std::string OverpassError::errorDescription() const
{
    switch (kind) {
    case Kind::http: {
        std::string text = "Overpass HTTP ";
        numbers::appendInteger(text, status);
        if (status == 429) text += " (rate limited)";
        return text;
    }
    case Kind::serverRemark:
        return "Overpass: " + remark;
    case Kind::cancelled:
        return "Overpass: cancelled";
    case Kind::unparseable:
        break;
    }
    return "Overpass returned unreadable data";
}

std::string FetchError::localizedDescription() const
{
    // A transfer error's description is the network layer's message as stored.
    if (const auto* overpass = std::get_if<OverpassError>(&error)) return overpass->errorDescription();
    return std::get<TransferError>(error).message;
}

QString defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Ridgeloom/osm-cache");
}

Configuration Configuration::current(const UserDefaults& defaults)
{
    Configuration c;
    QUrl base(defaults.stringValue(QString::fromLatin1(baseURLKey), QString::fromLatin1(defaultBaseURL)));
    // Whatever path the stored base URL has is replaced by /api/interpreter; scheme, host and port
    // stay.
    base.setPath(QStringLiteral("/api/interpreter"));
    c.endpoint = base;
    c.contactEmail = defaults.stringValue(QString::fromLatin1(contactEmailKey), QString::fromLatin1(defaultContactEmail));
    c.cacheDirectory = defaultCacheDirectory();
    // The stored megabyte setting goes through network::megabytesSetting, with
    // defaultMaxAnswerMegabytes as the fallback.
    c.maxAnswerBytes = network::megabytesSetting(defaults.doubleValue(QString::fromLatin1(maxAnswerMegabytesKey)),
                                                 defaultMaxAnswerMegabytes);
    return c;
}

Configuration Configuration::current() { return current(UserDefaults::shared()); }

Box bbox(const std::vector<std::pair<double, double>>& coordinates, double margin)
{
    // The bounds start inverted, so the first coordinate sets all four; with no coordinates the
    // box stays inverted and the longitude margin is computed at latitude 0.
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    for (const auto& [lat, lon] : coordinates) {
        if (lat < minLat) minLat = lat;
        if (lat >= maxLat) maxLat = lat;
        if (lon < minLon) minLon = lon;
        if (lon >= maxLon) maxLon = lon;
    }
    const double latMargin = margin / Geo::metersPerDegreeLatitude;
    // A degree of longitude shrinks with the cosine of latitude, taken at the box's middle
    // latitude; at 60° the cosine is 0.5, so the longitude margin is twice the latitude margin in
    // degrees.
    const double lonMargin =
        margin / (std::cos(((maxLat + minLat) * 0.5) * Geo::pi / 180.0) * Geo::metersPerDegreeLatitude);
    return {minLat - latMargin, minLon - lonMargin, maxLat + latMargin, maxLon + lonMargin};
}

std::string cacheFileName(const Box& box)
{
    std::string name = "bbox_";
    // Boxes whose bounds round to the same five decimals share one cache file.
    numbers::appendFixed(name, box.south, 5);
    name += '_';
    numbers::appendFixed(name, box.west, 5);
    name += '_';
    numbers::appendFixed(name, box.north, 5);
    name += '_';
    numbers::appendFixed(name, box.east, 5);
    name += ".json";
    return name;
}

std::string queryText(const Box& box)
{
    std::string q = queryPrefix;
    q += '(';
    // Bounds go in the order south, west, north, east that Overpass expects for a bbox filter.
    const double bounds[] = {box.south, box.west, box.north, box.east};
    for (int i = 0; i < 4; ++i) {
        if (i) q += ',';
        // When appendDouble declines a value, the text "nan" is written in its place.
        if (!numbers::appendDouble(q, bounds[i])) q += "nan";
    }
    q += ");out geom;";
    return q;
}

std::string formBody(std::string_view query)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string body = "data=";
    body.reserve(5 + query.size() * 3);
    for (const char ch : query) {
        const auto c = static_cast<unsigned char>(ch);
        // Only ASCII letters and digits pass unchanged; every other byte, including space, '.' and
        // '-', becomes '%' and two uppercase hex digits, for example '[' as %5B and '~' as %7E.
        // The reserve above covers the case where every byte is encoded.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            body += ch;
        } else {
            body += '%';
            body += hex[c >> 4];
            body += hex[c & 0xF];
        }
    }
    return body;
}

QByteArray userAgent(const QString& contactEmail)
{
    return QByteArrayLiteral("Ridgeloom map-match (") + contactEmail.toUtf8() + ')';
}

Expected<std::vector<OSMWay>, OverpassError> parseResponse(std::string_view data, int status, const Stop& stop)
{
    // The status is checked before the body is read, so a failing status gives http even when the
    // body holds valid ways.
    if (status < 200 || status > 299) return OverpassError::http(status);
    try {
        // PeriodicStop wraps stop for readWays' per-element steps; the Stopped it throws becomes
        // cancelled here.
        return readWays(data, PeriodicStop(stop));
    } catch (const Stopped&) {
        return OverpassError::cancelled();
    }
}

std::vector<OSMWay> readCacheFile(std::string_view bytes)
{
    std::vector<OSMWay> ways;
    JsonCursor cursor(bytes);
    const bool ok = cursor.forEachElement([&] {
        // A non-object, a malformed way or trailing text makes the whole file count as empty,
        // which fetchWays treats as a cache miss.
        if (cursor.peek() != '{') return false; // the top level must hold objects only
        OSMWay way;
        bool isWay = false;
        if (!readCachedWay(cursor, way, isWay)) return false;
        if (isWay) ways.push_back(std::move(way));
        return true;
    });
    if (!ok || !cursor.atEnd()) return {};
    return ways;
}

std::string writeCacheFile(const std::vector<OSMWay>& ways)
{
    size_t points = 0;
    for (const OSMWay& w : ways) points += w.coords.size();
    // 32 bytes per way and 40 per point is only an initial capacity.
    JsonWriter writer(ways.size() * 32 + points * 40);
    writer.beginArray();
    for (const OSMWay& w : ways) {
        writer.beginObject().key("name");
        if (w.name) writer.value(std::string_view(*w.name));
        else writer.null();
        writer.key("coords").beginArray();
        for (const OSMWay::Coord& c : w.coords) writer.beginArray().value(c.lat).value(c.lon).endArray();
        writer.endArray().endObject();
    }
    writer.endArray();
    auto text = std::move(writer).finish();
    // finish gives nothing when a value cannot be written, and then "[]" is returned.
    return text ? std::move(*text) : std::string("[]");
}

// The configuration is read from the settings anew on each call.
[[nodiscard]] QCoro::Task<FetchOutcome> fetchWays(Box box) { return fetchWays(box, Configuration::current()); }

[[nodiscard]] QCoro::Task<Expected<QByteArray, FetchError>> postQuery(std::string query, Configuration configuration)
{
    // After a 429 or 503 that said Retry-After, nothing goes to that server before the time it named.
    static std::map<QString, std::chrono::steady_clock::time_point> heldUntil;
    // Holds are keyed by lower-cased host and port (-1 when the URL names none), and the static
    // table is shared by every call.
    const QString server = configuration.endpoint.host().toLower() + QLatin1Char(':') +
                           QString::number(configuration.endpoint.port(-1));
    const auto now = [&configuration] {
        // A supplied configuration clock replaces the steady clock for measuring holds.
        return configuration.clock ? configuration.clock() : std::chrono::steady_clock::now();
    };
    if (const auto held = heldUntil.find(server); held != heldUntil.end()) {
        // While a hold lasts, nothing is sent and the caller sees HTTP 429 as if the server had
        // refused again; once the time has passed, the hold is erased and the request goes out.
        if (now() < held->second) co_return FetchError{OverpassError::http(429)};
        heldUntil.erase(held);
    }

    QNetworkRequest request(configuration.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", userAgent(configuration.contactEmail));
    const std::string body = formBody(query);
    network::Limits limits;
    limits.maxBodyBytes = configuration.maxAnswerBytes;
    limits.inactivityTimeout = std::chrono::milliseconds(transferTimeoutMs);
    // A deadline below 1 ms is raised to 1, so the limit is never zero or negative.
    limits.totalDeadline = std::chrono::milliseconds(std::max(configuration.deadlineMs, 1));
    const CancellationToken token = configuration.cancellation;
    const QByteArray payload(body.data(), qsizetype(body.size()));
    const network::BeforeRequest nothingBefore;
    const Stop stop(token);
    // The coroutine suspends here until the transfer ends; cancelling the configuration's token
    // reaches the fetch through stop.
    const network::Answer answer =
        co_await network::fetch(networkAccessManager(), std::move(request), payload, limits, nothingBefore, stop);

    // Only a 429 or 503 that carries Retry-After sets a hold; a later one of these replaces the
    // stored time.
    if (answer.status && (*answer.status == 429 || *answer.status == 503) && answer.retryAfter)
        heldUntil[server] = now() + *answer.retryAfter;
    // An HTTP answer outside the success range is reported by its status, whatever the transfer layer says.
    if (answer.status && (*answer.status < 200 || *answer.status > 299))
        co_return FetchError{OverpassError::http(*answer.status)};
    if (!answer.ok()) {
        // The network layer's own failures keep its text; the bounds of the request name the service.
        const bool bound = answer.failure != network::Answer::Failure::transfer;
        co_return FetchError{TransferError{
            answer.networkError == QNetworkReply::NoError ? QNetworkReply::UnknownContentError : answer.networkError,
            (bound ? "Overpass: " : "") + answer.errorText.toStdString()}};
    }
    co_return answer.body;
}

std::string containingAreasQuery(const std::vector<std::pair<double, double>>& points)
{
    std::string q = "[out:json][timeout:25];";
    // Each point gets its own is_in lookup into set .a, then a "make lookup" marker carrying its
    // index, then its matching areas. With two points the answer runs: marker 0, its areas, marker
    // 1, its areas.
    for (size_t i = 0; i < points.size(); ++i) {
        q += "is_in(";
        numbers::appendDouble(q, points[i].first);
        q += ',';
        numbers::appendDouble(q, points[i].second);
        q += ")->.a;make lookup index=\"";
        numbers::appendInteger(q, static_cast<long long>(i));
        q += "\";out;(area.a[name][leisure~\"^(park|garden|nature_reserve|recreation_ground|common)$\"];"
             "area.a[name][boundary~\"^(national_park|protected_area)$\"];);out tags;";
    }
    return q;
}

std::optional<std::vector<std::vector<std::string>>> parseAreaNames(std::string_view data, size_t pointCount)
{
    // Read as a stream, like the way list. Each point's areas follow its "lookup" marker; a repeated key
    // counts by its last value.
    JsonCursor c(data);
    if (c.peek() != '{') return std::nullopt;
    std::vector<std::vector<std::string>> names(pointCount);
    std::vector<bool> marked(pointCount, false);
    bool haveElements = false, remark = false;
    const bool ok = c.forEachMember([&](std::string_view key) {
        // A remark anywhere rejects the answer, since the server may have stopped part of the way
        // through.
        if (key == "remark") remark = true;
        if (key != "elements") return c.skipValue();
        // A repeated "elements" key starts every list and marker over.
        for (auto& list : names) list.clear();
        std::fill(marked.begin(), marked.end(), false);
        haveElements = c.peek() == '[';
        if (!haveElements) return c.skipValue();
        std::vector<std::string>* current = nullptr;
        return c.forEachElement([&] {
            // Non-object elements are skipped here, whereas readWays rejects the whole answer for
            // them.
            if (c.peek() != '{') return c.skipValue();
            std::optional<std::string> type, name, index;
            const bool read = c.forEachMember([&](std::string_view member) {
                if (member == "type") return readOptionalString(c, type);
                if (member != "tags") return c.skipValue();
                // A repeated "tags" key resets name and index, so the last tags object decides.
                name.reset();
                index.reset();
                if (c.peek() != '{') return c.skipValue();
                return c.forEachMember([&](std::string_view tag) {
                    if (tag == "name") return readOptionalString(c, name);
                    if (tag == "index") return readOptionalString(c, index);
                    return c.skipValue();
                });
            });
            if (!read) return false;
            if (type && *type == "lookup") {
                // The index is a string tag parsed as an integer; an absent, non-numeric or
                // out-of-range index fails the whole parse through c.fail().
                const auto i = index ? numbers::parseInteger(*index) : std::nullopt;
                if (!i || *i < 0 || static_cast<size_t>(*i) >= pointCount) return c.fail();
                marked[static_cast<size_t>(*i)] = true;
                current = &names[static_cast<size_t>(*i)];
                return true;
            }
            if (current == nullptr) return c.fail(); // areas of no point
            // Unnamed areas and names already listed for the current point are skipped; a repeated
            // marker for the same index goes on appending to the same list.
            if (name && !name->empty() && std::find(current->begin(), current->end(), *name) == current->end())
                current->push_back(std::move(*name));
            return true;
        });
    });
    if (!ok || !c.atEnd() || !haveElements || remark) return std::nullopt;
    // Every point must have a marker even if it found no areas; with 3 points and markers for 0
    // and 2 only, the answer is rejected.
    if (std::find(marked.begin(), marked.end(), false) != marked.end()) return std::nullopt;
    return names;
}

namespace {

// Both run on a worker: a large answer is read, parsed and cached without holding up the window.
std::vector<OSMWay> readCachedWays(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty cache, so the network is tried.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return readCacheFile(std::string_view(bytes.constData(), size_t(bytes.size())));
}

Expected<std::vector<OSMWay>, OverpassError> parseAndCache(const QByteArray& data, const QString& directory,
                                                            const QString& path, const Stop& stop)
{
    // postQuery has already turned every status outside 200–299 into an error.
    auto parsed = parseResponse(std::string_view(data.constData(), size_t(data.size())), 200, stop);
    // Only a non-empty result is written, so a box that gave no ways is asked from the network
    // again next time.
    if (parsed && !parsed->empty()) {
        // The cache is a convenience: failures to write it are ignored.
        QDir().mkpath(directory);
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
        // write leaves any earlier cache file untouched.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            const std::string bytes = writeCacheFile(*parsed);
            if (file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size())) file.commit();
            else file.cancelWriting();
        }
    }
    return parsed;
}

} // namespace

[[nodiscard]] QCoro::Task<FetchOutcome> fetchWays(Box box, Configuration configuration)
{
    const QString directory = configuration.cacheDirectory;
    const QString path = QDir(directory).filePath(QString::fromStdString(cacheFileName(box)));
    QFuture<std::vector<OSMWay>> reading = QtConcurrent::run(readCachedWays, path);
    // The read runs on the global thread pool, and takeWhenDone suspends the coroutine until it
    // has finished.
    std::vector<OSMWay> cached = co_await takeWhenDone(reading);
    // A cache hit returns without any network request or Retry-After check.
    if (!cached.empty()) co_return FetchResult{std::move(cached), cacheSourceLabel};

    auto answer = co_await postQuery(queryText(box), configuration);
    // An HTTP, held-back or transfer failure from postQuery is returned as it is, and no cache
    // file is touched.
    if (!answer) co_return answer.error();
    const QByteArray data = *answer;
    // An answer of up to 64 MB takes a while to parse: the fetch's token ends it between two elements.
    const Stop stop(configuration.cancellation);
    QFuture<Expected<std::vector<OSMWay>, OverpassError>> parsing =
        QtConcurrent::run(parseAndCache, data, directory, path, stop);
    auto parsed = co_await takeWhenDone(parsing);
    // A stopped parse arrives here as OverpassError::cancelled and is wrapped as a FetchError.
    if (!parsed) co_return FetchError{parsed.error()};
    co_return FetchResult{std::move(*parsed), networkSourceLabel};
}

} // namespace ridgeloom::OverpassClient
