/*
 * Turns a route into place names: reverse geocoding at chosen positions gives cities, and
 * ParkDetectionService gives parks. bestLocationName tries the park steps in order and falls back
 * to the city. locationCandidates gathers every distinct name, parks first. Every lookup goes
 * through the Services bundle, whose city geocoder and pause are used here.
 */
#include "places/LocationNamingService.h"

#include <set>

namespace ridgeloom::LocationNamingService {

namespace {

// The placemark's locality, else its sub-administrative area. Presence decides, not emptiness: a present but
// empty text is the answer.
std::optional<std::string> cityOf(const geocoding::Placemark& placemark)
{
    if (placemark.locality) return placemark.locality;
    return placemark.subAdministrativeArea;
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> cityAt(CodableCoordinate at, Services& services)
{
    const geocoding::Coordinate coordinate{at.latitude, at.longitude};
    const geocoding::PlacemarksOutcome answer = co_await services.cityGeocoder().reverseGeocode(coordinate);
    // A failed lookup and an answer with no placemark both give nothing; only the first placemark
    // is read.
    if (!answer || answer->empty()) co_return std::nullopt;
    co_return cityOf(answer->front());
}

// ParkDetectionService::centroid divides by the point count, so each caller here rules out an
// empty route first.
CodableCoordinate mean(const std::vector<RoutePoint>& route) { return ParkDetectionService::centroid(route); }

} // namespace

[[nodiscard]] QCoro::Task<std::optional<std::string>> cityName(std::vector<RoutePoint> route, Services& services)
{
    if (route.empty()) co_return std::nullopt;
    co_return co_await cityAt(mean(route), services);
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> bestLocationName(std::vector<RoutePoint> route,
                                                                       Services& services)
{
    if (route.empty()) co_return std::nullopt;
    // Routes too short for park detection skip both park steps. The route is copied into each park
    // step and moved only into the final city lookup.
    if (route.size() < ParkDetectionService::minimumRoutePoints) co_return co_await cityName(std::move(route), services);
    std::optional<std::string> park = co_await ParkDetectionService::detectParkByGeocoding(route, services);
    if (park) co_return park;
    park = co_await ParkDetectionService::detectParkBySearch(route, services);
    if (park) co_return park;
    co_return co_await cityName(std::move(route), services);
}

std::vector<CodableCoordinate> samplePoints(const std::vector<RoutePoint>& route)
{
    std::vector<CodableCoordinate> points;
    if (route.empty()) return points;
    points.push_back(route.front().coordinate);
    if (route.size() > 1) {
        points.push_back(route.back().coordinate);
        // For a two-point route the middle index is 1, the last point again, so its city is asked
        // twice; the shared seen set drops the repeated name.
        points.push_back(route[route.size() / 2].coordinate);
    }
    points.push_back(mean(route));
    return points;
}

[[nodiscard]] QCoro::Task<std::vector<LocationCandidate>> locationCandidates(std::vector<RoutePoint> route,
                                                                             Services& services)
{
    std::vector<LocationCandidate> result;
    if (route.empty()) co_return result;
    // One key set serves both parks and cities, so a city whose comparison key matches a park's is
    // left out.
    std::set<std::string> seen;

    const std::vector<std::string> parks = co_await ParkDetectionService::parkCandidates(route, services);
    for (const std::string& park : parks)
        if (seen.insert(placenames::comparisonKey(park)).second) result.emplace_back(park, LocationCandidate::Kind::park);

    for (const CodableCoordinate& at : samplePoints(route)) {
        std::optional<std::string> city = co_await cityAt(at, services);
        if (city) {
            if (seen.insert(placenames::comparisonKey(*city)).second)
                result.emplace_back(std::move(*city), LocationCandidate::Kind::city);
        }
        co_await services.pause(cityLookupPause);
    }
    co_return result;
}

} // namespace ridgeloom::LocationNamingService
