/*
 * Wraps a place reverse geocoder and adds to the first placemark the park areas that Overpass
 * reports for the point's cell. Area answers live in the GeocodingCache under endpoint-specific
 * keys. failedUntil_ holds a quiet time per cell after a failed query. fetchAreas is the one path
 * that sends queries: doPrepare calls it for batches and doReverseGeocode for single misses.
 */
#include "places/ParkAreaGeocoder.h"

#include <algorithm>
#include <cmath>

#include "platform/geocoding/NominatimGeocoder.h"

namespace ridgeloom {

namespace {

// Maps an Overpass failure to a geocoding error. HTTP 429 becomes rateLimited, other HTTP statuses
// become http, any other Overpass error becomes unreadable, and a failure that is not an
// OverpassError becomes a transfer error with status 0.
geocoding::GeocodingError failureOf(const OverpassClient::FetchError& error)
{
    if (const auto* overpass = std::get_if<OverpassClient::OverpassError>(&error.error)) {
        const auto kind = overpass->kind == OverpassClient::OverpassError::Kind::http
                              ? (overpass->status == 429 ? geocoding::GeocodingError::Kind::rateLimited
                                                         : geocoding::GeocodingError::Kind::http)
                              : geocoding::GeocodingError::Kind::unreadable;
        return {kind, overpass->status, error.localizedDescription()};
    }
    return {geocoding::GeocodingError::Kind::transfer, 0, error.localizedDescription()};
}

} // namespace

ParkAreaGeocoder::ParkAreaGeocoder(geocoding::ReverseGeocoder& places, OverpassClient::Configuration overpass,
                                   geocoding::GeocodingCache& cache, geocoding::RequestSpacer& spacer)
    : places_(places), overpass_(std::move(overpass)), cache_(cache), spacer_(spacer)
{
}

ParkAreaGeocoder& ParkAreaGeocoder::shared()
{
    static ParkAreaGeocoder geocoder(geocoding::CachingGeocoder::shared(), OverpassClient::Configuration::current(),
                                     geocoding::GeocodingCache::shared());
    return geocoder;
}

std::string ParkAreaGeocoder::keyOf(const Cell& cell) const
{
    // The endpoint is part of the key, so answers from one Overpass server are not reused once the
    // endpoint changes.
    return "areas|" + overpass_.endpoint.toString().toStdString() + '|' + cell.key();
}

std::optional<std::vector<std::string>> ParkAreaGeocoder::knownAreas(const Cell& cell)
{
    const auto kept = cache_.find(keyOf(cell));
    // Nothing means the cell was never stored. A stored text that decodes to a list, even an empty
    // one, counts as known.
    if (!kept) return std::nullopt;
    return geocoding::CachingGeocoder::decodeNames(*kept);
}

QCoro::Task<void> ParkAreaGeocoder::doPrepare(std::vector<geocoding::Coordinate> coordinates)
{
    std::vector<geocoding::Coordinate> forPlaces = coordinates;
    co_await places_.prepare(std::move(forPlaces));
    std::vector<Cell> unknown;
    for (const geocoding::Coordinate& c : coordinates) {
        if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) continue;
        const Cell cell = Cell::containing(c, geocoding::CachingGeocoder::reverseCellMeters);
        // Several coordinates in one cell give one query point, and cells already cached are left
        // out; failedUntil_ is not consulted here.
        if (std::find(unknown.begin(), unknown.end(), cell) != unknown.end() || knownAreas(cell)) continue;
        unknown.push_back(cell);
    }
    if (!unknown.empty()) co_await fetchAreas(std::move(unknown));
}

QCoro::Task<void> ParkAreaGeocoder::fetchAreas(std::vector<Cell> cells)
{
    std::vector<std::pair<double, double>> points;
    for (const Cell& cell : cells) points.emplace_back(cell.center().latitude, cell.center().longitude);

    co_await spacer_.waitForTurn(overpass_.endpoint.host());
    // After the quit the call returns without a query, without caching and without marking the
    // cells failed.
    if (spacer_.quitting()) co_return; // nothing goes out once the quit stops the runs
    ++queriesSent_;
    std::string query = OverpassClient::containingAreasQuery(points);
    OverpassClient::Configuration configuration = overpass_;
    auto answer = co_await OverpassClient::postQuery(std::move(query), std::move(configuration));
    std::optional<std::vector<std::vector<std::string>>> names;
    if (answer)
        names = OverpassClient::parseAreaNames(std::string_view(answer->constData(), size_t(answer->size())), cells.size());

    if (!names) {
        const geocoding::GeocodingError failure =
            !answer ? failureOf(answer.error())
                    : geocoding::GeocodingError{geocoding::GeocodingError::Kind::unreadable, 0,
                                                "Overpass returned unreadable data"};
        if (report_) report_("Park area query", failure);
        const auto until = std::chrono::steady_clock::now() + failureQuietTime;
        // Every cell of the failed query shares one quiet time, so a batch failure also silences
        // single lookups in those cells for 60 s.
        for (const Cell& cell : cells) failedUntil_[keyOf(cell)] = until;
        co_return;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        if (const auto text = geocoding::CachingGeocoder::encode((*names)[i])) cache_.store(keyOf(cells[i]), *text);
        // The quiet mark is cleared even when encode gives nothing and no answer is stored, so the
        // next lookup of that cell queries again.
        failedUntil_.erase(keyOf(cells[i]));
    }
}

QCoro::Task<geocoding::PlacemarksOutcome> ParkAreaGeocoder::doReverseGeocode(geocoding::Coordinate coordinate)
{
    geocoding::PlacemarksOutcome answer = co_await places_.reverseGeocode(coordinate);
    if (!answer || answer->empty()) co_return answer;
    if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude)) co_return answer;

    const Cell cell = Cell::containing(coordinate, geocoding::CachingGeocoder::reverseCellMeters);
    std::optional<std::vector<std::string>> names = knownAreas(cell);
    if (!names) {
        const auto failed = failedUntil_.find(keyOf(cell));
        // Within the quiet time the place answer goes back unchanged, and no query is sent.
        if (failed != failedUntil_.end() && failed->second > std::chrono::steady_clock::now()) co_return answer;
        std::vector<Cell> one{cell};
        co_await fetchAreas(std::move(one));
        names = knownAreas(cell);
    }
    if (!names || names->empty()) co_return answer;

    std::vector<geocoding::Placemark> placemarks = answer.value();
    std::vector<std::string> merged = placemarks.front().areasOfInterest.value_or(std::vector<std::string>{});
    for (const std::string& name : *names)
        if (std::find(merged.begin(), merged.end(), name) == merged.end()) merged.push_back(name);
    placemarks.front().areasOfInterest = std::move(merged);
    co_return geocoding::PlacemarksOutcome(std::move(placemarks));
}

} // namespace ridgeloom
