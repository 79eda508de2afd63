#pragma once

// The app's place services (geocoder, park areas, search, and optionally the answer cache) wired to the
// place-service stand-ins, for tests and benchmarks that count requests.

#include <QTemporaryDir>

#include <memory>

#include "places/ParkAreaGeocoder.h"
#include "places/ParkDetectionService.h"
#include "platform/geocoding/CachingGeocoder.h"
#include "platform/geocoding/NominatimGeocoder.h"
#include "support/PlaceServiceStandIns.h"

namespace ridgeloom::test {

class PlaceNamingStack {
public:
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // Without a cache the area answers live in a private in-memory cache of this stack only, and lookups and
    // searches go straight to the service. With one, pauses after lookups the cache answered are skipped,
    // as in the app.
    PlaceNamingStack(PlaceServiceStandIns& standIns, geocoding::GeocodingCache* cache, geocoding::RequestSpacer& spacer,
                     Pause pause)
    {
        geocoding::NominatimGeocoder::Configuration c;
        c.baseUrl = standIns.nominatim.baseUrl();
        c.contactEmail = QStringLiteral("rides@example.org");
        nominatim_ = std::make_unique<geocoding::NominatimGeocoder>(c, spacer);
        if (!cache) {
            ownCache_ = std::make_unique<geocoding::GeocodingCache>(QStringLiteral(":memory:"));
            cache = ownCache_.get();
        } else {
            cached_ = std::make_unique<geocoding::CachingGeocoder>(*nominatim_, *nominatim_, *cache, "nominatim");
        }
        geocoding::ReverseGeocoder& places = cached_ ? static_cast<geocoding::ReverseGeocoder&>(*cached_) : *nominatim_;
        geocoding::PlaceSearch& search = cached_ ? static_cast<geocoding::PlaceSearch&>(*cached_) : *nominatim_;
        OverpassClient::Configuration overpass{standIns.overpassEndpoint(), QStringLiteral("rides@example.org"),
                                               folder_.path()};
        parks_ = std::make_unique<ParkAreaGeocoder>(places, overpass, *cache, spacer);
        if (cached_) {
            const auto requestsSent = [this] { return cached_->requestsSent() + parks_->queriesSent(); };
            pause = geocoding::pauseAfterRequests(requestsSent, std::move(pause));
        }
        services_ = std::make_unique<ParkDetectionService::Services>(
            ParkDetectionService::Services{*parks_, search, std::move(pause), &places});
    }

    PlaceNamingStack(const PlaceNamingStack&) = delete;
    PlaceNamingStack& operator=(const PlaceNamingStack&) = delete;

    ParkDetectionService::Services& services() { return *services_; }

private:
    QTemporaryDir folder_;
    std::unique_ptr<geocoding::NominatimGeocoder> nominatim_;
    std::unique_ptr<geocoding::GeocodingCache> ownCache_;
    std::unique_ptr<geocoding::CachingGeocoder> cached_;
    std::unique_ptr<ParkAreaGeocoder> parks_;
    std::unique_ptr<ParkDetectionService::Services> services_;
};

} // namespace ridgeloom::test
