/*
 * Adds containing-area names from an Overpass query to the answer of the wrapped place service.
 * The unchanged answer is returned whenever that answer fails or is empty, or the areas can't be
 * fetched or parsed.
 */
#include "analysis/ParkAreaGeocoder.h"

#include <algorithm>

#include "platform/geocoding/NominatimGeocoder.h"

namespace ridgeloom {

// places and spacer are held as references, so both must outlive this geocoder.
ParkAreaGeocoder::ParkAreaGeocoder(geocoding::ReverseGeocoder& places, OverpassClient::Configuration overpass,
                                   geocoding::RequestSpacer& spacer)
    : places_(places), overpass_(std::move(overpass)), spacer_(spacer)
{
}

ParkAreaGeocoder& ParkAreaGeocoder::shared()
{
    // Built on the first call, with the default shared spacer, and kept for the rest of the
    // program.
    static ParkAreaGeocoder geocoder(geocoding::NominatimGeocoder::shared(), OverpassClient::Configuration::current());
    return geocoder;
}

QCoro::Task<geocoding::PlacemarksOutcome> ParkAreaGeocoder::reverseGeocode(geocoding::Coordinate coordinate)
{
    geocoding::PlacemarksOutcome answer = co_await places_.reverseGeocode(coordinate);
    if (!answer || answer->empty()) co_return answer;

    // Waits for the spacer's turn on the Overpass host before posting, like every request to that
    // host.
    co_await spacer_.waitForTurn(overpass_.endpoint.host());
    auto areas = co_await OverpassClient::postQuery(
        OverpassClient::containingAreasQuery(coordinate.latitude, coordinate.longitude), overpass_);
    const QByteArray* body = std::get_if<QByteArray>(&areas);
    if (body == nullptr) co_return answer;
    const auto names = OverpassClient::parseAreaNames(std::string_view(body->constData(), size_t(body->size())));
    if (!names || names->empty()) co_return answer;

    std::vector<geocoding::Placemark> placemarks = answer.value();
    std::vector<std::string> merged = placemarks.front().areasOfInterest.value_or(std::vector<std::string>{});
    // Names already on the first placemark keep their order, and each new name is appended once.
    // Existing [A] with names [A, B] gives [A, B].
    for (const std::string& name : *names)
        if (std::find(merged.begin(), merged.end(), name) == merged.end()) merged.push_back(name);
    placemarks.front().areasOfInterest = std::move(merged);
    co_return geocoding::PlacemarksOutcome(std::move(placemarks));
}

} // namespace ridgeloom
