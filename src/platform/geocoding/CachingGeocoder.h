#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/geocoding/Geocoding.h"
#include "platform/json/JsonWriter.h"

namespace ridgeloom::geocoding {

class GeocodingCache;

// A cell of the earth's surface about `sizeMeters` across: rows of equal height in latitude, each cut into
// columns of about the same width in metres. Nearby coordinates share the answers of their cell.
struct CoordinateCell {
    long long row = 0;
    long long column = 0;
    double sizeMeters = 0.0;

    // The cell the coordinate lies in (nearest centre); the coordinate must be finite.
    static CoordinateCell containing(Coordinate coordinate, double sizeMeters);
    Coordinate center() const;
    // "<row>,<column>", unique for one cell size.
    std::string key() const;
    friend bool operator==(const CoordinateCell&, const CoordinateCell&) = default;
};

// Answers reverse lookups, place searches and address lookups from the answer cache when it can, and asks the services
// behind it otherwise, keeping every successful answer (an empty one included) and never a failure.
//   - A reverse lookup is answered for the centre of its ~50 m cell, so every coordinate of the cell gets the
//     same answer and the services learn no more than the cell of a position.
//   - A search is asked for a region around the centre of the ~1 km cell of the asked region's centre,
//     widened so it covers the asked region; the answer is cut to the asked region's box, keeping its order.
// Failures are told to the failure report. Main thread only.
class CachingGeocoder final : public ReverseGeocoder, public PlaceSearch, public ForwardGeocoder {
public:
    static constexpr double reverseCellMeters = 50.0;
    static constexpr double searchCellMeters = 1000.0;

    // `scope` tells the services apart in the cache (their base URL), so answers of one are never given
    // for another.
    CachingGeocoder(ReverseGeocoder& places, PlaceSearch& search, GeocodingCache& cache, std::string scope);

    // Over the app's geocoder and answer cache.
    static CachingGeocoder& shared();

    void setFailureReport(FailureReport report) { report_ = std::move(report); }
    // The service asked for addresses; without one an address lookup fails.
    void setForwardGeocoder(ForwardGeocoder* forward) { forward_ = forward; }
    // The requests sent to the services behind it so far, failed ones included.
    size_t requestsSent() const { return requestsSent_; }

    // The region the search for `region` is sent as: centred on its cell, covering it whole.
    static Region searchedRegion(const Region& region);

    // The texts answers are kept as, or why one cannot be written (a number that is not finite). Decoding gives
    // nothing back from a text that is not one.
    static Expected<std::string, JsonWriter::Failure> encode(const std::vector<Placemark>& placemarks);
    static Expected<std::string, JsonWriter::Failure> encode(const std::vector<MapItem>& items);
    static Expected<std::string, JsonWriter::Failure> encode(const std::vector<std::string>& names);
    static std::optional<std::vector<Placemark>> decodePlacemarks(std::string_view text);
    static std::optional<std::vector<MapItem>> decodeMapItems(std::string_view text);
    static std::optional<std::vector<std::string>> decodeNames(std::string_view text);

protected:
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> doReverseGeocode(Coordinate coordinate) override;
    [[nodiscard]] QCoro::Task<MapItemsOutcome> doSearch(std::string query, Region region) override;
    // Kept under the text as asked.
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> doGeocodeAddress(std::string text) override;

private:
    ReverseGeocoder& places_;
    PlaceSearch& search_;
    GeocodingCache& cache_;
    std::string scope_;
    FailureReport report_;
    ForwardGeocoder* forward_ = nullptr;
    size_t requestsSent_ = 0;
};

using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// A pause between lookups that is skipped when no request has gone out since the previous pause: answers
// from the cache put no load on the services, so they need no spacing. `requestsSent` counts requests.
Pause pauseAfterRequests(std::function<size_t()> requestsSent, Pause pause);

} // namespace ridgeloom::geocoding
