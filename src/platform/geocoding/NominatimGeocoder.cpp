/*
 * Implements reverse lookup, place search and address search against a Nominatim-style HTTP
 * server. Each lookup builds a URL from the configured base address and a `jsonv2` query, then
 * awaits `get`. `get` waits for the host's turn in the shared `RequestSpacer`, runs one bounded
 * fetch through a single process-wide network access manager, and turns status codes and transfer
 * failures into a `GeocodingError`. The raw body then goes to a parse function, which reads the
 * JSON into placemarks or map items. Parsing has no network state, so the parse functions work on
 * any body.
 */
#include "platform/geocoding/NominatimGeocoder.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/defaults/UserDefaults.h"
#include "platform/geocoding/RequestSpacer.h"
#include "platform/json/JsonReader.h"
#include "platform/json/Numbers.h"
#include "platform/network/BoundedFetch.h"

namespace ridgeloom::geocoding {

namespace {

// A query value as a form-decoding server reads it back: QUrlQuery leaves "+" alone, which such a server
// reads as a space, so it goes as "%2B".
QString queryValue(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1Char('+'), QStringLiteral("%2B"));
}

QNetworkAccessManager& networkAccessManager()
{
    // Made on first use and owned by the application object; when that object deletes it, the
    // `QPointer` goes null and the next call makes a fresh one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// The request spacer's key for a URL's server.
QString hostKey(const QUrl& url) { return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(-1)); }

QString number(double value)
{
    std::string text;
    // A value that cannot be written is sent as "0"; the lookups reject non-finite input before
    // building a URL, so this is only a last resort.
    if (!numbers::appendDouble(text, value)) return QStringLiteral("0");
    return QString::fromStdString(text);
}

// A JSON text of a non-empty string; nothing otherwise.
std::optional<std::string> text(const JsonValue* value)
{
    // An empty string counts as absent, so optional fields stay empty rather than holding "".
    if (!value || !value->string() || value->string()->empty()) return std::nullopt;
    return *value->string();
}

// Nominatim writes coordinates as strings; accept numbers too.
std::optional<double> degrees(const JsonValue* value)
{
    if (!value) return std::nullopt;
    // A non-finite number is treated as missing, just as a string that does not parse to a finite
    // value is.
    if (const auto n = value->number()) return std::isfinite(*n) ? n : std::nullopt;
    if (const std::string* s = value->string()) return numbers::parseFiniteDouble(*s);
    return std::nullopt;
}

std::optional<Coordinate> coordinateOf(const JsonValue& place)
{
    const auto lat = degrees(place.member("lat"));
    const auto lon = degrees(place.member("lon"));
    // Both members are needed; with either missing, the place has no coordinate at all.
    if (!lat || !lon) return std::nullopt;
    return Coordinate{*lat, *lon};
}

std::string categoryOf(const JsonValue& place)
{
    // jsonv2 says "category", the older formats "class".
    if (auto c = text(place.member("category"))) return *c;
    if (auto c = text(place.member("class"))) return *c;
    return {};
}

// Kinds of OpenStreetMap features that are named areas rather than addresses.
constexpr const char* areaClasses[] = {"leisure", "boundary", "natural", "landuse", "tourism"};

bool isAreaClass(const std::string& category)
{
    // An exact, case-sensitive match against the five kinds in `areaClasses`.
    return std::any_of(std::begin(areaClasses), std::end(areaClasses), [&](const char* c) { return category == c; });
}

} // namespace

