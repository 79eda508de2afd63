#pragma once

#include <QUrl>

#include <chrono>
#include <map>
#include <string>

#include "osm/OverpassClient.h"
#include "platform/geocoding/CachingGeocoder.h"
#include "platform/geocoding/Geocoding.h"
#include "platform/geocoding/GeocodingCache.h"
#include "platform/geocoding/RequestSpacer.h"

namespace ridgeloom {

// A reverse geocoder whose placemarks also name the park-like areas that contain the point, as
// OpenStreetMap's area index knows them (the place service alone names at most the one feature it lands
// on). The areas are those of the point's ~50 m cell (its centre is asked), kept in the answer cache.
// `prepare` asks for the areas of every coordinate not yet known in one Overpass query; a lookup whose
// areas are still unknown asks for its own. Overpass requests are spaced like every request to that host.
// When the area query fails the placemark keeps what the place service said, the failure is told to the
// failure report, and the cells of that query are not asked again for a minute.
class ParkAreaGeocoder final : public geocoding::ReverseGeocoder {
public:
    static constexpr std::chrono::seconds failureQuietTime{60};

    ParkAreaGeocoder(geocoding::ReverseGeocoder& places, OverpassClient::Configuration overpass,
                     geocoding::GeocodingCache& cache,
                     geocoding::RequestSpacer& spacer = geocoding::RequestSpacer::shared());

    void setFailureReport(geocoding::FailureReport report) { report_ = std::move(report); }
    // The area queries sent so far, failed ones included.
    size_t queriesSent() const { return queriesSent_; }

    // The app's: the shared cached place service, the Overpass endpoint of the settings and the answer cache.
    static ParkAreaGeocoder& shared();

protected:
    [[nodiscard]] QCoro::Task<geocoding::PlacemarksOutcome> doReverseGeocode(geocoding::Coordinate coordinate) override;
    [[nodiscard]] QCoro::Task<void> doPrepare(std::vector<geocoding::Coordinate> coordinates) override;

private:
    using Cell = geocoding::CoordinateCell;
    std::string keyOf(const Cell& cell) const;
    std::optional<std::vector<std::string>> knownAreas(const Cell& cell);
    // One query for all the cells; their areas go to the cache.
    [[nodiscard]] QCoro::Task<void> fetchAreas(std::vector<Cell> cells);

    geocoding::ReverseGeocoder& places_;
    OverpassClient::Configuration overpass_;
    geocoding::GeocodingCache& cache_;
    geocoding::RequestSpacer& spacer_;
    geocoding::FailureReport report_;
    std::map<std::string, std::chrono::steady_clock::time_point> failedUntil_; // by cell key
    size_t queriesSent_ = 0;
};

} // namespace ridgeloom
