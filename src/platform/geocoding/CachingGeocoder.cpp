/*
 * Puts a persistent answer cache in front of reverse lookup, place search and address lookup,
 * keyed by kind, service scope and request. Coordinates are snapped to grid cells, so nearby
 * requests share a key and the services see only cell centres. A search is widened around its
 * cell's centre and its answer is cut back to the asked box. Answers are kept as compact JSON
 * arrays, and a kept text that no longer decodes counts as a miss. Each request sent raises a
 * counter, which pauseAfterRequests reads to skip the pause after lookups the cache answered.
 */
#include "platform/geocoding/CachingGeocoder.h"

#include <cmath>
#include <memory>

#include "platform/geocoding/GeocodingCache.h"
#include "platform/geocoding/NominatimGeocoder.h"
#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/Numbers.h"

namespace ridgeloom::geocoding {

namespace {

// One mean figure for all latitudes, so a row is sizeMeters tall: 50 m is about 0.000449 degrees.
constexpr double metersPerDegreeLatitude = 111320.0;
constexpr double pi = 3.141592653589793;
// Room for the longitude scale changing between the asked centre and its cell's centre.
constexpr double searchMarginMeters = 200.0;

double rowHeightDegrees(double sizeMeters) { return sizeMeters / metersPerDegreeLatitude; }

double columnWidthDegrees(double sizeMeters, double latitude)
{
    // The cosine nears zero at the poles; the 0.01 floor caps a column at 100 row heights. At 60
    // degrees, where cos is 0.5, a 50 m column is about 0.000898 degrees wide.
    return rowHeightDegrees(sizeMeters) / std::max(std::cos(latitude * pi / 180.0), 0.01);
}

bool isFinite(Coordinate c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); }

void writeText(JsonWriter& writer, std::string_view key, const std::optional<std::string>& text)
{
    // An absent text writes no key, so decoding reads it back as absent.
    if (text) writer.key(key).value(std::string_view(*text));
}

std::optional<std::string> readText(const JsonValue& object, std::string_view key, bool& ok)
{
    const JsonValue* value = object.member(key);
    if (!value) return std::nullopt;
    // A member that is present but not a string marks the whole object bad through `ok`; a missing
    // one is simply absent.
    if (!value->string()) ok = false;
    return value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

std::optional<Coordinate> readCoordinate(const JsonValue& object)
{
    const JsonValue* lat = object.member("lat");
    const JsonValue* lon = object.member("lon");
    // A missing or non-numeric lat or lon gives no coordinate rather than a failure; each caller
    // decides whether that is allowed.
    if (!lat || !lon || !lat->number() || !lon->number()) return std::nullopt;
    return Coordinate{*lat->number(), *lon->number()};
}

std::optional<std::vector<std::string>> readNames(const JsonValue& value)
{
    if (!value.array()) return std::nullopt;
    std::vector<std::string> names;
    for (const JsonValue& name : *value.array()) {
        // One element that is not a string rejects the whole list.
        if (!name.string()) return std::nullopt;
        names.push_back(*name.string());
    }
    return names;
}

void writeNames(JsonWriter& writer, const std::vector<std::string>& names)
{
    writer.beginArray();
    for (const std::string& name : names) writer.value(std::string_view(name));
    writer.endArray();
}

// A JSON array of objects, each read by `read`; nothing when any of them cannot be.
template <class T, class Read>
std::optional<std::vector<T>> readObjects(std::string_view text, Read read)
{
    const auto document = JsonValue::parse(text);
    // Bad JSON or a top level that is not an array gives nothing; an empty array gives an empty
    // list, a valid cached empty answer.
    if (!document || !document->array()) return std::nullopt;
    std::vector<T> values;
    for (const JsonValue& object : *document->array()) {
        if (!object.object()) return std::nullopt;
        std::optional<T> value = read(object);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
    }
    return values;
}

// An already finished task, returned when a pause is skipped.
[[nodiscard]] QCoro::Task<void> noPause() { co_return; }

} // namespace

// ---- cells ----

CoordinateCell CoordinateCell::containing(Coordinate coordinate, double sizeMeters)
{
    CoordinateCell cell;
    cell.sizeMeters = sizeMeters;
    // With 50 m cells a latitude of 0.0002 gives 0.445, so row 0, and 0.0003 gives 0.668, so row
    // 1.
    cell.row = std::llround(coordinate.latitude / rowHeightDegrees(sizeMeters));
    // The column width comes from the row's own latitude rather than the coordinate's, so every
    // point of a row is cut by the same width and center() recomputes it.
    const double rowLatitude = static_cast<double>(cell.row) * rowHeightDegrees(sizeMeters);
    cell.column = std::llround(coordinate.longitude / columnWidthDegrees(sizeMeters, rowLatitude));
    return cell;
}

Coordinate CoordinateCell::center() const
{
    // Clamped so that a row or column past the edge still gives a centre on the globe.
    const double latitude = std::clamp(static_cast<double>(row) * rowHeightDegrees(sizeMeters), -90.0, 90.0);
    const double longitude =
        std::clamp(static_cast<double>(column) * columnWidthDegrees(sizeMeters, latitude), -180.0, 180.0);
    return {latitude, longitude};
}

std::string CoordinateCell::key() const
{
    // The size is not part of the key; callers keep sizes apart through their "reverse|" and
    // "search|" prefixes.
    std::string text;
    numbers::appendInteger(text, row);
    text += ',';
    numbers::appendInteger(text, column);
    return text;
}

// ---- the cached services ----

CachingGeocoder::CachingGeocoder(ReverseGeocoder& places, PlaceSearch& search, GeocodingCache& cache,
                                 std::string scope)
    : places_(places), search_(search), cache_(cache), scope_(std::move(scope))
{
}

CachingGeocoder& CachingGeocoder::shared()
{
    // One service object fills the reverse, search and address roles.
    NominatimGeocoder& service = NominatimGeocoder::shared();
    // Built once, on the first call, with the base URL current at that time as its scope.
    static CachingGeocoder geocoder(service, service, GeocodingCache::shared(),
                                    NominatimGeocoder::Configuration::current().baseUrl.toString().toStdString());
    geocoder.setForwardGeocoder(&service);
    return geocoder;
}

QCoro::Task<PlacemarksOutcome> CachingGeocoder::doReverseGeocode(Coordinate coordinate)
{
    // A coordinate that is not finite cannot be put in a cell, so it goes straight to the service
    // and is never cached.
    if (!isFinite(coordinate)) co_return co_await places_.reverseGeocode(coordinate);
    const CoordinateCell cell = CoordinateCell::containing(coordinate, reverseCellMeters);
    const std::string key = "reverse|" + scope_ + '|' + cell.key();
    // A kept text that fails to decode falls through to a fresh request, whose answer then
    // replaces it.
    if (const auto kept = cache_.find(key)) {
        if (auto placemarks = decodePlacemarks(*kept)) co_return PlacemarksOutcome(std::move(*placemarks));
    }

    const Coordinate center = cell.center();
    ++requestsSent_;
    // The service is asked for the cell's centre, never the coordinate itself.
    PlacemarksOutcome answer = co_await places_.reverseGeocode(center);
    if (!answer) {
        // Failures are reported and returned but never stored, so the next call asks again.
        if (report_) report_("Reverse geocoding", answer.error());
        co_return answer;
    }
    // An answer that cannot be encoded (a number that is not finite) is still returned, just not
    // kept.
    if (const auto text = encode(answer.value())) cache_.store(key, *text);
    co_return answer;
}

QCoro::Task<PlacemarksOutcome> CachingGeocoder::doGeocodeAddress(std::string text)
{
    // Without a forward service the call fails before the cache or the request count is touched.
    if (!forward_) co_return GeocodingError{GeocodingError::Kind::transfer, 0, "No geocoder for addresses."};
    // The text is used verbatim, so a change of case or spacing makes a separate entry.
    const std::string key = "forward|" + scope_ + '|' + text;
    if (const auto kept = cache_.find(key)) {
        if (auto placemarks = decodePlacemarks(*kept)) co_return PlacemarksOutcome(std::move(*placemarks));
    }
    // Copied because `text` is moved into the request below.
    const std::string asked = text;
    ++requestsSent_;
    PlacemarksOutcome answer = co_await forward_->geocodeAddress(std::move(text));
    if (!answer) {
        if (report_) report_("Address lookup \"" + asked + '"', answer.error());
        co_return answer;
    }
    if (const auto kept = encode(answer.value())) cache_.store(key, *kept);
    co_return answer;
}

Region CachingGeocoder::searchedRegion(const Region& region)
{
    const CoordinateCell cell = CoordinateCell::containing(region.center, searchCellMeters);
    // The asked centre can lie up to half a cell (500 m) from the cell's centre on each axis, so
    // each span grows by a whole cell plus the margin: a 2000 x 2000 m region is sent as 3200 x
    // 3200 m.
    const double widening = searchCellMeters + searchMarginMeters;
    return {cell.center(), region.latitudinalMeters + widening, region.longitudinalMeters + widening};
}

QCoro::Task<MapItemsOutcome> CachingGeocoder::doSearch(std::string query, Region region)
{
    if (!isFinite(region.center) || !std::isfinite(region.latitudinalMeters) ||
        !std::isfinite(region.longitudinalMeters))
        co_return co_await search_.search(std::move(query), region);

    const Region searched = searchedRegion(region);
    // The key holds the cell and the spans rounded to whole metres, not the exact centre, so
    // regions sharing both share one kept answer, which the cut below fits to each region's own
    // box.
    std::string key = "search|" + scope_ + '|' + CoordinateCell::containing(region.center, searchCellMeters).key() + '|';
    numbers::appendInteger(key, std::llround(region.latitudinalMeters));
    key += 'x';
    numbers::appendInteger(key, std::llround(region.longitudinalMeters));
    key += '|' + query;

    std::optional<std::vector<MapItem>> items;
    // A kept text that does not decode leaves `items` empty, so the service is asked again.
    if (const auto kept = cache_.find(key)) items = decodeMapItems(*kept);
    if (!items) {
        const std::string asked = query;
        ++requestsSent_;
        MapItemsOutcome answer = co_await search_.search(std::move(query), searched);
        if (!answer) {
            if (report_) report_("Place search \"" + asked + '"', answer.error());
            co_return answer;
        }
        if (const auto text = encode(answer.value())) cache_.store(key, *text);
        items = answer.value();
    }

    // Cut to the asked region's box, keeping the service's order.
    const Bounds box = boundsOf(region);
    std::vector<MapItem> inside;
    for (MapItem& item : *items)
        if (box.contains(item.coordinate)) inside.push_back(std::move(item));
    co_return MapItemsOutcome(std::move(inside));
}

Pause pauseAfterRequests(std::function<size_t()> requestsSent, Pause pause)
{
    // Shared by every copy of the returned Pause; starting at 0 means the first call pauses only
    // if a request has already gone out.
    auto seen = std::make_shared<size_t>(0);
    return [requestsSent = std::move(requestsSent), pause = std::move(pause), seen](std::chrono::milliseconds wait) {
        const size_t sent = requestsSent();
        // A count of 3 seen twice skips the pause; a rise from 3 to 4 pauses.
        const bool asked = sent != *seen;
        *seen = sent;
        return asked ? pause(wait) : noPause();
    };
}

// ---- the kept texts ----

Expected<std::string, JsonWriter::Failure> CachingGeocoder::encode(const std::vector<Placemark>& placemarks)
{
    JsonWriter writer;
    writer.beginArray();
    for (const Placemark& p : placemarks) {
        writer.beginObject();
        writeText(writer, "name", p.name);
        writeText(writer, "locality", p.locality);
        // Kept under "county", the name decodePlacemarks reads.
        writeText(writer, "county", p.subAdministrativeArea);
        if (p.areasOfInterest) {
            writer.key("areas");
            writeNames(writer, *p.areasOfInterest);
        }
        // The coordinate is written only when present, as the pair lat and lon.
        if (p.coordinate) writer.key("lat").value(p.coordinate->latitude).key("lon").value(p.coordinate->longitude);
        writer.endObject();
    }
    writer.endArray();
    // finish hands back the text, or the writer's failure when a value could not be written.
    return std::move(writer).finish();
}

Expected<std::string, JsonWriter::Failure> CachingGeocoder::encode(const std::vector<MapItem>& items)
{
    JsonWriter writer;
    writer.beginArray();
    for (const MapItem& item : items) {
        writer.beginObject();
        writeText(writer, "name", item.name);
        // A map item always has a coordinate, and decodeMapItems requires one.
        writer.key("lat").value(item.coordinate.latitude).key("lon").value(item.coordinate.longitude);
        writer.endObject();
    }
    writer.endArray();
    return std::move(writer).finish();
}

Expected<std::string, JsonWriter::Failure> CachingGeocoder::encode(const std::vector<std::string>& names)
{
    JsonWriter writer;
    writeNames(writer, names);
    return std::move(writer).finish();
}

std::optional<std::vector<Placemark>> CachingGeocoder::decodePlacemarks(std::string_view text)
{
    return readObjects<Placemark>(text, [](const JsonValue& object) -> std::optional<Placemark> {
        bool ok = true;
        Placemark p;
        p.name = readText(object, "name", ok);
        p.locality = readText(object, "locality", ok);
        p.subAdministrativeArea = readText(object, "county", ok);
        if (const JsonValue* areas = object.member("areas")) {
            p.areasOfInterest = readNames(*areas);
            // An "areas" member that is present but malformed rejects the object.
            if (!p.areasOfInterest) return std::nullopt;
        }
        // A placemark may lack a coordinate, unlike a map item.
        p.coordinate = readCoordinate(object);
        if (!ok) return std::nullopt;
        return p;
    });
}

std::optional<std::vector<MapItem>> CachingGeocoder::decodeMapItems(std::string_view text)
{
    return readObjects<MapItem>(text, [](const JsonValue& object) -> std::optional<MapItem> {
        bool ok = true;
        MapItem item;
        item.name = readText(object, "name", ok);
        const auto coordinate = readCoordinate(object);
        // A name that is not a string or a missing coordinate rejects the item.
        if (!ok || !coordinate) return std::nullopt;
        item.coordinate = *coordinate;
        return item;
    });
}

std::optional<std::vector<std::string>> CachingGeocoder::decodeNames(std::string_view text)
{
    const auto document = JsonValue::parse(text);
    // The top level must itself be an array of strings, as encode for names writes it.
    if (!document) return std::nullopt;
    return readNames(*document);
}

} // namespace ridgeloom::geocoding
