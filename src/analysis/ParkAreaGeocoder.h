#pragma once

#include <QUrl>

#include "osm/OverpassClient.h"
#include "platform/geocoding/Geocoding.h"
#include "platform/geocoding/RequestSpacer.h"

namespace ridgeloom {

// A reverse geocoder whose placemarks also name the park-like areas that contain the point, as
// OpenStreetMap's area index knows them (the place service alone names at most the one feature it lands
// on). The areas come from one Overpass query per lookup, spaced like every request to that host; when that
// query fails the placemark keeps what the place service said.
class ParkAreaGeocoder final : public geocoding::ReverseGeocoder {
public:
    ParkAreaGeocoder(geocoding::ReverseGeocoder& places, OverpassClient::Configuration overpass,
                     geocoding::RequestSpacer& spacer = geocoding::RequestSpacer::shared());

    QCoro::Task<geocoding::PlacemarksOutcome> reverseGeocode(geocoding::Coordinate coordinate) override;

    // The app's: the shared place service and the Overpass endpoint of the settings.
    static ParkAreaGeocoder& shared();

private:
    geocoding::ReverseGeocoder& places_;
    OverpassClient::Configuration overpass_;
    geocoding::RequestSpacer& spacer_;
};

} // namespace ridgeloom
