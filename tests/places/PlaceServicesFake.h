/*
 * Fakes for the three services ParkDetectionService::Services bundles: a reverse geocoder and a
 * place search that answer from tables the test fills in and record each call, and a pause that
 * only records how long it was asked to wait. The services member is built from the other members,
 * so a test passes fake.services to the code under test and then inspects geocoder.calls,
 * search.queries and search.regions, and pauses.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "places/ParkDetectionService.h"

namespace ridgeloom::test {

// Reverse geocoder, place search and pause that answer from tables and record every call.
class FakePlaceServices {
public:
    using Placemarks = geocoding::PlacemarksOutcome;

    class Geocoder final : public geocoding::ReverseGeocoder {
    public:
        // By default every lookup succeeds with no placemarks.
        std::function<Placemarks(geocoding::Coordinate)> answer = [](geocoding::Coordinate) {
            return Placemarks(std::vector<geocoding::Placemark>{});
        };
        std::vector<geocoding::Coordinate> calls;

    private:
        [[nodiscard]] QCoro::Task<Placemarks> doReverseGeocode(geocoding::Coordinate c) override
        {
            // Recorded before answering, so failing lookups are counted too.
            calls.push_back(c);
            co_return answer(c);
        }
    };

    class Search final : public geocoding::PlaceSearch {
    public:
        std::map<std::string, geocoding::MapItemsOutcome> answers; // by query; missing: no results
        std::vector<std::string> queries;
        std::vector<geocoding::Region> regions;

    private:
        [[nodiscard]] QCoro::Task<geocoding::MapItemsOutcome> doSearch(std::string query,
                                                                       geocoding::Region region) override
        {
            queries.push_back(query);
            regions.push_back(region);
            const auto it = answers.find(query);
            // Queries without an entry succeed with an empty list.
            if (it == answers.end()) co_return std::vector<geocoding::MapItem>{};
            geocoding::MapItemsOutcome copy = it->second; // the table answers every call alike
            co_return copy;
        }
    };

    Geocoder geocoder;
    Search search;
    std::vector<std::chrono::milliseconds> pauses;
    // Declared after geocoder, search and pauses, which it refers to, so they are constructed
    // first; the pause lambda captures this and appends to this object's pauses.
    ParkDetectionService::Services services{geocoder, search,
                                            [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
                                                pauses.push_back(d);
                                                co_return;
                                            }};

    // A lookup answering one placemark with these areas of interest.
    static Placemarks areas(std::vector<std::string> names)
    {
        geocoding::Placemark p;
        // Only areasOfInterest is set; every other field keeps its default.
        p.areasOfInterest = std::move(names);
        return std::vector<geocoding::Placemark>{p};
    }
    static Placemarks failure() { return geocoding::GeocodingError{geocoding::GeocodingError::Kind::http, 500, "HTTP 500"}; }
};

} // namespace ridgeloom::test
