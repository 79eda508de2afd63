#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geocoding/Geocoding.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

// Finds the park, preserve or other open space a route lies in, from the areas of interest of reverse
// geocoding and from a search for points of interest around the route. Stores and logs nothing; every
// failed lookup is an answer without a name. Main thread only; requests are made one at a time.
namespace ParkDetectionService {

// The place services and the pause between lookups. Tests pass fakes.
struct Services {
    // Reverse geocoding whose placemarks carry the areas of interest (parks).
    geocoding::ReverseGeocoder& geocoder;
    geocoding::PlaceSearch& search;
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> pause;
    // Reverse geocoding for cities, where the areas of interest are not read; null: `geocoder`.
    geocoding::ReverseGeocoder* cities = nullptr;

    geocoding::ReverseGeocoder& cityGeocoder() const { return cities ? *cities : geocoder; }

    // The app's geocoder and search over the answer cache, failures logged under "Geocode", and a timer
    // pause, skipped after lookups the cache answered.
    static Services& standard();
};

inline constexpr size_t minimumRoutePoints = 5;
inline constexpr std::chrono::milliseconds lookupPause{200};
inline constexpr double searchRegionMeters = 10000.0;
inline constexpr size_t scoringSamples = 50;
inline constexpr double nearRadiusMeters = 3000.0;
inline constexpr double minimumShare = 0.1;

// One park name for the route: reverse geocoding first, then the search. Nothing (and no request) for
// fewer than 5 points.
[[nodiscard]] QCoro::Task<std::optional<std::string>> detectPark(std::vector<RoutePoint> route,
                                                                 Services& services = Services::standard());
// The first park-like area of interest at the centroid, the point farthest from the start and the three
// highest points, in that order; a 200 ms pause after each miss. The route must not be empty.
[[nodiscard]] QCoro::Task<std::optional<std::string>> detectParkByGeocoding(std::vector<RoutePoint> route,
                                                                            Services& services = Services::standard());
// The park-like search result near the largest share (at least 0.1) of the route. The route must not be empty.
[[nodiscard]] QCoro::Task<std::optional<std::string>> detectParkBySearch(std::vector<RoutePoint> route,
                                                                         Services& services = Services::standard());
// Every park name found, best first: areas of interest (score 1) before search results by share.
[[nodiscard]] QCoro::Task<std::vector<std::string>> parkCandidates(std::vector<RoutePoint> route,
                                                                   Services& services = Services::standard());
// The park-like areas of interest of all lookup points, each once; nothing when there are none.
[[nodiscard]] QCoro::Task<std::optional<std::vector<std::string>>>
allParkAreas(std::vector<RoutePoint> route, Services& services = Services::standard());
// The first park-like area of interest of the first placemark at this coordinate.
[[nodiscard]] QCoro::Task<std::optional<std::string>> parkArea(double latitude, double longitude,
                                                               Services& services = Services::standard());
// Points of interest for the query in a 10 km square around the centre; empty on failure.
[[nodiscard]] QCoro::Task<std::vector<geocoding::MapItem>> localSearch(std::string query, CodableCoordinate center,
                                                                       Services& services = Services::standard());

// The lower-cased name contains one of the park phrases ("preserve", "open space", "state park", …).
bool isParkLike(const std::string& name);
// n points spread evenly over the route, the first point first; all of them when n ≥ their number.
std::vector<RoutePoint> evenlySample(const std::vector<RoutePoint>& route, size_t n);
// The mean latitude and longitude.
CodableCoordinate centroid(const std::vector<RoutePoint>& route);
// The centroid, the point farthest from the first one, and the three highest points (stable order).
std::vector<CodableCoordinate> lookupPoints(const std::vector<RoutePoint>& route);

} // namespace ParkDetectionService
} // namespace ridgeloom
