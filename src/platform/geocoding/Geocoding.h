#pragma once

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Expected.h"

// The reverse geocoder and the place search the app names places with. Nothing here knows about rides.
namespace ridgeloom::geocoding {

// A position in degrees, north and east positive.
struct Coordinate {
    double latitude = 0.0;
    double longitude = 0.0;
    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// What a reverse lookup tells about a place.
struct Placemark {
    std::optional<std::string> name;
    std::optional<std::string> locality;              // city, town or village
    std::optional<std::string> subAdministrativeArea; // county
    std::optional<std::vector<std::string>> areasOfInterest; // named areas the place lies in (parks, reserves…)
    std::optional<Coordinate> coordinate;
};

// A named point of interest found by a search.
struct MapItem {
    std::optional<std::string> name;
    Coordinate coordinate;
};

// The area a search looks in: a centre and its full north-south and east-west extent in metres.
struct Region {
    Coordinate center;
    double latitudinalMeters = 0.0;
    double longitudinalMeters = 0.0;
};

// The box a region covers: south, west, north and east edges in degrees, clamped to the globe.
struct Bounds {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;
    bool contains(Coordinate c) const
    {
        return c.latitude >= south && c.latitude <= north && c.longitude >= west && c.longitude <= east;
    }
};

// The region's extents turned into degrees at its centre's latitude (111,320 m to a degree of latitude).
inline Bounds boundsOf(const Region& region)
{
    constexpr double metersPerDegreeLatitude = 111320.0;
    constexpr double pi = 3.141592653589793;
    const Coordinate c = region.center;
    const double halfLat = region.latitudinalMeters / 2.0 / metersPerDegreeLatitude;
    const double cosLat = std::max(std::cos(c.latitude * pi / 180.0), 1e-6);
    const double halfLon = region.longitudinalMeters / 2.0 / (metersPerDegreeLatitude * cosLat);
    return {std::max(-90.0, c.latitude - halfLat), std::max(-180.0, c.longitude - halfLon),
            std::min(90.0, c.latitude + halfLat), std::min(180.0, c.longitude + halfLon)};
}

// Why a request gave no answer.
struct GeocodingError {
    enum class Kind { transfer, timedOut, rateLimited, http, unreadable };
    Kind kind = Kind::transfer;
    int status = 0; // http and rateLimited
    std::string message;
};

// An answer, or why there is none. A lookup that finds nothing is an answer: an empty list.
template <class T>
using Outcome = Expected<T, GeocodingError>;

using PlacemarksOutcome = Outcome<std::vector<Placemark>>;
using MapItemsOutcome = Outcome<std::vector<MapItem>>;

// Told of every request that failed: what was asked ("Reverse geocoding", …) and why it failed.
using FailureReport = std::function<void(const std::string& request, const GeocodingError& error)>;

// Each lookup below is a public non-virtual function over a protected virtual one that a geocoder implements
// (`doReverseGeocode`, ...): g++ 12 forgets `[[nodiscard]]` on a call through a virtual function, so only the
// non-virtual one makes the build refuse a lookup called and never awaited.

// Placemarks for a coordinate, nearest first.
class ReverseGeocoder {
public:
    virtual ~ReverseGeocoder() = default;
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> reverseGeocode(Coordinate coordinate)
    {
        return doReverseGeocode(coordinate);
    }
    // Told the coordinates about to be looked up, one after another, so that a geocoder that can ask for
    // several at once does so. Nothing by default.
    [[nodiscard]] QCoro::Task<void> prepare(std::vector<Coordinate> coordinates)
    {
        return doPrepare(std::move(coordinates));
    }

protected:
    [[nodiscard]] virtual QCoro::Task<PlacemarksOutcome> doReverseGeocode(Coordinate coordinate) = 0;
    [[nodiscard]] virtual QCoro::Task<void> doPrepare(std::vector<Coordinate>) { co_return; }
};

// Points of interest (never plain addresses) matching a free-text query inside a region.
class PlaceSearch {
public:
    virtual ~PlaceSearch() = default;
    [[nodiscard]] QCoro::Task<MapItemsOutcome> search(std::string query, Region region)
    {
        return doSearch(std::move(query), region);
    }

protected:
    [[nodiscard]] virtual QCoro::Task<MapItemsOutcome> doSearch(std::string query, Region region) = 0;
};

// Places matching an address or a place name ("Boulder, Colorado"), best first.
class ForwardGeocoder {
public:
    virtual ~ForwardGeocoder() = default;
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> geocodeAddress(std::string text)
    {
        return doGeocodeAddress(std::move(text));
    }

protected:
    [[nodiscard]] virtual QCoro::Task<PlacemarksOutcome> doGeocodeAddress(std::string text) = 0;
};

// The message shown for a failed request.
// A sentence for the person, never the detail kept for the log ("search answer is not a JSON array").
inline std::string describe(const GeocodingError& error)
{
    switch (error.kind) {
    case GeocodingError::Kind::rateLimited: return "Too many requests; try again later.";
    case GeocodingError::Kind::http: return "The geocoder answered with HTTP status " + std::to_string(error.status) + ".";
    case GeocodingError::Kind::unreadable: return "The geocoder sent an answer that could not be read.";
    case GeocodingError::Kind::timedOut: return "The geocoder did not answer in time.";
    case GeocodingError::Kind::transfer: break;
    }
    return error.message.empty() ? std::string("The geocoder could not be reached.") : error.message;
}

} // namespace ridgeloom::geocoding
