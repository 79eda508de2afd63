#pragma once

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "matching/OSMWay.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"

namespace ridgeloom {

class UserDefaults;

// Fetches the named roads and paths of a geographic box from the Overpass API, keeping every answer that
// gave ways in a file per box, so a box that once produced ways is never asked from the network again.
// Everything runs on the main thread; only the network wait suspends.
namespace OverpassClient {

// South, west, north, east in degrees.
struct Box {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;
};

inline constexpr const char* cacheSourceLabel = "app cache";
inline constexpr const char* networkSourceLabel = "Overpass (fetched)";

// Settings keys and their defaults. The base URL is scheme, host and optional port; the endpoint is it
// with the path "/api/interpreter".
inline constexpr const char* baseURLKey = "overpassBaseURL";
inline constexpr const char* defaultBaseURL = "https://overpass-api.de";
inline constexpr const char* contactEmailKey = "overpassContactEmail";
inline constexpr const char* defaultContactEmail = "contact@ridgeloom.invalid";
inline constexpr const char* maxAnswerMegabytesKey = "overpassMaxAnswerMegabytes";
inline constexpr int defaultMaxAnswerMegabytes = 64;
inline constexpr int defaultDeadlineMs = 3 * 60 * 1000;

// An answer the server gave but that yields no ways, or whose reading the fetch's token stopped.
struct OverpassError {
    enum class Kind { http, serverRemark, unparseable, cancelled };
    Kind kind = Kind::unparseable;
    int status = 0;     // http
    std::string remark; // serverRemark

    static OverpassError http(int status) { return {Kind::http, status, {}}; }
    static OverpassError serverRemark(std::string remark) { return {Kind::serverRemark, 0, std::move(remark)}; }
    static OverpassError unparseable() { return {Kind::unparseable, 0, {}}; }
    static OverpassError cancelled() { return {Kind::cancelled, 0, {}}; }

    // "Overpass HTTP 429 (rate limited)", "Overpass HTTP 500", "Overpass: <remark>",
    // "Overpass returned unreadable data", "Overpass: cancelled".
    std::string errorDescription() const;
    friend bool operator==(const OverpassError&, const OverpassError&) = default;
};

// A transfer that did not complete (no connection, time-out, abort…), as the network layer reports it.
struct TransferError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    std::string message;
};

// Why a fetch failed.
struct FetchError {
    std::variant<OverpassError, TransferError> error;
    std::string localizedDescription() const;
};

struct FetchResult {
    std::vector<OSMWay> ways;
    std::string source; // cacheSourceLabel or networkSourceLabel
};

// A fetch's outcome: the ways, or why there are none (a default one is an empty result).
using FetchOutcome = Expected<FetchResult, FetchError>;

// Where a fetch goes and where its answers are kept.
struct Configuration {
    QUrl endpoint;          // the interpreter's URL
    QString contactEmail;   // named in the User-Agent
    QString cacheDirectory; // the area cache folder
    qint64 maxAnswerBytes = qint64(defaultMaxAnswerMegabytes) * 1'000'000; // larger answers are errors
    int deadlineMs = defaultDeadlineMs; // the whole request, however the server trickles its answer
    CancellationToken cancellation;     // cancelling it ends a request in flight
    // The clock a server's Retry-After is measured on; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;

    // From the settings (base URL and contact address) and $XDG_DATA_HOME/Ridgeloom/osm-cache.
    static Configuration current(const UserDefaults& defaults);
    static Configuration current();
};

// The cache folder: the data location followed by "Ridgeloom/osm-cache".
QString defaultCacheDirectory();

// The bounding box of the coordinates (latitude, longitude), widened by `margin` metres on every side.
// An empty list gives an inverted box around (0, 0).
Box bbox(const std::vector<std::pair<double, double>>& coordinates, double margin);

// "bbox_<south>_<west>_<north>_<east>.json" with five decimals each, rounded, written without the locale.
std::string cacheFileName(const Box& box);

// The Overpass QL query for the box, bounds at full precision.
std::string queryText(const Box& box);
// "data=" and the query with everything but ASCII letters and digits percent-encoded per UTF-8 byte.
std::string formBody(std::string_view query);
// "Ridgeloom map-match (<contact>)".
QByteArray userAgent(const QString& contactEmail);

// The ways of the box: from its cache file when that gives at least one way, else from the network
// (and then kept in the cache file when there is at least one way). An empty list from the network is a
// success. On failure nothing is written.
[[nodiscard]] QCoro::Task<FetchOutcome> fetchWays(Box box);
[[nodiscard]] QCoro::Task<FetchOutcome> fetchWays(Box box, Configuration configuration);

// Posts a query of our own to the interpreter: the answer's body, or why there is none (HTTP status outside
// 200–299 first, then the transfer's error; an answer over the size limit, a request past its deadline and
// a cancelled one are transfer errors). Nothing is cached.
[[nodiscard]] QCoro::Task<Expected<QByteArray, FetchError>> postQuery(std::string query, Configuration configuration);

// The named park-like areas (parks, gardens, nature reserves, national parks, protected areas, commons)
// that contain each of the points (latitude, longitude), from the interpreter's area index, in one query:
// the areas of each point follow a marker element {"type":"lookup","tags":{"index":"<i>"}}.
std::string containingAreasQuery(const std::vector<std::pair<double, double>>& points);
// The names of each point in an answer to `containingAreasQuery` for `pointCount` points, in answer order,
// each once per point; nothing when the answer is unreadable, carries a remark (the server gave up) or
// lacks a point's marker.
std::optional<std::vector<std::vector<std::string>>> parseAreaNames(std::string_view data, size_t pointCount);

// An answer's body and HTTP status to ways or an error. `stop` is asked every so many elements; once it says stop
// the answer is OverpassError::cancelled(), with no ways.
Expected<std::vector<OSMWay>, OverpassError> parseResponse(std::string_view data, int status, const Stop& stop = {});
// Cache file bytes to ways; empty for a damaged file.
std::vector<OSMWay> readCacheFile(std::string_view bytes);
// Ways to cache file bytes ("[]" when they cannot be written, e.g. a non-finite coordinate).
std::string writeCacheFile(const std::vector<OSMWay>& ways);

} // namespace OverpassClient
} // namespace ridgeloom