NominatimGeocoder::Configuration NominatimGeocoder::Configuration::current(const UserDefaults& defaults)
{
    Configuration c;
    // A setting that is not a valid URL, has no host, or is not http or https falls back to the
    // default. For example, "example.org" without a scheme parses with an empty host and is
    // replaced.
    QUrl url(defaults.stringValue(QString::fromLatin1(baseURLKey), QString::fromLatin1(defaultBaseURL)).trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http"))
        url = QUrl(QString::fromLatin1(defaultBaseURL));
    c.baseUrl = url;
    c.contactEmail =
        defaults.stringValue(QString::fromLatin1(contactEmailKey), QString::fromLatin1(defaultContactEmail));
    c.maxAnswerBytes = network::megabytesSetting(defaults.doubleValue(QString::fromLatin1(maxAnswerMegabytesKey)),
                                                 defaultMaxAnswerMegabytes);
    return c;
}

NominatimGeocoder::Configuration NominatimGeocoder::Configuration::current()
{
    return current(UserDefaults::shared());
}

NominatimGeocoder::NominatimGeocoder(Configuration configuration)
    : NominatimGeocoder(std::move(configuration), RequestSpacer::shared())
{
}

NominatimGeocoder::NominatimGeocoder(Configuration configuration, RequestSpacer& spacer)
    : configuration_(std::move(configuration)), spacer_(spacer)
{
}

NominatimGeocoder& NominatimGeocoder::shared()
{
    // Built once from the settings at the first call; later changes to the settings do not reach
    // this instance.
    static NominatimGeocoder geocoder(Configuration::current());
    return geocoder;
}

QByteArray NominatimGeocoder::userAgent(const QString& contactEmail)
{
    // The contact address goes in parentheses after the app's name, so the server can tell whom to
    // reach about this traffic.
    return QByteArrayLiteral("Ridgeloom geocoding (") + contactEmail.toUtf8() + QByteArrayLiteral(")");
}

QCoro::Task<Outcome<QByteArray>> NominatimGeocoder::get(QUrl url)
{
    const QString host = hostKey(url);
    // The wait is measured before any request is made. A pause longer than `longestPauseSeconds`
    // fails at once, with the wait rounded up: a wait of 90.2 s reads "retry in 91 s".
    if (const auto wait = spacer_.waitBeforeTurn(host); wait > std::chrono::seconds(longestPauseSeconds)) {
        // The server asked for a long pause: this request fails rather than hold everything up.
        co_return GeocodingError{GeocodingError::Kind::rateLimited, 429,
                                 "HTTP 429 (rate limited): retry in " +
                                     std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s"};
    }

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent(configuration_.contactEmail));
    request.setRawHeader("Accept", "application/json");
    network::Limits limits;
    limits.maxBodyBytes = configuration_.maxAnswerBytes;
    limits.inactivityTimeout = std::chrono::milliseconds(configuration_.timeoutMs);
    // The total deadline is never shorter than the inactivity timeout, even when it is configured
    // lower.
    limits.totalDeadline = std::chrono::milliseconds(std::max(configuration_.deadlineMs, configuration_.timeoutMs));
    RequestSpacer& spacer = spacer_;
    // Both lambdas hold the spacer by reference, so they depend on this geocoder's spacer
    // outliving the fetch. Before each request, the URL about to go out is keyed by its own host.
    const network::BeforeRequest waitForTurn = [&spacer](const QUrl& next) { return spacer.waitForTurn(hostKey(next)); };
    // Once the quit stops the runs, nothing goes out, and a request on its way ends.
    const Stop quitting([&spacer] { return spacer.quitting(); });
    const network::Answer answer =
        co_await network::fetch(networkAccessManager(), std::move(request), std::nullopt, limits, waitForTurn, quitting);

    // Retry-After is honoured only alongside 429 or 503. It is recorded under the original host,
    // so the next `waitBeforeTurn` for that host sees the pause.
    if (answer.retryAfter && answer.status && (*answer.status == 429 || *answer.status == 503))
        spacer_.holdOff(host, *answer.retryAfter);
    // Status is checked before transfer failure, so a 429 or non-2xx answer is reported by its
    // status even if the body also failed to arrive.
    if (answer.status) {
        const int status = *answer.status;
        if (status == 429) {
            co_return GeocodingError{GeocodingError::Kind::rateLimited, status, "HTTP 429 (rate limited)"};
        }
        if (status < 200 || status > 299) {
            co_return GeocodingError{GeocodingError::Kind::http, status, "HTTP " + std::to_string(status)};
        }
    }
    // A cancelled fetch reads as a timeout, and an oversized body as unreadable. Every other
    // failure is a transfer error carrying the fetch's own text.
    switch (answer.failure) {
    case network::Answer::Failure::none:
        break;
    case network::Answer::Failure::timedOut:
    case network::Answer::Failure::cancelled:
        co_return GeocodingError{GeocodingError::Kind::timedOut, 0, answer.errorText.toStdString()};
    case network::Answer::Failure::tooLarge:
        co_return GeocodingError{GeocodingError::Kind::unreadable, 0, answer.errorText.toStdString()};
    default:
        co_return GeocodingError{GeocodingError::Kind::transfer, 0, answer.errorText.toStdString()};
    }
    // With no failure but no status, the answer cannot be trusted as a server reply.
    if (!answer.status) {
        co_return GeocodingError{GeocodingError::Kind::unreadable, 0, "no HTTP status"};
    }
    co_return answer.body;
}

QCoro::Task<PlacemarksOutcome> NominatimGeocoder::doReverseGeocode(Coordinate coordinate)
{
    // Rejected before any request, so a bad coordinate spends no turn at the server.
    if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude))
        co_return GeocodingError{GeocodingError::Kind::unreadable, 0, "coordinate is not finite"};
    QUrl url = configuration_.baseUrl;
    url.setPath(url.path().remove(QRegularExpression(QStringLiteral("/+$"))) + QStringLiteral("/reverse"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    query.addQueryItem(QStringLiteral("lat"), number(coordinate.latitude));
    query.addQueryItem(QStringLiteral("lon"), number(coordinate.longitude));
    query.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
    url.setQuery(query);

    const Outcome<QByteArray> body = co_await get(url);
    if (!body) co_return body.error();
    co_return parseReverse(std::string_view(body->constData(), size_t(body->size())));
}

QCoro::Task<MapItemsOutcome> NominatimGeocoder::doSearch(std::string text, Region region)
{
    const Coordinate c = region.center;
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || !std::isfinite(region.latitudinalMeters) ||
        !std::isfinite(region.longitudinalMeters))
        co_return GeocodingError{GeocodingError::Kind::unreadable, 0, "region is not finite"};
    const Bounds box = boundsOf(region);

    QUrl url = configuration_.baseUrl;
    url.setPath(url.path().remove(QRegularExpression(QStringLiteral("/+$"))) + QStringLiteral("/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    query.addQueryItem(QStringLiteral("q"), queryValue(text));
    // Nominatim's viewbox order is west, north, east, south. With `bounded=1`, results are
    // restricted to that box, whose edges `boundsOf` has already clamped to the globe.
    query.addQueryItem(QStringLiteral("viewbox"),
                       number(box.west) + ',' + number(box.north) + ',' + number(box.east) + ',' + number(box.south));
    query.addQueryItem(QStringLiteral("bounded"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(searchLimit));
    url.setQuery(query);

    const Outcome<QByteArray> body = co_await get(url);
    if (!body) co_return body.error();
    co_return parseSearch(std::string_view(body->constData(), size_t(body->size())));
}

QCoro::Task<PlacemarksOutcome> NominatimGeocoder::doGeocodeAddress(std::string text)
{
    QUrl url = configuration_.baseUrl;
    url.setPath(url.path().remove(QRegularExpression(QStringLiteral("/+$"))) + QStringLiteral("/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    query.addQueryItem(QStringLiteral("q"), queryValue(text));
    // Only the single best match is asked for.
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1"));
    url.setQuery(query);

    const Outcome<QByteArray> body = co_await get(url);
    if (!body) co_return body.error();
    co_return parseForward(std::string_view(body->constData(), size_t(body->size())));
}

PlacemarksOutcome NominatimGeocoder::parseForward(std::string_view body)
{
    const auto document = JsonValue::parse(body);
    // An empty array yields an empty list, but a single non-object element fails the whole answer.
    if (!document || !document->array())
        return GeocodingError{GeocodingError::Kind::unreadable, 0, "search answer is not a JSON array"};
    std::vector<Placemark> placemarks;
    for (const JsonValue& place : *document->array()) {
        if (!place.object()) return GeocodingError{GeocodingError::Kind::unreadable, 0, "search result is not an object"};
        Placemark placemark;
        placemark.name = text(place.member("name"));
        // A result without a usable coordinate is still kept, with `coordinate` empty;
        // `parseSearch` drops such results instead.
        placemark.coordinate = coordinateOf(place);
        placemarks.push_back(std::move(placemark));
    }
    return placemarks;
}

PlacemarksOutcome NominatimGeocoder::parseReverse(std::string_view body)
{
    const auto document = JsonValue::parse(body);
    if (!document || !document->object())
        return GeocodingError{GeocodingError::Kind::unreadable, 0, "reverse answer is not a JSON object"};
    // {"error":"Unable to geocode"}: nothing at this place.
    if (document->member("error")) return std::vector<Placemark>{};

    Placemark placemark;
    placemark.name = text(document->member("name"));
    placemark.coordinate = coordinateOf(*document);
    std::vector<std::string> areas;
    // Absent names and repeats are skipped and first-seen order is kept. For example, a park
    // answered with category "leisure" adds its name here, and the same name under
    // `address.leisure` is not added again.
    auto addArea = [&](std::optional<std::string> name) {
        if (name && std::find(areas.begin(), areas.end(), *name) == areas.end()) areas.push_back(std::move(*name));
    };
    if (isAreaClass(categoryOf(*document))) addArea(placemark.name);

    const JsonValue* address = document->member("address");
    // A null address counts as absent; any other non-object address fails the answer.
    if (address && !address->isNull() && !address->object())
        return GeocodingError{GeocodingError::Kind::unreadable, 0, "reverse answer has an unreadable address"};
    if (address && address->object()) {
        // The first non-empty of city, town and village wins, so an address with both a town and a
        // village gets the town.
        for (const char* key : {"city", "town", "village"}) {
            if (auto value = text(address->member(key))) {
                placemark.locality = std::move(value);
                break;
            }
        }
        placemark.subAdministrativeArea = text(address->member("county"));
        for (const char* key : areaClasses) addArea(text(address->member(key)));
    }
    // With no areas found, `areasOfInterest` stays empty rather than holding an empty list.
    if (!areas.empty()) placemark.areasOfInterest = std::move(areas);
    return std::vector<Placemark>{std::move(placemark)};
}

MapItemsOutcome NominatimGeocoder::parseSearch(std::string_view body)
{
    const auto document = JsonValue::parse(body);
    if (!document || !document->array())
        return GeocodingError{GeocodingError::Kind::unreadable, 0, "search answer is not a JSON array"};
    std::vector<MapItem> items;
    for (const JsonValue& place : *document->array()) {
        if (!place.object()) return GeocodingError{GeocodingError::Kind::unreadable, 0, "search result is not an object"};
        const auto coordinate = coordinateOf(place);
        // A result without a usable coordinate is dropped silently rather than failing the answer.
        if (!coordinate) continue;
        // Points of interest only: places, streets, buildings and administrative areas are addresses.
        const std::string category = categoryOf(place);
        const auto type = text(place.member("type"));
        if (category == "place" || category == "highway" || category == "building") continue;
        // Only administrative boundaries count as addresses; a boundary of any other type is kept
        // as a point of interest.
        if (category == "boundary" && type == std::optional<std::string>("administrative")) continue;
        items.push_back(MapItem{text(place.member("name")), *coordinate});
    }
    return items;
}

} // namespace ridgeloom::geocoding
