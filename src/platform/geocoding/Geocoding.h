#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// Why a request gave no answer.
struct GeocodingError {
    enum class Kind { transfer, timedOut, rateLimited, http, unreadable };
    Kind kind = Kind::transfer;
    int status = 0; // http and rateLimited
    std::string message;
};

// An answer, or why there is none. A lookup that finds nothing is an answer: an empty list.
template <class T>
class Outcome {
public:
    Outcome() = default; // an empty answer
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(GeocodingError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const GeocodingError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, GeocodingError> v_;
};

using PlacemarksOutcome = Outcome<std::vector<Placemark>>;
using MapItemsOutcome = Outcome<std::vector<MapItem>>;

// Placemarks for a coordinate, nearest first.
class ReverseGeocoder {
public:
    virtual ~ReverseGeocoder() = default;
    virtual QCoro::Task<PlacemarksOutcome> reverseGeocode(Coordinate coordinate) = 0;
};

// Points of interest (never plain addresses) matching a free-text query inside a region.
class PlaceSearch {
public:
    virtual ~PlaceSearch() = default;
    virtual QCoro::Task<MapItemsOutcome> search(std::string query, Region region) = 0;
};

} // namespace ridgeloom::geocoding
